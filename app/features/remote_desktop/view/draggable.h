// A small window floating over a session page (the chat window, the bar of
// mobile buttons) at a place the user drags it to, remembered per kind (see
// features/remote_desktop/model/overlay_positions.h). It stays inside the window as the window
// changes size, and rises above a soft keyboard while one is shown.
//
// Use: the content is made by a builder that receives the drag handler; a
// part of the content that moves the window (a title bar) hands it the
// pointer's movement, for instance through DragArea:
//   new Draggable(ctx, DraggablePositions::of(ctx).chat, {250, 350},
//                 [](Draggable::OnDrag drag) { return new ChatWindow(drag); },
//                 {.checkKeyboard = true, .checkScreenSize = true}, page);
#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <functional>

#include "features/remote_desktop/model/overlay_positions.h"

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

class Draggable : public QWidget {
  Q_OBJECT
 public:
  // Moves the window by a pointer movement.
  using OnDrag = std::function<void(QPointF delta)>;
  using Builder = std::function<QWidget*(OnDrag onDrag)>;
  struct Options {
    // Rises above a soft keyboard.
    bool checkKeyboard = false;
    // Kept inside the window at every layout.
    bool checkScreenSize = false;
    // Told of every move (the chat model keeps where its window is).
    std::function<void(QPointF)> onMoved;
  };

  // Floats over `host`, at positions counted from the top-left of its window.
  Draggable(models::DraggableKeyPosition& position, QSizeF size, const Builder& builder, Options options,
            QWidget* host);
  ~Draggable() override;

  // The soft keyboard's height; by default the input method's keyboard.
  std::function<double()> keyboardInset;
  // Places the window again, as a change of the window's size does.
  void relayout();
  void onPanUpdate(QPointF delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSizeF windowSize() const;
  void checkKeyboard();
  void place();

  models::DraggableKeyPosition& m_position;
  QSizeF m_size;
  Options m_options;
  QPointer<QWidget> m_host;
  QPointer<QWidget> m_window;
  models::SoftKeyboardLift m_lift;
};

// A part of a floating window that moves it when dragged with the mouse.
class DragArea : public QWidget {
  Q_OBJECT
 public:
  DragArea(Draggable::OnDrag onDrag, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  Draggable::OnDrag m_onDrag;
  QPointF m_last;
};

}  // namespace app::desktop::widgets
