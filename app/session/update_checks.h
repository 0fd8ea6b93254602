// The technician page's update checks. The driver lives in a feature above the
// page's own, so the shell registers a maker of drivers in the window's container.
#pragma once

#include <functional>
#include <memory>

namespace app {
class WindowContext;
}

namespace app::session {

class UpdateCheck {
 public:
  virtual ~UpdateCheck() = default;
  // One check run in the driver's own scope; a second one while busy does nothing.
  virtual void check(bool background, bool startup) = 0;
};

struct UpdateChecks {
  // A driver for one page, which holds it for its life.
  std::function<std::unique_ptr<UpdateCheck>(WindowContext&)> make;
};

}  // namespace app::session
