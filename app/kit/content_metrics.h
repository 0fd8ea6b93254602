// The size of a window's content area in pixels, for code that holds no widget.
#pragma once

#include <optional>

namespace runner {
class WindowPort;
}

namespace app::common {

struct ContentMetrics {
  double devicePixelRatio = 1;
  // In logical pixels.
  int height = 0;
};
// None while the port has no content.
std::optional<ContentMetrics> contentMetrics(runner::WindowPort& port);

}  // namespace app::common
