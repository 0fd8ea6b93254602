// The runner drops a window's state before the window's widgets, and a widget
// being deleted still gets events (focus out, close). A widget that uses its
// window's context in such a handler first asks whether the context is there.
#pragma once

#include <memory>

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

// True until the window's context goes.
class WindowAlive {
 public:
  explicit WindowAlive(WindowContext& ctx);
  explicit operator bool() const { return !m_alive.expired(); }

 private:
  std::weak_ptr<const void> m_alive;
};

}  // namespace app::desktop::widgets
