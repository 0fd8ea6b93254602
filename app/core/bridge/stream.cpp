#include "core/bridge/stream.h"

namespace app::generated_bridge::detail {

void startStream(PortHub& hub, const std::shared_ptr<StreamStateBase>& state,
                 std::function<void(std::int64_t)> call, PortHub::Handler handler) {
  state->hub = &hub;
  state->port = hub.open(PortHub::Use::many, std::move(handler));
  state->active = true;
  try {
    call(state->port);
  } catch (...) {
    // Like every stream item, the error reaches the listener later, on the window's thread.
    QMetaObject::invokeMethod(
        &hub,
        [weak = std::weak_ptr<StreamStateBase>(state), error = std::current_exception()] {
          if (auto s = weak.lock(); s && s->active) s->fail(error);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace app::generated_bridge::detail
