/*
 * Keeps the positions of floating windows inside their borders and stores them in local options.
 * update() changes the position at once and restarts a delayed store, which reads whatever
 * position is current when it fires. The free function and the keyboard lift only compute
 * positions and leave applying them to the caller.
 */
#include "features/remote_desktop/model/overlay_positions.h"

#include <QStringList>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/toolbar_model.h"

namespace app::models {

namespace {

constexpr std::chrono::milliseconds kStoreDelay{500};
constexpr double kTabBarHeight = 28;

}  // namespace

DraggableKeyPosition::DraggableKeyPosition(WindowContext& ctx, QString key)
    : m_ctx(ctx),
      m_key(std::move(key)),
      m_store(
          ctx.clock(), kStoreDelay, [this](int) { store(); }, 0) {}

void DraggableKeyPosition::load() {
  const QStringList parts = m_ctx.bind().getLocalUiOption(m_key).split(',');
  bool okX = false;
  bool okY = false;
  const double x = parts.size() == 2 ? parts[0].toDouble(&okX) : 0;
  const double y = parts.size() == 2 ? parts[1].toDouble(&okY) : 0;
  m_pos = okX && okY ? QPointF(x, y) : kInvalid;
}

void DraggableKeyPosition::update(QPointF pos) {
  m_pos = pos;
  // The value is a mere change counter; store() ignores it and reads m_pos.
  m_store.setValue(m_store.value() + 1);
}

void DraggableKeyPosition::store() {
  // The window's: the position is kept with the window, not with the floating widget.
  m_ctx.scope().start(
      [&] {
        return m_ctx.bind().setLocalUiOption(m_key, fractionText(m_pos.x()) + "," + fractionText(m_pos.y()));
      },
      "Draggable", "storing the position");
}

// The far borders are applied before zero, so a box too large for the window ends at 0 and its top
// left corner stays in reach.
void DraggableKeyPosition::tryAdjust(double w, double h, double s, QSizeF window) {
  double x = m_pos.x();
  double y = m_pos.y();
  if (window.width() < x + w * s) x = window.width() - w * s;
  if (y + h * s > window.height() - kTabBarHeight) y = window.height() - kTabBarHeight - h * s;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x != m_pos.x() || y != m_pos.y()) update({x, y});
}

DraggablePositions::DraggablePositions(WindowContext& ctx)
    : chat(ctx, QStringLiteral("draggablePositionChat")),
      mobile(ctx, QStringLiteral("draggablePositionMobile")),
      ios(ctx, QStringLiteral("draggablePositionIOS")) {}

DraggablePositions& DraggablePositions::of(WindowContext& ctx) {
  if (auto* positions = ctx.container().find<DraggablePositions>()) return *positions;
  return ctx.container().put(std::make_shared<DraggablePositions>(ctx));
}

void DraggablePositions::load() {
  chat.load();
  mobile.load();
  ios.load();
}

// Unlike tryAdjust(), zero is only tried when the far border did not apply: a box 300 wide in a
// window of 200 ends at x = -100.
QPointF draggedPosition(QPointF pos, QPointF delta, QSizeF size, QSizeF window) {
  double x = pos.x() + delta.x();
  if (window.width() < x + size.width())
    x = window.width() - size.width();
  else if (x < 0)
    x = 0;
  double y = pos.y() + delta.y();
  if (window.height() < y + size.height())
    y = window.height() - size.height();
  else if (y < 0)
    y = 0;
  return {x, y};
}

// The call that first sees a keyboard only saves y; lifting starts with the next. With a window of
// 800, a keyboard of 300 and a box 200 high at y = 400, 800 < 900 holds and the box goes to y =
// 300. When the keyboard closes, the saved y comes back.
std::optional<QPointF> SoftKeyboardLift::check(QPointF pos, double keyboard, double height,
                                               double windowHeight) {
  std::optional<QPointF> move;
  if (!m_visible && keyboard != 0) m_savedY = pos.y();
  if (m_lastHeight > 0 && keyboard == 0) move = QPointF(pos.x(), m_savedY);
  if (m_visible && keyboard != 0 && windowHeight < keyboard + height + pos.y())
    move = QPointF(pos.x(), windowHeight - (keyboard + height));
  m_visible = keyboard != 0;
  m_lastHeight = keyboard;
  return move;
}

}  // namespace app::models
