#include "models/session_models.h"

#include <QJsonDocument>
#include <QStringList>
#include <stdexcept>

#include "generated_bridge/velmoran_impl.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/peer_info.h"

namespace app::models {

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  QPointer<QualityMonitorModel> self(this);
  if (!parent_) co_return;
  const std::optional<bool> answer =
      co_await parent_->bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
  if (!self) co_return;
  const bool show = answer.value_or(false);
  if (show == show_) co_return;
  show_ = show;
  emit changed();
}

namespace {

// A figure's text, or none when absent or empty; anything but a text is malformed.
std::optional<QString> figure(const QJsonObject& event, const char* key) {
  const QJsonValue v = event.value(QLatin1String(key));
  if (v.isUndefined()) return std::nullopt;
  if (!v.isString()) throw std::runtime_error(std::string(key) + " is no text");
  if (v.toString().isEmpty()) return std::nullopt;
  return v.toString();
}

QString number(const QJsonValue& v) {
  if (!v.isDouble()) throw std::runtime_error("a frame rate is no number");
  return QString::number(v.toDouble());
}

}  // namespace

void QualityMonitorModel::updateQualityStatus(const QJsonObject& event) {
  try {
    if (auto v = figure(event, "speed")) data_.speed = v;
    if (auto v = figure(event, "fps")) {
      const QJsonDocument doc = QJsonDocument::fromJson(v->toUtf8());
      if (!doc.isObject()) throw std::runtime_error("fps is no object");
      const QJsonObject rates = doc.object();
      if (!parent_) {
        data_.fps.reset();
      } else {
        const PeerInfo& peer = *parent_->ffiModel->peerInfo;
        if (peer.currentDisplay == -1 && !rates.isEmpty()) {
          QStringList all;
          for (qsizetype i = 0; i < peer.displays.value().size(); ++i) {
            const QJsonValue r = rates.value(QString::number(i));
            all.push_back(r.isUndefined() ? QStringLiteral("0") : number(r));
          }
          data_.fps = all.join(' ');
        } else if (rates.contains(QString::number(peer.currentDisplay))) {
          data_.fps = number(rates.value(QString::number(peer.currentDisplay)));
        }
      }
    }
    if (auto v = figure(event, "delay")) data_.delay = v;
    if (auto v = figure(event, "target_bitrate")) data_.targetBitrate = v;
    if (auto v = figure(event, "codec_format")) data_.codecFormat = v;
    if (auto v = figure(event, "chroma")) data_.chroma = v;
  } catch (const std::exception&) {
    // Silently, as the figures come often: what was stored before stays.
    return;
  }
  emit changed();
}

void RecordingModel::updateStatus(bool status) {
  start_ = status;
  emit changed();
}

QCoro::Task<void> RecordingModel::toggle() {
  QPointer<FFI> ffi = parent_;
  if (!ffi) co_return;
  const bool start = !start_;
  const QUuid sessionId = ffi->sessionId;
  auto& bind = ffi->bind();
  if (start) co_await sessionRefreshVideo(bind, sessionId, *ffi->ffiModel->peerInfo);
  if (!ffi) co_return;
  co_await bind.sessionRecordScreen(sessionId, start);
}

void ElevationModel::onPeerInfo(const PeerInfo& peerInfo) {
  canElevate = peerInfo.platform == QLatin1String("Windows") && !peerInfo.sasEnabled;
  running = false;
}

}  // namespace app::models
