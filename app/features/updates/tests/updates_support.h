// A main window over the stand-in core with a fake clock, and the update
// driver's dialogs in it: the prompt on show, its buttons, and a pump that runs
// the driver's one-second waits.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <functional>

#include "features/updates/model/glimmerstead_updates.h"
#include "features/updates/view/update_dialogs.h"
#include "testing/event_loop.h"
#include "testing/home_window.h"

namespace updates_test {

using namespace std::chrono_literals;
using app::testing::waitUntil;

class UpdateWindow : public home_test::HomeWindow {
 public:
  // The prompt on show, none while there is none.
  QWidget* prompt() const {
    for (auto* w : content->findChildren<QWidget*>(QStringLiteral("updatePrompt")))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QString promptTitle() const {
    QWidget* p = prompt();
    auto* title = p ? p->findChild<QLabel*>(QStringLiteral("dialogTitle")) : nullptr;
    return title ? title->text() : QString();
  }
  QString promptText() const {
    QWidget* p = prompt();
    auto* text = p ? p->findChild<QLabel*>(QStringLiteral("dialogText")) : nullptr;
    return text ? text->text() : QString();
  }
  // The title of the wait dialog on show, else empty.
  QString waitTitle() const {
    for (auto* w : content->findChildren<QWidget*>(QStringLiteral("updateWait")))
      if (w->isVisible()) return w->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text();
    return {};
  }
  // Waits for the prompt titled `title` and presses its filled button or Cancel.
  bool answer(const QString& title, bool confirm, std::chrono::milliseconds deadline = 20s) {
    if (!pumpUntil([&] { return promptTitle() == title; }, deadline)) {
      ADD_FAILURE() << "no prompt \"" << title.toStdString() << "\", shown: \"" << promptTitle().toStdString()
                    << "\"";
      return false;
    }
    auto* b = prompt()->findChild<QAbstractButton*>(confirm ? QStringLiteral("updateConfirm")
                                                            : QStringLiteral("updateCancel"));
    b->click();
    return waitUntil([&] { return promptTitle() != title; });
  }
  // Runs the event loop, moving the fake clock over waits of at most a second.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    return waitUntil(
        [&] {
          if (done()) return true;
          const auto delays = clock->pendingDelays();
          if (!delays.empty() && delays.front() <= 1000ms) clock->advance(delays.front());
          return done();
        },
        deadline);
  }
};

// A script at `path` that notes its arguments and answers from files beside it.
inline void writeScript(const QString& path, const QByteArray& body) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.remove();
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n" + body);
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace updates_test
