// The small observable models of a session: the quality figures the core
// reports, whether it records the screen, and whether the peer can be asked
// to raise its privileges.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "core/call_scope.h"

namespace app::models {

class FFI;
class PeerInfo;

struct QualityMonitorData {
  std::optional<QString> speed, fps, delay, targetBitrate, codecFormat, chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(FFI* parent) : m_parent(parent) {}
  bool show() const { return m_show; }
  const QualityMonitorData& data() const { return m_data; }
  // Reads the session toggle "show-quality-monitor".
  QCoro::Task<void> checkShowQualityMonitor(QUuid sessionId);
  // An "update_quality_status" event. A malformed figure ends the update
  // where it is found, without a notification.
  void updateQualityStatus(const QJsonObject& event);

 signals:
  void changed();

 private:
  QPointer<FFI> m_parent;
  bool m_show = false;
  QualityMonitorData m_data;
  CallScope m_scope;
};

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(FFI* parent) : m_parent(parent) {}
  bool start() const { return m_start; }
  // Notifies also when unchanged.
  void updateStatus(bool status);
  // Asks the core to start (with a fresh picture first) or stop; the flag
  // follows the core's "record_status".
  QCoro::Task<void> toggle();

 signals:
  void changed();

 private:
  QPointer<FFI> m_parent;
  bool m_start = false;
};

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  // A Windows peer without the secure attention sequence.
  bool canElevate() const { return m_canElevate; }
  // The peer's privileged portable service runs already.
  bool running() const { return m_running; }
  void setRunning(bool running) { m_running = running; }
  void onPeerInfo(const PeerInfo& peerInfo);
  // What the toolbar's "Request Elevation" needs.
  bool showRequestMenu() const { return m_canElevate && !m_running; }

 private:
  bool m_canElevate = false;
  bool m_running = false;
};

}  // namespace app::models
