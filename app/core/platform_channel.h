// The window's client of the runner's host channel: the native appearance of
// its window, relative moves of the system cursor, and quitting the
// application. Channel failures come back to the caller as they are.
//
// Use: `VelmoranPlatformChannel::of(ctx)`, one per window, made on first use.
#pragma once

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>
#include <tl/expected.hpp>

#include "core/state_model.h"

namespace app {
class WindowContext;
}

namespace app::utils {

class VelmoranPlatformChannel {
 public:
  // Without a port (a window no runner hosts) every call fails with "missing_channel".
  explicit VelmoranPlatformChannel(runner::WindowPort* port) : m_port(port) {}
  static VelmoranPlatformChannel& of(WindowContext& ctx);

  // "setWindowTheme" {"themeName": "light" | "dark"}.
  QCoro::Task<runner::Done> changeSystemWindowTheme(models::SystemWindowTheme theme);
  // "bumpMouse" {"dx", "dy"}: the runner's answer; false when it answers nothing.
  QCoro::Task<tl::expected<bool, runner::ChannelError>> bumpMouse(int dx, int dy);
  // "terminate", without an argument.
  QCoro::Task<runner::Done> terminate();

 private:
  QCoro::Task<runner::Reply> invoke(QString method, QVariant arg);
  runner::WindowPort* m_port;
};

}  // namespace app::utils
