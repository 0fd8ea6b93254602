// A session to a simulated computer whose dialogs are the real ones, shown
// over a view of the window, with a tab controller that counts the tabs it is
// asked to close.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "features/remote_desktop/view/session_dialogs.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "session/tests/session/session_support.h"

namespace dialog_test {

using session_test::calls;
using session_test::Session;
using session_test::SessionWindow;

class CountingCloser : public app::common::ConnectionCloser {
 public:
  void closeConnection(const std::optional<QString>&) override { ++closed; }
  int closed = 0;
};

// A home of its own for each test: the stand-in keeps remembered passwords there.
struct FreshHome {
  FreshHome() : previous(qgetenv("HOME")) { ::setenv("HOME", dir.path().toLocal8Bit().constData(), 1); }
  ~FreshHome() { ::setenv("HOME", previous.constData(), 1); }
  QByteArray previous;
  QTemporaryDir dir;
};

// The tab's view that the session's dialogs cover.
struct DialogWindow {
  DialogWindow() {
    view->resize(900, 640);
    window.ctx.theme().attach(view.get());
    window.ctx.container().put<app::common::ConnectionCloser>(closer);
    view->show();
    QApplication::setActiveWindow(view.get());
  }
  FreshHome home;
  SessionWindow window;
  std::unique_ptr<QWidget> view = std::make_unique<QWidget>();
  std::shared_ptr<CountingCloser> closer = std::make_shared<CountingCloser>();
};

// A session whose dialog seam is SessionDialogs over the window's view.
struct DialogSession : Session {
  DialogSession(DialogWindow& w, const QString& peer) : Session(w.window, peer) {
    auto real = std::make_unique<app::desktop::widgets::SessionDialogs>(*ffi, w.view.get());
    dialogs = real.get();
    ffi->setUi(std::move(real));
    ui = nullptr;
  }
  ~DialogSession() {
    if (!ffi->closed) (void)runner_test::finished(ffi->close());
  }

  app::common::OverlayDialogManager& manager() { return dialogs->manager(); }
  QString tag(const QString& suffix) const { return app::models::sessionTag(ffi->sessionId, suffix); }
  // The dialog under "<session id>-<suffix>", once it is shown.
  QWidget* dialog(const QString& suffix) { return manager().dialogOf(tag(suffix)); }
  QWidget* waitForDialog(const QString& suffix) {
    runner_test::spinUntil([&] { return dialog(suffix) != nullptr; });
    return dialog(suffix);
  }
  // The spinner dialog and its text, when one is shown.
  QString loadingText() {
    for (const QString& t : manager().tags()) {
      QWidget* d = manager().dialogOf(t);
      if (!d || d->findChildren<QPushButton*>().size() != 1) continue;
      for (auto* label : d->findChildren<QLabel*>())
        if (label->text().endsWith(QLatin1String("..."))) return label->text();
    }
    return {};
  }

  app::desktop::widgets::SessionDialogs* dialogs = nullptr;
};

inline QStringList buttonTexts(QWidget* w) {
  QStringList texts;
  if (!w) return texts;
  for (auto* b : w->findChildren<QPushButton*>()) texts << b->text();
  return texts;
}

inline QPushButton* button(QWidget* w, const QString& text) {
  if (!w) return nullptr;
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

inline void click(QWidget* w, const QString& text) {
  QPushButton* b = button(w, text);
  ASSERT_NE(b, nullptr) << text.toStdString();
  QTest::mouseClick(b, Qt::LeftButton);
}

// Types into a line edit as a user would, from an empty field.
inline void type(QWidget* field, const QString& text) {
  field->setFocus();
  QTest::keyClicks(field, text);
}

}  // namespace dialog_test
