#include "core/window_alive.h"

#include "core/window_context.h"

namespace app::desktop::widgets {

namespace {

// Kept in the window's container, so it goes with the context.
struct AliveToken {
  std::shared_ptr<const void> alive = std::make_shared<int>(0);
};

}  // namespace

WindowAlive::WindowAlive(WindowContext& ctx) {
  AliveToken* token = ctx.container().find<AliveToken>();
  if (!token) token = &ctx.container().put(std::make_shared<AliveToken>());
  m_alive = token->alive;
}

}  // namespace app::desktop::widgets
