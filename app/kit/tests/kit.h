// A window of the kit's tests: its own context bound to the stand-in core in a
// home of its own, and a shown content area that dialogs appear over.
#pragma once

#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "core/window_context.h"
#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "support/qt_app.h"

namespace app::common::kit_test {

class KitWindow : public ::testing::Test {
 public:
  void SetUp() override {
    runner_test::ensureApp();
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    ctx = std::make_unique<WindowContext>(0);
    ctx->boot().windowDesktopType = DesktopType::main;
    ASSERT_TRUE(runner_test::finished(ctx->platformFFI().init(QStringLiteral("main"))));
    content = std::make_unique<QWidget>();
    content->resize(800, 600);
    ctx->theme().attach(content.get());
    ctx->dialogManager().setOverlayHost(content.get());
    content->show();
    QApplication::setActiveWindow(content.get());
  }
  void TearDown() override {
    ctx.reset();
    content.reset();
    runner_test::drain();
    standin_reset();
  }

  OverlayDialogManager& manager() { return ctx->dialogManager(); }
  // The buttons of a widget, left to right as made.
  static QStringList buttonTexts(QWidget* w) {
    QStringList texts;
    if (!w) return texts;
    for (auto* b : w->findChildren<QPushButton*>()) texts << b->text();
    return texts;
  }
  static QPushButton* button(QWidget* w, const QString& text) {
    if (!w) return nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  QTemporaryDir home;
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<QWidget> content;
};

}  // namespace app::common::kit_test
