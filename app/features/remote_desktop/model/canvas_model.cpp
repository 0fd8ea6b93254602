/*
 * Keeps the placement of the remote picture inside the window: its offset, its scale and the
 * scroll fractions. updateViewStyle is the main path: it reads the style and sizes through the
 * session's callbacks, works out the scale and a centred offset, emits changed and then settles
 * the scroll fractions. Pointer moves act on that layout in two ways: moveDesktopMouse shifts the
 * offset, while edgeScrollMouse drives the scroll bars. Both use the size last stored by
 * updateSize and do nothing while it is zero.
 */
#include "features/remote_desktop/model/canvas_model.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "features/remote_desktop/log.h"

namespace app::models {

namespace {

// The index is the ScrollStyle value in both directions, cast without a check, so the texts must
// keep the order of the enumerators.
constexpr const char* kScrollNames[] = {"scrollbar", "scrollauto", "scrolledge"};

// The share of the whole content, page included, that lies before the view. It stays below 1 at
// the end of the range when the page is not empty: value 300 in a range of 0 to 300 with page 100
// gives 300 / 400 = 0.75. A missing bar gives 0.
double fraction(const ScrollAxis* bar) {
  if (!bar) return 0;
  const double whole = bar->maximum() - bar->minimum() + bar->pageStep();
  return whole > 0 ? (bar->value() - bar->minimum()) / whole : 0;
}

}  // namespace

// An unknown text throws, so updateScrollStyle then keeps the old style and emits nothing.
ScrollStyle scrollStyleFromString(const QString& text) {
  for (int i = 0; i < 3; ++i)
    if (text == QLatin1String(kScrollNames[i])) return static_cast<ScrollStyle>(i);
  throw std::invalid_argument("Unknown ScrollStyle string value: '" + text.toStdString() + "'");
}

QString nameOf(ScrollStyle style) {
  return QLatin1String(kScrollNames[static_cast<int>(style)]);
}
QString toText(ScrollStyle style) {
  return QStringLiteral("ScrollStyle.") + nameOf(style);
}

QString toText(EdgeScrollState state) {
  static const char* const names[] = {"inactive", "armed", "active"};
  return QStringLiteral("EdgeScrollState.") + QLatin1String(names[static_cast<int>(state)]);
}

// Only "adaptive" scales here, by the tighter side so that the whole picture fits: a 1920x1080
// display in a 960x600 area gives min(0.5, 0.556) = 0.5. The zero check avoids a division by zero.
double ViewStyle::scale() const {
  if (style != QLatin1String("adaptive")) return 1.0;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
  return std::min(width / displayWidth, height / displayHeight);
}

// Area sizes are equal when they round to the same hundredth, so 800.001 and 800.004 cause no new
// layout.
bool ViewStyle::operator==(const ViewStyle& o) const {
  return style == o.style && std::lround(width * 100) == std::lround(o.width * 100) &&
         std::lround(height * 100) == std::lround(o.height * 100) && displayWidth == o.displayWidth &&
         displayHeight == o.displayHeight;
}

int clampCustomScalePercent(int percent) {
  return std::clamp(percent, 5, 1000);
}
double percentToScale(int percent) {
  return clampCustomScalePercent(percent) / 100.0;
}

// A missing text or one that is no whole number counts as 100, while a number out of range is
// clamped: "12.5" gives 100, "2" gives 5.
int parseCustomScalePercent(const std::optional<QString>& text) {
  bool ok = false;
  const int parsed = text.value_or(QString()).trimmed().toInt(&ok);
  return clampCustomScalePercent(ok ? parsed : 100);
}

CanvasModel::CanvasModel(CanvasSession session, QObject* parent)
    : QObject(parent), sessionId(session.sessionId), m_session(std::move(session)) {
  m_ticker.setInterval(16);
  connect(&m_ticker, &QTimer::timeout, this, &CanvasModel::onTick);
}

CanvasModel::~CanvasModel() = default;

double CanvasModel::windowBorderWidth() const {
  return m_session.fullscreen && m_session.fullscreen() ? 0 : 1;
}

double CanvasModel::tabBarHeight() const {
  return m_session.fullscreen && m_session.fullscreen() ? 0 : 28;
}

QSizeF CanvasModel::getSize() const {
  if (m_area) return {std::max(0.0, m_area->width()), std::max(0.0, m_area->height())};
  const QSizeF window = m_session.windowSize ? m_session.windowSize() : QSizeF();
  return {std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
          std::max(0.0, window.height() - topToEdge() - bottomToEdge())};
}

QSizeF CanvasModel::updateSize() {
  size = getSize();
  return size;
}

int CanvasModel::getDisplayWidth() const {
  const auto rect = m_session.displaysRect ? m_session.displaysRect() : std::nullopt;
  return rect ? static_cast<int>(rect->width()) : 1080;
}

int CanvasModel::getDisplayHeight() const {
  const auto rect = m_session.displaysRect ? m_session.displaysRect() : std::nullopt;
  return rect ? static_cast<int>(rect->height()) : 720;
}

bool CanvasModel::cursorEmbedded() const {
  return m_session.cursorEmbedded && m_session.cursorEmbedded();
}

// Nothing sets an overlay on this platform and the window has no top padding.
double CanvasModel::getAdjustY() const {
  return 0;
}

QCoro::Task<double> CanvasModel::getSessionCustomScale() {
  std::optional<QString> text;
  if (m_session.uiOption) text = co_await m_session.uiOption(QStringLiteral("custom_scale_percent"));
  co_return percentToScale(parseCustomScalePercent(text));
}

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
  return m_scope.run([this, refreshMousePos]() -> QCoro::Task<void> {
    // No co_await inside a conditional expression: GCC 12 destroys its result twice.
    std::optional<QString> style;
    if (m_session.viewStyle) style = co_await m_session.viewStyle();
    if (!style) co_return;
    const QSizeF area = updateSize();
    const ViewStyle next{*style, area.width(), area.height(), getDisplayWidth(), getDisplayHeight()};
    const double dpr = m_session.devicePixelRatio ? m_session.devicePixelRatio() : 1.0;
    // The custom percentage is no part of ViewStyle and may have changed on its own, so "custom"
    // goes on even when everything compared here is equal.
    if (next == viewStyle && dpr == devicePixelRatio && *style != QLatin1String("custom")) co_return;
    if (*style != viewStyle.style) setScrollPercent(0, 0);
    viewStyle = next;
    scale = next.scale();
    if (*style == QLatin1String("custom")) {
      try {
        const double custom = co_await getSessionCustomScale();
        scale = custom;
      } catch (const std::exception& e) {
        qCWarning(lcRemoteDesktop).noquote()
            << "Error in getSessionCustomScale: " + QString::fromUtf8(e.what());
        scale = 1;
      }
    }
    // Read again because the ratio may have changed while the custom scale was awaited.
    devicePixelRatio = m_session.devicePixelRatio ? m_session.devicePixelRatio() : 1.0;
    // Dividing by the pixel ratio turns device pixels into logical units: at ratio 2, "original"
    // gives 0.5 and a custom 150 percent gives 0.75.
    if (*style == QLatin1String("original")) {
      scale = 1.0 / devicePixelRatio;
    } else if (*style == QLatin1String("custom") && scale != 0) {
      scale /= devicePixelRatio;
    }
    // Centres the picture. A negative offset means it is larger than the area, which is what
    // overflow tests: 1920 wide at scale 1 in an area of 1000 gives x = -460.
    x = (size.width() - next.displayWidth * scale) / 2;
    y = (size.height() - next.displayHeight * scale) / 2;
    const bool overflow = x < 0 || y < 0;
    if (imageOverflow.value() != overflow) imageOverflow = overflow;
    emit changed();
    if (refreshMousePos && m_session.refreshMousePos) m_session.refreshMousePos();
    co_await tryUpdateScrollStyle(0, *style);
  });
}

QCoro::Task<void> CanvasModel::updateScrollStyle() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    std::optional<QString> text;
    if (m_session.scrollStyle) text = co_await m_session.scrollStyle();
    scrollStyle = text ? scrollStyleFromString(*text) : ScrollStyle::scrollauto;
    if (scrollStyle != ScrollStyle::scrollauto) updateScrollPercent();
    emit changed();
  });
}

// Works just for "original" and "custom", whose scale does not follow the area, and not in
// scrollauto. The fractions are zeroed first and read from the bars after the wait. Passing the
// style saves asking the session for it.
QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style) {
  return m_scope.run([this, delayMs, style]() mutable -> QCoro::Task<void> {
    if (scrollStyle == ScrollStyle::scrollauto) co_return;
    if (!style && m_session.viewStyle) style = co_await m_session.viewStyle();
    if (!style) co_return;
    if (*style != QLatin1String("original") && *style != QLatin1String("custom")) co_return;
    setScrollPercent(0, 0);
    if (delayMs > 0) co_await m_scope.sleep(std::chrono::milliseconds(delayMs));
    // After the next drawn frame, when the scroll bars know their ranges.
    co_await m_scope.sleep(std::chrono::milliseconds(0));
    updateScrollPercent();
  });
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    std::optional<int> thickness;
    if (m_session.edgeScrollEdgeThickness) thickness = co_await m_session.edgeScrollEdgeThickness();
    if (thickness) edgeScrollEdgeThickness = *thickness;
  });
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeScrollEdgeThickness = thickness;
  emit changed();
}

void CanvasModel::resetOffset() {
  const QSizeF area = getSize();
  x = (area.width() - getDisplayWidth() * scale) / 2;
  y = (area.height() - getDisplayHeight() * scale) / 2;
  emit changed();
}

// Emits no changed, and leaves the stored size and the scroll fractions as they are.
void CanvasModel::clear() {
  x = 0;
  y = 0;
  scale = 1;
  viewStyle = ViewStyle{};
}

void CanvasModel::updateScrollPercent() {
  setScrollPercent(fraction(horizontal), fraction(vertical));
}

// Takes fractions such as 0.75, not percentages; NaN or infinity becomes 0.
void CanvasModel::setScrollPercent(double sx, double sy) {
  scrollX = std::isfinite(sx) ? sx : 0;
  scrollY = std::isfinite(sy) ? sy : 0;
}

// An absent bar yields position 0 and maximum 0, so the callers' clamps allow no movement on that
// axis.
std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
  QPointF pos, max;
  if (horizontal) {
    pos.setX(horizontal->value());
    max.setX(horizontal->maximum());
  }
  if (vertical) {
    pos.setY(vertical->value());
    max.setY(vertical->maximum());
  }
  return {pos, max};
}

void CanvasModel::pushScrollPositionToUI(double sx, double sy) {
  if (horizontal) horizontal->setValue(static_cast<int>(std::lround(sx)));
  if (vertical) vertical->setValue(static_cast<int>(std::lround(sy)));
}

// Reads the positions afresh and clamps again, so a vector computed before a wait still cannot
// pass either end.
void CanvasModel::performEdgeScroll(QPointF v) {
  const auto [pos, max] = getScrollInfo();
  pushScrollPositionToUI(std::clamp(pos.x() + v.x(), 0.0, max.x()),
                         std::clamp(pos.y() + v.y(), 0.0, max.y()));
  updateScrollPercent();
  emit changed();
}

// Also drops the state, so later pointer moves are ignored; cancelEdgeScroll alone stops the timer
// and keeps the state.
void CanvasModel::disableEdgeScroll() {
  edgeScrollState = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  m_ticker.stop();
}

// Puts the pointer at the same share of the picture as of the area. With a picture 2000 wide in an
// area of 1000, px = 250 wants x = 250 - 500 = -250; from a centred x = -500 the step is 250. An
// axis that fits is not moved, and trunc drops steps below one unit.
void CanvasModel::moveDesktopMouse(double px, double py) {
  const QSizeF area = size;
  if (area.width() == 0 || area.height() == 0) return;
  const double dw = getDisplayWidth() * scale;
  const double dh = getDisplayHeight() * scale;
  double dx = 0, dy = 0;
  if (dw > area.width()) dx = std::trunc(px - dw * (px / area.width()) - x);
  if (dh > area.height()) dy = std::trunc(py - dh * (py / area.height()) - y);
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    qCWarning(lcRemoteDesktop).noquote()
        << QStringLiteral(
               "(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size %8x%9, , "
               "non-finite step")
               .arg(px)
               .arg(py)
               .arg(x)
               .arg(y)
               .arg(scale)
               .arg(getDisplayWidth())
               .arg(getDisplayHeight())
               .arg(size.width())
               .arg(size.height());
    return;
  }
  x += dx;
  y += dy;
  if (dx != 0 || dy != 0) emit changed();
}

QCoro::Task<void> CanvasModel::edgeScrollMouse(double px, double py) {
  const QSizeF area = size;
  if (edgeScrollState == EdgeScrollState::inactive || area.width() == 0 || area.height() == 0 ||
      (!horizontal && !vertical))
    co_return;
  const double t = edgeScrollEdgeThickness;
  // While armed, nothing scrolls until the pointer has been in the inner area once, so entering
  // across the edge does not start a scroll.
  if (edgeScrollState == EdgeScrollState::armed) {
    const QRectF inner(t, t, area.width() - 2 * t, area.height() - 2 * t);
    if (!inner.contains(px, py)) co_return;
    edgeScrollState = EdgeScrollState::active;
  }
  // Signed depth into the edge band, negative at the left or top: with t = 100 and an extent of
  // 800, p = 30 gives -70, p = 750 gives 50 and p = 400 gives 0.
  auto depthOn = [t](double p, double extent) {
    if (p < t) return p - t;
    if (p >= extent - t) return p - (extent - t);
    return 0.0;
  };
  const auto [pos, max] = getScrollInfo();
  // Cuts the depth to what is left to scroll: at position 20, -70 becomes -20, and at position 0
  // it becomes 0.
  const QPointF depth(std::clamp(depthOn(px, area.width()), -pos.x(), max.x() - pos.x()),
                      std::clamp(depthOn(py, area.height()), -pos.y(), max.y() - pos.y()));
  if (depth.isNull()) {
    cancelEdgeScroll();
    co_return;
  }
  // Moves the pointer against the scroll, rounded away from zero so that an uncut depth lands it
  // just past the band: -70 gives 71, which takes the pointer from 30 to 101.
  auto bump = [](double d) {
    const double b = -d;
    return b == 0 ? 0 : static_cast<int>(std::round(b + (b > 0 ? 0.5 : -0.5)));
  };
  if (bumpMouseSupported && m_session.bumpMouse) {
    bool moved = false;
    try {
      // The main window's answer knows no scope.
      moved = co_await m_scope.run(
          [&] { return cancellable(m_session.bumpMouse(bump(depth.x()), bump(depth.y()))); });
    } catch (const std::exception& e) {
      // A failed call leaves bumpMouseSupported set, so the next move tries again; an answer of
      // false clears it and starts the timer instead.
      qCDebug(lcRemoteDesktop).noquote() << "bump_mouse failed: " + QString::fromUtf8(e.what());
      co_return;
    }
    if (moved) {
      performEdgeScroll(depth);
      co_return;
    }
  }
  bumpMouseSupported = false;
  startFallback(depth);
}

// A running timer just takes the new vector, so the speed follows the pointer without resetting
// the clock.
void CanvasModel::startFallback(QPointF vector) {
  m_scrollVector = vector;
  if (m_ticker.isActive()) return;
  m_firstTick = true;
  m_elapsed.start();
  m_ticker.start();
}

// Scrolls by elapsed time, so the speed does not depend on punctual ticks: a tenth of the vector
// per 16.67 ms, which makes a depth of 30 move 2.88 after 16 ms. The first tick just sets the time
// base.
void CanvasModel::onTick() {
  const qint64 now = m_elapsed.elapsed();
  if (m_firstTick) {
    m_lastElapsed = now;
    m_firstTick = false;
    return;
  }
  const auto ms = static_cast<double>(now - m_lastElapsed);
  performEdgeScroll(m_scrollVector * (ms * 0.1 / 16.666666666666668));
  m_lastElapsed = now;
}

// Unlike activateLocalCursor, does nothing unless mayControl is set and answers true.
void CanvasModel::updateLocalCursor() {
  if (m_session.mayControl && m_session.mayControl() && m_session.setRemoteCursorMoved)
    m_session.setRemoteCursorMoved(false);
}

void CanvasModel::activateLocalCursor() {
  if (m_session.setRemoteCursorMoved) m_session.setRemoteCursorMoved(false);
}

}  // namespace app::models
