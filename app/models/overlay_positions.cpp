#include "models/overlay_positions.h"

#include <QStringList>

#include "generated_bridge/velmoran_impl.h"
#include "models/detached_task.h"
#include "models/toolbar_model.h"
#include "window_context.h"

namespace app::models {

namespace {

constexpr std::chrono::milliseconds kStoreDelay{500};
constexpr double kTabBarHeight = 28;

}  // namespace

DraggableKeyPosition::DraggableKeyPosition(WindowContext& ctx, QString key)
    : ctx_(ctx),
      key_(std::move(key)),
      store_(
          ctx.clock(), kStoreDelay, [this](int) { store(); }, 0) {}

void DraggableKeyPosition::load() {
  const QStringList parts = ctx_.bind().getLocalUiOption(key_).split(',');
  bool okX = false;
  bool okY = false;
  const double x = parts.size() == 2 ? parts[0].toDouble(&okX) : 0;
  const double y = parts.size() == 2 ? parts[1].toDouble(&okY) : 0;
  pos_ = okX && okY ? QPointF(x, y) : kInvalid;
}

void DraggableKeyPosition::update(QPointF pos) {
  pos_ = pos;
  store_.setValue(store_.value() + 1);
}

void DraggableKeyPosition::store() {
  detachLogged(ctx_.bind().setLocalUiOption(key_, fractionText(pos_.x()) + "," + fractionText(pos_.y())),
               "Draggable", "storing the position");
}

void DraggableKeyPosition::tryAdjust(double w, double h, double s, QSizeF window) {
  double x = pos_.x();
  double y = pos_.y();
  if (window.width() < x + w * s) x = window.width() - w * s;
  if (y + h * s > window.height() - kTabBarHeight) y = window.height() - kTabBarHeight - h * s;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x != pos_.x() || y != pos_.y()) update({x, y});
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

std::optional<QPointF> SoftKeyboardLift::check(QPointF pos, double keyboard, double height,
                                               double windowHeight) {
  std::optional<QPointF> move;
  if (!visible_ && keyboard != 0) savedY_ = pos.y();
  if (lastHeight_ > 0 && keyboard == 0) move = QPointF(pos.x(), savedY_);
  if (visible_ && keyboard != 0 && windowHeight < keyboard + height + pos.y())
    move = QPointF(pos.x(), windowHeight - (keyboard + height));
  visible_ = keyboard != 0;
  lastHeight_ = keyboard;
  return move;
}

}  // namespace app::models
