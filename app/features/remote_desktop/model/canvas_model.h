// CanvasModel: where a session's remote image lies in its view area and how large
// one remote pixel is drawn; it also pans an oversized image after the pointer,
// either in proportion or by scrolling at the edges.
#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>

#include "core/call_scope.h"

namespace app::models {

// One of the image view's scroll bars, as the model reads and moves it.
class ScrollAxis {
 public:
  virtual ~ScrollAxis() = default;
  virtual int value() const = 0;
  virtual int minimum() const = 0;
  virtual int maximum() const = 0;
  virtual int pageStep() const = 0;
  virtual void setValue(int value) = 0;
};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
// Throws std::invalid_argument "Unknown ScrollStyle string value: '<text>'".
ScrollStyle scrollStyleFromString(const QString& text);
// "scrollauto"; toText gives "ScrollStyle.scrollauto".
QString nameOf(ScrollStyle style);
QString toText(ScrollStyle style);

enum class EdgeScrollState { inactive, armed, active };
QString toText(EdgeScrollState state);

struct ViewStyle {
  QString style;  // "original", "adaptive", "custom", or "" for the default
  double width = 1080.0;
  double height = 720.0;
  int displayWidth = 1080;
  int displayHeight = 720;

  // The fit scale: min of the area over the display for "adaptive", else 1.
  double scale() const;
  // Sizes compare in hundredths of a pixel.
  bool operator==(const ViewStyle& other) const;
};

int clampCustomScalePercent(int percent);
double percentToScale(int percent);
// 100 when the text is none or no integer.
int parseCustomScalePercent(const std::optional<QString>& text);

// What the canvas reads of its session and window. Members left empty count as
// absent: no answer from the core, no displays rectangle, no main window.
struct CanvasSession {
  QUuid sessionId;
  std::function<QCoro::Task<std::optional<QString>>()> viewStyle;
  std::function<QCoro::Task<std::optional<QString>>()> scrollStyle;
  std::function<QCoro::Task<std::optional<int>>()> edgeScrollEdgeThickness;
  std::function<QCoro::Task<std::optional<QString>>(QString key)> uiOption;
  // The rectangle spanning the shown displays (the session state's rect).
  std::function<std::optional<QRectF>()> displaysRect;
  std::function<bool()> cursorEmbedded;
  // The window's logical size, its device pixel ratio and full-screen state.
  std::function<QSizeF()> windowSize;
  std::function<double()> devicePixelRatio;
  std::function<bool()> fullscreen;
  // Asks the main window to move the local pointer; true when it did. Throws on failure.
  std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;
  std::function<void()> refreshMousePos;
  // Not view-only and keyboard control granted.
  std::function<bool()> mayControl;
  // The peer's remote-cursor-moved state, when registered.
  std::function<void(bool)> setRemoteCursorMoved;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(CanvasSession session, QObject* parent = nullptr);
  ~CanvasModel() override;

  double x = 0;
  double y = 0;
  double scale = 1;
  double devicePixelRatio = 1;
  QSizeF size{0, 0};
  QString peerId;
  const QUuid sessionId;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness = 100;
  EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
  bool bumpMouseSupported = true;
  ViewStyle viewStyle;
  // The image view's scroll bars while it shows them.
  ScrollAxis* horizontal = nullptr;
  ScrollAxis* vertical = nullptr;
  QProperty<bool> imageOverflow{false};

  QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
  QCoro::Task<void> updateScrollStyle();
  QCoro::Task<void> tryUpdateScrollStyle(int delayMs, std::optional<QString> style = std::nullopt);
  QCoro::Task<void> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int thickness);

  // The image view reports the space it has; until then the window less its margins.
  void setAreaSize(QSizeF area) { m_area = area; }
  QSizeF updateSize();
  QSizeF getSize() const;
  void resetOffset();
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  bool cursorEmbedded() const;
  double getAdjustY() const;
  void clear();

  double windowBorderWidth() const;
  double tabBarHeight() const;
  double leftToEdge() const { return windowBorderWidth(); }
  double rightToEdge() const { return windowBorderWidth(); }
  double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }
  double bottomToEdge() const { return windowBorderWidth(); }

  void updateScrollPercent();
  void setScrollPercent(double sx, double sy);
  // Current and maximum offsets of both scroll bars; a detached one counts 0.
  std::pair<QPointF, QPointF> getScrollInfo() const;
  void pushScrollPositionToUI(double sx, double sy);
  void performEdgeScroll(QPointF v);
  void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();
  bool edgeScrollTickerRunning() const { return m_ticker.isActive(); }

  void moveDesktopMouse(double px, double py);
  QCoro::Task<void> edgeScrollMouse(double px, double py);
  void updateLocalCursor();
  void activateLocalCursor();

  // The session's custom scale, 0.05 to 10, 1 when unset.
  QCoro::Task<double> getSessionCustomScale();

 signals:
  void changed();

 private:
  void startFallback(QPointF vector);
  void onTick();

  CanvasSession m_session;
  std::optional<QSizeF> m_area;
  QTimer m_ticker;
  QElapsedTimer m_elapsed;
  qint64 m_lastElapsed = 0;
  bool m_firstTick = true;
  QPointF m_scrollVector;
  CallScope m_scope;
};

}  // namespace app::models
