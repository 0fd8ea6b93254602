// The widgets that feed a session view's input to its InputModel.
//
// RawKeyFocusScope wraps the session view and takes every key of it, Tab and
// the application's shortcuts included: the keys go through the window's
// keyboard state to InputModel::handleKeyEvent and are always handled. When the
// scope loses the keyboard it tells its owner first (who releases what the
// peer still holds) and then forgets the keys held.
//
// RawPointerMouseRegion wraps the remote image and hands its pointer events
// to the model: buttons as down, move and up in the model's terms (a second
// button is a move with more buttons held), hovers, the mouse wheel one notch
// per signal, and trackpad pans and pinches as one two-finger gesture. The
// momentum a trackpad adds after the fingers left is dropped: the model runs
// its own fling.
#pragma once

#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace app {
class WindowContext;
}
namespace app::models {
class InputModel;
}

namespace app::common {

class RawKeyFocusScope : public QWidget {
  Q_OBJECT
 public:
  RawKeyFocusScope(WindowContext& ctx, models::InputModel& input, QWidget* child,
                   std::function<void(bool focused)> onFocusChange = {}, QWidget* parent = nullptr);
  QWidget* child() const { return m_child; }

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  WindowContext& m_ctx;
  QPointer<models::InputModel> m_input;
  QWidget* m_child;
  std::function<void(bool)> m_onFocusChange;
};

class RawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  struct Callbacks {
    // Positions in the window.
    std::function<void(QPointF)> onEnter;
    std::function<void(QPointF)> onExit;
    std::function<void(QPointF)> onPointerDown;
  };
  RawPointerMouseRegion(models::InputModel& input, QWidget* child, Callbacks callbacks = {},
                        std::optional<QCursor> cursor = std::nullopt, QWidget* parent = nullptr);
  ~RawPointerMouseRegion() override;
  QWidget* child() const { return m_child; }
  // Reads the view-only state again for the cursor: in view-only mode the views
  // below choose it, whatever cursor was given.
  void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool mouse(QEvent* event);
  bool wheel(QEvent* event);
  bool nativeGesture(QEvent* event);
  void startPanZoom(QPointF position);
  void endPanZoom(QPointF position);

  QPointer<models::InputModel> m_input;
  QWidget* m_child;
  Callbacks m_callbacks;
  std::optional<QCursor> m_cursor;
  int m_buttons = 0;
  QPointF m_lastPosition;
  int m_wheelAngleX = 0;
  int m_wheelAngleY = 0;
  bool m_panZoomActive = false;
  bool m_pinchStarted = false;
  double m_scale = 1.0;
};

}  // namespace app::common
