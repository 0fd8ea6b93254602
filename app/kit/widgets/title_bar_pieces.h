// Title-bar pieces of the windows that draw their bar without a tab strip: the
// connection manager's and the chat window's.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>

class QToolButton;

namespace app {
class WindowContext;
}

namespace app::desktop {

// The application icon, 30 pixels, with 4 pixels either side.
QWidget* appIcon();

// Closes the window it sits in as the system's close would, so that the
// window's own close handling runs.
QToolButton* closeButton(WindowContext& ctx);

// A bar 56 pixels high and as wide as it is given, around `child`. A drag on
// the bar reports each move of the pointer since the last one (the chat window
// moves itself with it).
class CustomAppBar : public QWidget {
 public:
  CustomAppBar(QWidget* child, std::function<void(QPoint delta)> onDragUpdate, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(QPoint)> m_onDragUpdate;
  std::optional<QPoint> m_last;
};

}  // namespace app::desktop
