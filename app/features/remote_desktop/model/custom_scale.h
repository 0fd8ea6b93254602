// The custom scale controls' logic: a slider whose first third covers 5 to
// 100 % and the rest 100 to 1000 %, snapping to 100 % near the joint, and
// one-percent nudges. A change shows at once and is applied to the session
// (its "custom_scale_percent" and the "custom" view style) 300 ms after the
// last one.
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "core/call_scope.h"
#include "core/debouncer.h"

namespace app::models {

class FFI;

class CustomScaleControls : public QObject {
  Q_OBJECT
 public:
  // `onChanged` hears every percent the controls take, at once.
  explicit CustomScaleControls(FFI& ffi, std::function<void(int)> onChanged = {}, QObject* parent = nullptr);
  ~CustomScaleControls() override;

  int scaleValue() const { return m_scaleValue; }
  double position() const { return m_position; }

  // Takes the session's stored percent; the caller runs it after the first frame.
  QCoro::Task<void> load();
  void onSliderChanged(double position);
  void nudgeScale(int delta);
  QCoro::Task<void> applyScale(int percent);
  bool applyPending() const { return m_debouncer.pending(); }

  static double mapPercentToPos(int percent);
  static int mapPosToPercent(double position);
  static double snapNormalizedPos(double position);

 signals:
  void changed();

 private:
  void take(int percent, double position);

  QPointer<FFI> m_ffi;
  std::function<void(int)> m_onChanged;
  int m_scaleValue = 100;
  double m_position;
  Debouncer<int> m_debouncer;
  CallScope m_scope;
};

}  // namespace app::models
