/*
 * Keeps a scale percent and its slider position in step, and carries the percent to the session.
 * Slider moves and nudges both end in take, which stores the pair, tells the listeners and hands
 * the percent to the debouncer. When the debouncer fires, applyScale runs inside m_scope and
 * writes to the session. load goes the other way and fills the pair from the stored option.
 */
#include "features/remote_desktop/model/custom_scale.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "session/model.h"

namespace app::models {

namespace {

constexpr int kMin = 5;
constexpr int kMax = 1000;
constexpr double kJoint = 1.0 / 3.0;
// In slider units. Below the joint it spans about 1.7 percent, above it about 8, so a drag to 107
// % lands on 100.
constexpr double kSnap = 0.006;
constexpr std::chrono::milliseconds kApplyDelay{300};

}  // namespace

CustomScaleControls::CustomScaleControls(FFI& ffi, std::function<void(int)> onChanged, QObject* parent)
    : QObject(parent),
      m_ffi(&ffi),
      m_onChanged(std::move(onChanged)),
      m_position(mapPercentToPos(100)),
      m_debouncer(
          ffi.clock(), kApplyDelay,
          [this](int p) {
            m_scope.start([this, p] { return applyScale(p); }, "CustomScale", "applying the scale");
          },
          100) {}

CustomScaleControls::~CustomScaleControls() = default;

// The two branches meet at the joint: 100 gives 95 / 95 * kJoint, and 550 gives 1/3 + 0.5 * 2/3 =
// 2/3.
double CustomScaleControls::mapPercentToPos(int percent) {
  const int p = std::clamp(percent, kMin, kMax);
  if (p > 100) return kJoint + (p - 100) / 900.0 * (2.0 / 3.0);
  return (p - kMin) / 95.0 * kJoint;
}

// Inverse of mapPercentToPos, rounded to a whole percent: 0.5 lies a quarter into the upper part
// and gives 100 + 225 = 325.
int CustomScaleControls::mapPosToPercent(double x) {
  if (x <= 0) return kMin;
  if (x >= 1) return kMax;
  const double value = x <= kJoint ? kMin + x / kJoint * 95 : 100 + (x - kJoint) / (2.0 / 3.0) * 900;
  return std::clamp(static_cast<int>(std::round(value)), kMin, kMax);
}

double CustomScaleControls::snapNormalizedPos(double x) {
  if (std::abs(x - kJoint) <= kSnap) return kJoint;
  return std::clamp(x, 0.0, 1.0);
}

void CustomScaleControls::take(int percent, double position) {
  m_scaleValue = percent;
  m_position = position;
  emit changed();
  if (m_onChanged) m_onChanged(percent);
  m_debouncer.setValue(percent);
}

void CustomScaleControls::onSliderChanged(double x) {
  const double snapped = snapNormalizedPos(x);
  const int p = mapPosToPercent(snapped);
  // Several positions round to one percent, so both must match before a move is ignored; otherwise
  // the slider could not follow small drags.
  if (p == m_scaleValue && snapped == m_position) return;
  take(p, snapped);
}

void CustomScaleControls::nudgeScale(int delta) {
  const int p = std::clamp(m_scaleValue + delta, kMin, kMax);
  // The position comes straight from the percent without snapping. 101 % maps to about 0.334,
  // within kSnap of the joint, and would otherwise fall back to 100.
  take(p, mapPercentToPos(p));
}

QCoro::Task<void> CustomScaleControls::load() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    if (!m_ffi) co_return;
    try {
      const auto text = co_await m_ffi->bind().sessionGetUiOption(m_ffi->sessionId, "custom_scale_percent");
      const int p = parseCustomScalePercent(text);
      // Sets the pair directly instead of through take, so reading the option neither calls
      // m_onChanged nor schedules a write back.
      m_scaleValue = p;
      m_position = mapPercentToPos(p);
      emit changed();
    } catch (const std::exception& e) {
      qCWarning(lcRemoteDesktop).noquote()
          << "[CustomScale] Failed to get initial value: " + QString::fromUtf8(e.what());
    }
  });
}

QCoro::Task<void> CustomScaleControls::applyScale(int percent) {
  return m_scope.run([this, percent]() -> QCoro::Task<void> {
    if (!m_ffi) co_return;
    // The session may go before its toolbar.
    QPointer<FFI> ffi = m_ffi;
    try {
      const int p = clampCustomScalePercent(percent);
      m_scaleValue = p;
      emit changed();
      auto& bind = ffi->bind();
      const QUuid sid = ffi->sessionId;
      co_await bind.sessionSetUiOption(sid, "custom_scale_percent", QString::number(p));
      const auto style = co_await bind.sessionGetViewStyle(sid);
      if (style.value_or(QString()) != QLatin1String("custom"))
        co_await bind.sessionSetViewStyle(sid, QStringLiteral("custom"));
      if (!ffi) co_return;
      co_await ffi->picture().updateViewStyle(true);
      // A slider change or nudge is reported a second time here, once the canvas has been updated
      // for it.
      if (m_onChanged) m_onChanged(p);
    } catch (const std::exception& e) {
      qCWarning(lcRemoteDesktop).noquote() << "[CustomScale] Apply failed: " + QString::fromUtf8(e.what());
    }
  });
}

}  // namespace app::models
