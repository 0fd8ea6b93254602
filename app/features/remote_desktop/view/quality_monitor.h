// QualityMonitor: the panel of a session's quality figures (speed, frame rate,
// delay, target bitrate, codec, chroma) at the top right of its view, shown
// while the session's "show-quality-monitor" toggle is on.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <optional>

class QLabel;

namespace app::models {
class QualityMonitorModel;
}

namespace app::desktop::widgets {

// "-" without a delay; "0" while no frame comes (a frame rate of only zeros
// and blanks, or none); else the delay.
QString qualityDelayText(const std::optional<QString>& fps, const std::optional<QString>& delay);

class QualityMonitor : public QFrame {
  Q_OBJECT
 public:
  explicit QualityMonitor(models::QualityMonitorModel& model, QWidget* parent = nullptr);
  // The value shown in the row of `label` ("Speed", "FPS", ...).
  QString valueOf(const QString& label) const;

 private:
  void refresh();

  QPointer<models::QualityMonitorModel> m_model;
  QLabel* m_values[6] = {};
};

}  // namespace app::desktop::widgets
