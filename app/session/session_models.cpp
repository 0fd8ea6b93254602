/*
 * Keeps small pieces of per-session state: the quality figures, whether recording runs, and
 * whether elevation can be offered. Incoming events and peer info are written into members, and
 * the quality and recording models then emit changed() for their views. Requests to the core go
 * through the parent container, which may be gone, so its pointer is tested before use.
 */
#include "session/session_models.h"

#include <QJsonDocument>
#include <QStringList>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::models {

// An option the core gives no answer for counts as off, and changed() fires only when the value
// really flips.
QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  return m_scope.run([this, sessionId]() -> QCoro::Task<void> {
    if (!m_parent) co_return;
    const std::optional<bool> answer =
        co_await m_parent->bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
    const bool show = answer.value_or(false);
    if (show == m_show) co_return;
    m_show = show;
    emit changed();
  });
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
    if (auto v = figure(event, "speed")) m_data.speed = v;
    if (auto v = figure(event, "fps")) {
      // The figure is itself JSON text, keyed by display index, such as {"0":30,"1":25}.
      const QJsonDocument doc = QJsonDocument::fromJson(v->toUtf8());
      if (!doc.isObject()) throw std::runtime_error("fps is no object");
      const QJsonObject rates = doc.object();
      if (!m_parent) {
        m_data.fps.reset();
      } else {
        const PeerInfo& peer = *m_parent->ffiModel->peerInfo;
        // With -1 as current display the rates are joined in display order, a missing one as 0:
        // two displays and {"1":25} give "0 25". Otherwise only the current display's rate is
        // taken, and without one the old text stays.
        if (peer.currentDisplay == -1 && !rates.isEmpty()) {
          QStringList all;
          for (qsizetype i = 0; i < peer.displays.value().size(); ++i) {
            const QJsonValue r = rates.value(QString::number(i));
            all.push_back(r.isUndefined() ? QStringLiteral("0") : number(r));
          }
          m_data.fps = all.join(' ');
        } else if (rates.contains(QString::number(peer.currentDisplay))) {
          m_data.fps = number(rates.value(QString::number(peer.currentDisplay)));
        }
      }
    }
    if (auto v = figure(event, "delay")) m_data.delay = v;
    if (auto v = figure(event, "target_bitrate")) m_data.targetBitrate = v;
    if (auto v = figure(event, "codec_format")) m_data.codecFormat = v;
    if (auto v = figure(event, "chroma")) m_data.chroma = v;
  } catch (const std::exception&) {
    // Silently, as the figures come often: what was stored before stays.
    return;
  }
  emit changed();
}

// The only place here that sets m_start; toggle() merely sends the request.
void RecordingModel::updateStatus(bool status) {
  m_start = status;
  emit changed();
}

QCoro::Task<void> RecordingModel::toggle() {
  QPointer<FFI> ffi = m_parent;
  if (!ffi) co_return;
  const bool start = !m_start;
  const QUuid sessionId = ffi->sessionId;
  auto& bind = ffi->bind();
  if (start) co_await sessionRefreshVideo(bind, sessionId, *ffi->ffiModel->peerInfo);
  // The container can be destroyed during the await, so the QPointer is tested again before bind
  // is used.
  if (!ffi) co_return;
  co_await bind.sessionRecordScreen(sessionId, start);
}

void ElevationModel::onPeerInfo(const PeerInfo& peerInfo) {
  m_canElevate = peerInfo.platform == QLatin1String("Windows") && !peerInfo.sasEnabled;
  m_running = false;
}

}  // namespace app::models
