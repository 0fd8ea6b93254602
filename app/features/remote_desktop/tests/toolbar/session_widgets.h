// A session to a simulated computer in a shown window whose content the
// session's dialogs appear over, for the toolbar, its menus and the dialogs
// of a session.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "session/tests/session/session_support.h"

namespace session_test {

class SessionWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    content = std::make_unique<QWidget>();
    content->resize(1000, 700);
    window.ctx.theme().attach(content.get());
    dialogs = std::make_unique<app::common::OverlayDialogManager>(window.ctx, content.get());
    content->show();
    QApplication::setActiveWindow(content.get());
    session.start({.password = QStringLiteral("glimmer")});
  }
  void TearDown() override {
    dialogs.reset();
    content.reset();
    EXPECT_TRUE(runner_test::finished(session.ffi->close()));
    runner_test::drain();
    standin_reset();
  }

  app::generated_bridge::VelmoranImpl& bind() { return window.ctx.bind(); }
  QUuid sid() const { return session.ffi->sessionId; }
  static QPushButton* button(QWidget* w, const QString& text) {
    if (!w) return nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QStringList buttonTexts(QWidget* w) {
    QStringList texts;
    if (w)
      for (auto* b : w->findChildren<QPushButton*>()) texts << b->text();
    return texts;
  }
  QWidget* dialog(const QString& tag) { return dialogs->dialogOf(tag); }
  // The one dialog open, when there is exactly one.
  QWidget* onlyDialog() {
    const QStringList tags = dialogs->tags();
    return tags.size() == 1 ? dialogs->dialogOf(tags.first()) : nullptr;
  }

  SessionWindow window;
  Session session{window, "123456789"};
  std::unique_ptr<QWidget> content;
  std::unique_ptr<app::common::OverlayDialogManager> dialogs;
};

}  // namespace session_test
