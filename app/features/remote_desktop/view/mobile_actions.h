// The bar of a mobile peer's navigation buttons (back, home, recent apps) and a
// button that hides the bar, floating over the session where the user drags it.
#pragma once

#include <QSizeF>
#include <functional>

class QWidget;

namespace app::models {
class DraggableKeyPosition;
}

namespace app::desktop::widgets {

class Draggable;

struct MobileActions {
  std::function<void()> back, home, recentApps, hide;
};

// 200 x 45 at scale 1, with 24-pixel icons.
QSizeF mobileActionsSize(double scale);

// Made over `host` at the stored position; where none is stored, centred near
// the bottom of the window, else kept inside it.
Draggable* makeMobileActionsOverlay(models::DraggableKeyPosition& position, double scale,
                                    MobileActions actions, QWidget* host);

}  // namespace app::desktop::widgets
