// A file-transfer window's context against the stand-in core, with the window's
// clock faked.
#pragma once

#include <standin_core/test_control.h>
#include <memory>

#include "core/clock.h"
#include "core/window_context.h"
#include "support/qt_app.h"

namespace ft_test {

struct Window {
  explicit Window(int windowId = 1) : ctx(windowId) {
    runner_test::ensureApp();
    ctx.setClock(clock);
    initialised = runner_test::finished(ctx.platformFFI().init("file transfer"));
  }
  app::WindowContext ctx;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  bool initialised = false;
};

}  // namespace ft_test
