/*
 * Reads the pixel ratio and logical height of a window's content widget, if there is one.
 */
#include "kit/content_metrics.h"

#include <window_port/window_port.h>
#include <QWidget>

namespace app::common {

std::optional<ContentMetrics> contentMetrics(runner::WindowPort& port) {
  QWidget* view = port.content();
  if (!view) return std::nullopt;
  return ContentMetrics{view->devicePixelRatioF(), view->height()};
}

}  // namespace app::common
