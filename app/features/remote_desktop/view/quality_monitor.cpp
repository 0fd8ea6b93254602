/*
 * Builds a two-column grid of captions and values and refills it from the quality model on every
 * change signal. The constructor makes the six value labels, and refresh() writes to them by row
 * index, so the order of kLabels, m_values and the setText calls has to stay the same. The panel
 * hides itself when the model is gone or says not to show.
 */
#include "features/remote_desktop/view/quality_monitor.h"

#include <QGridLayout>
#include <QLabel>

#include "session/model.h"
#include "session/session_models.h"

namespace app::desktop::widgets {

namespace {

// The labels are the figures' own names and stay untranslated.
const char* const kLabels[6] = {"Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma"};

QString orDash(const std::optional<QString>& value) {
  return value ? *value : QStringLiteral("-");
}

}  // namespace

// The frame rate decides whether the delay still means anything. Blanks and zeros are stripped
// from it, and if nothing is left no frames are coming: "0 0" gives "0", while "30 0" leaves "3"
// and so returns the delay.
QString qualityDelayText(const std::optional<QString>& fps, const std::optional<QString>& delay) {
  if (!delay) return QStringLiteral("-");
  QString rest = fps.value_or(QString());
  rest.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
  return rest.isEmpty() ? QStringLiteral("0") : *delay;
}

QualityMonitor::QualityMonitor(models::QualityMonitorModel& model, QWidget* parent)
    : QFrame(parent), m_model(&model) {
  setObjectName(QStringLiteral("qualityMonitor"));
  setMaximumWidth(200);
  // Clicks and wheel turns over the panel go to the widget below it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setStyleSheet(QStringLiteral("QFrame#qualityMonitor{background:rgba(0,0,0,150);}"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  for (int row = 0; row < 6; ++row) {
    auto* label = new QLabel(QString::fromLatin1(kLabels[row]));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color:#c8c8c8;font-size:11px;"));
    auto* value = new QLabel;
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    value->setStyleSheet(row == 2 ? QStringLiteral("color:#4caf50;font-size:11px;")
                                  : QStringLiteral("color:white;font-size:11px;"));
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    m_values[row] = value;
  }
  connect(&model, &models::QualityMonitorModel::changed, this, [this] { refresh(); });
  refresh();
}

// Units are appended after the fallback, so a missing bitrate reads "-kb" and a missing delay
// "-ms". The size is adjusted after the texts are set because their widths vary.
void QualityMonitor::refresh() {
  if (!m_model || !m_model->show()) {
    hide();
    return;
  }
  const models::QualityMonitorData& d = m_model->data();
  m_values[0]->setText(orDash(d.speed));
  m_values[1]->setText(orDash(d.fps));
  m_values[2]->setText(qualityDelayText(d.fps, d.delay) + QStringLiteral("ms"));
  m_values[3]->setText(orDash(d.targetBitrate) + QStringLiteral("kb"));
  m_values[4]->setText(orDash(d.codecFormat));
  m_values[5]->setText(orDash(d.chroma));
  adjustSize();
  show();
  raise();
}

// Matches the untranslated caption exactly and returns the text with its unit; an unknown caption
// gives an empty string.
QString QualityMonitor::valueOf(const QString& label) const {
  for (int row = 0; row < 6; ++row)
    if (label == QLatin1String(kLabels[row])) return m_values[row]->text();
  return QString();
}

}  // namespace app::desktop::widgets
