// A main window of the home tests: its own context bound to the stand-in core in
// a home folder of its own, a fake clock for the pages' polls, and a shown
// content area that dialogs appear over.
#pragma once

#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/window_context.h"
#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "support/qt_app.h"
#include "testing/fake_clock.h"

namespace home_test {

using json = nlohmann::json;

inline json callLog() {
  char* text = standin_call_log();
  json log = json::parse(text);
  standin_free_text(text);
  return log;
}

// The arguments of every call of `op`, in order.
inline std::vector<json> calls(const std::string& op) {
  std::vector<json> out;
  for (const json& call : callLog())
    if (call["op"] == op) out.push_back(call["args"]);
  return out;
}

// Answers of operations in place of the core's own: {"op": value}.
inline void answer(const json& values) {
  json answers = json::object();
  for (const auto& [op, value] : values.items()) answers[op] = {{"value", value}};
  ASSERT_TRUE(standin_configure(json{{"answers", answers}}.dump().c_str()));
}

class HomeWindow : public ::testing::Test {
 public:
  void SetUp() override {
    runner_test::ensureApp();
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    ctx = std::make_unique<app::WindowContext>(0);
    ctx->boot().windowDesktopType = app::DesktopType::main;
    ctx->setClock(clock);
    ASSERT_TRUE(runner_test::finished(ctx->platformFFI().init(QStringLiteral("main"))));
    content = std::make_unique<QWidget>();
    content->resize(1100, 700);
    ctx->theme().attach(content.get());
    ctx->dialogManager().setOverlayHost(content.get());
    content->show();
    QApplication::setActiveWindow(content.get());
  }
  void TearDown() override {
    // As the runner does: the pages go while the window's state is whole, then
    // the state, then the frame.
    if (content) qDeleteAll(content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    ctx.reset();
    content.reset();
    runner_test::drain();
    standin_reset();
  }

  // Runs what is due now on the fake clock, then lets the core's answers arrive.
  void tick(std::chrono::milliseconds by = std::chrono::milliseconds(0)) {
    clock->advance(by);
    standin_flush();
    runner_test::drain();
  }
  // The dialog shown under `tag`, or none.
  QWidget* dialog(const QString& tag) { return ctx->dialogManager().dialogOf(tag); }
  static QPushButton* button(QWidget* w, const QString& text) {
    if (!w) return nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  QTemporaryDir home;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  std::unique_ptr<app::WindowContext> ctx;
  std::unique_ptr<QWidget> content;
};

}  // namespace home_test
