// FfiModel: the state of one session as the core reported it (peer info,
// permissions, connection type, view-only and cursor flags, waiting and
// reconnect state), and the dispatcher that hands each event of the session
// stream to its route (event_routes.h). Views follow `changed` (and the
// reactive members). The same dispatcher serves as a window's fallback for
// global events (the connection manager's incoming connections).
#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "session/cached_peer_data.h"
#include "session/event_routes.h"
#include "session/peer_info.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;

class FfiModel : public QObject {
  Q_OBJECT
 public:
  // The container must already hold its session id.
  explicit FfiModel(FFI& parent);
  WindowContext& context() const { return m_ctx; }
  ~FfiModel() override;

  QProperty<QString> fileClipboardState;
  QProperty<int> fileClipboardPercent{-1};
  // Offered every "msgbox" first; true when it took the event (session recovery).
  std::function<bool(const QJsonObject&)> recoveryDisconnectHandler;
  std::function<void(const QJsonObject&)> recoveryEventHandler;
  CachedPeerData cachedPeerData;
  std::unique_ptr<PeerInfo> peerInfo;
  std::optional<int> selectedDisplay;
  std::optional<int> pendingMonitorRestore;
  std::optional<Timer> monitorRestoreTimer;
  std::optional<QRectF> rect;
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  std::optional<Timer> reconnectTimer;
  std::optional<Timer> restartReconnectTimer;
  // Doubles with each retrying notice; 64 bits, so a long run of them cannot overflow.
  std::int64_t reconnectDelaySeconds = 1;
  std::optional<QDateTime> offlineRetrySince;
  bool viewOnly = false;
  bool showMyCursor = false;
  QPointer<FFI> parent;
  QUuid sessionId;
  bool quickSupport = false;
  std::function<void()> onOpenQuickSupportMonitors;
  bool quickSupportMonitorsOpened = false;
  QProperty<bool> waitingForImageDialogShown{true};
  std::optional<Timer> waitingForImageTimer;
  QProperty<bool> waitingForFirstImage{true};
  bool textureRenderSwitched = false;
  std::optional<Timer> screenshotTimer;

  // The permissions the peer granted; the same map as cachedPeerData's.
  QMap<QString, bool>& permissions() { return cachedPeerData.permissions; }
  // False only when the keyboard permission is off.
  bool keyboard() const;

  void clear();

  // ---- the dispatcher
  // Handles one event of the session `sessionId` of the peer `peerId` (""
  // in the connection manager) by its route. A malformed event is logged once
  // and dropped, and so is one of a name the routes do not know.
  QCoro::Task<void> dispatch(QJsonObject event, QUuid sessionId, QString peerId);
  // The session's routes: this model's handlers, and those of the models that joined.
  EventRoutes& routes() { return m_routes; }
  using Dispatcher = std::function<QCoro::Task<void>(const QJsonObject&)>;
  Dispatcher startEventListener(const QUuid& sessionId, const QString& peerId);
  // Makes the dispatcher the window's fallback for global events.
  void updateEventListener(const QUuid& sessionId, const QString& peerId);

  // ---- peer info, displays and resolutions
  QCoro::Task<void> handlePeerInfo(QJsonObject event, QString peerId, bool isCache);
  void handleSyncPeerInfo(const QJsonObject& event, const QUuid& sessionId, const QString& peerId);
  void handlePlatformAdditions(const QJsonObject& event);
  void handleSwitchDisplay(const QJsonObject& event, const QUuid& sessionId, const QString& peerId);
  void handleFollowCurrentDisplay(const QJsonObject& event, const QUuid& sessionId, const QString& peerId);
  void handleResolutions(const QString& value);
  QCoro::Task<void> updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId,
                          bool updateCursorPos = false);
  // Shows the display (-1: all) in this tab.
  QCoro::Task<void> openMonitorInTheSameTab(int display, bool recordSelection = true,
                                            bool updateCursorPos = true);
  QCoro::Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
  void openInitialQuickSupportMonitors();
  QCoro::Task<void> checkDesktopKeyboardMode();
  void cancelPendingRestoreTimer();
  std::optional<QRectF> displaysRect() const;
  std::optional<QRectF> globalDisplaysRect() const;
  bool isPeerAndroid() const { return peerInfo->platform == QLatin1String("Android"); }
  bool isPeerLinux() const { return peerInfo->platform == QLatin1String("Linux"); }
  bool isPeerWindows() const { return peerInfo->platform == QLatin1String("Windows"); }
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;

  // ---- cached peer data and session flags
  QCoro::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId, bool showWaiting = true);
  QCoro::Task<void> handleCursorData(QString id, int hotx, int hoty, int width, int height, QByteArray rgba);
  void handleCursorId(const QJsonObject& event);
  void updateLastCursorId(const QJsonObject& event);
  void updatePermission(const QJsonObject& event, const QString& peerId);
  void setPermissions(const QMap<QString, bool>& map);
  void clearPermissions();
  void setViewOnly(const QString& peerId, bool value);
  void setShowMyCursor(bool value);
  void updatePrivacyMode(const QUuid& sessionId, const QString& peerId);
  void updateBlockInputState(const QJsonObject& event, const QString& peerId);
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);

  // ---- message boxes and connection notices
  void handleMsgBox(const QJsonObject& event, const QUuid& sessionId);
  QCoro::Task<void> showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link,
                               bool hasRetry);
  void cancelMsgBox(const QJsonObject& event, const QUuid& sessionId);
  void handleToast(const QJsonObject& event);
  void reconnect(const QUuid& sessionId, bool forceRelay);
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  void resetRestartReconnectState();
  QCoro::Task<void> showRelayHintDialog(QUuid sessionId, QString type, QString title, QString text);
  void showPrivacyFailedDialog(const QUuid& sessionId, const QString& type, const QString& title,
                               const QString& text, const QString& link, bool hasRetry);
  void showConnectedWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title,
                                    const QString& text);

 signals:
  // The listeners' notification.
  void changed();

 private:
  void registerRoutes();
  void handleConnectionReady(const QJsonObject& event, const QString& peerId);
  void handleFileClipboard(const QJsonObject& event);
  QCoro::Task<void> handleSwitchBack(QJsonObject event, QUuid sessionId);
  void handleRecordStatus(const QJsonObject& event);
  // The address-book and file-log events belong to the window's global container.
  EventRoutes::Handler toGlobalContainer(const QString& name);
  void handleMultipleWindowsSession(const QJsonObject& event);
  void handlePortableServiceRunning(const QJsonObject& event);
  void onUrlSchemeReceived(const QJsonObject& event);
  void handleSyncPeerOption(const QJsonObject& event, const QString& peerId);
  void handleUseTextureRender(const QJsonObject& event, const QUuid& sessionId);
  void restartReconnect(const QUuid& sessionId);
  void leaveRelativeMouseMode();
  QCoro::Task<void> updateSessionWidthHeight(QUuid sessionId);
  void startMonitorRestore(std::optional<int> pending);
  int sessionsCountOfKind(const QString& peerId);
  QString dialogTag(const QString& suffix) const;

  WindowContext& m_ctx;
  std::vector<Timer> m_privacyFailedTimers;
  EventRoutes m_routes;
};

}  // namespace app::models
