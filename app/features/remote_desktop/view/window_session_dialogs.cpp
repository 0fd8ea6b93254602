/*
 * Asks another window for its cached session data through the host's window port, giving nullopt
 * when there is no port, the call fails or the answer is null.
 */
#include "features/remote_desktop/view/window_session_dialogs.h"

#include <window_port/window_port.h>

#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "session/model.h"

namespace app::desktop::widgets {

WindowSessionDialogs::WindowSessionDialogs(models::FFI& ffi, QWidget* host)
    : SessionDialogs(ffi, host), m_ctx(ffi.context()) {}

QCoro::Task<std::optional<QString>> WindowSessionDialogs::getCachedSessionData(int windowId,
                                                                               QString argumentsJson) {
  runner::WindowPort* port = m_ctx.host();
  if (!port) co_return std::nullopt;
  const runner::Reply reply =
      co_await port->invokeMethod(windowId, QStringLiteral("get_cached_session_data"), argumentsJson);
  if (!reply) {
    qCDebug(lcRemoteDesktop).noquote()
        << "[Remote Page] no cached session data from window" << windowId << ":" << reply.error().message;
    co_return std::nullopt;
  }
  // Tested before toString, which would turn a null answer into an empty string that the caller
  // couldn't tell from real data.
  if (!reply->isValid() || reply->isNull()) co_return std::nullopt;
  co_return reply->toString();
}

}  // namespace app::desktop::widgets
