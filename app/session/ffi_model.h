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

#include "core/call_scope.h"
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

  // Offered every "msgbox" first; true when it took the event (session recovery).
  std::function<bool(const QJsonObject&)> recoveryDisconnectHandler;
  std::function<void(const QJsonObject&)> recoveryEventHandler;
  std::unique_ptr<PeerInfo> peerInfo;
  QPointer<FFI> parent;
  QUuid sessionId;
  bool quickSupport = false;
  std::function<void()> onOpenQuickSupportMonitors;

  // ---- the state the events change: read (and followed) by all, written here
  // The file-clipboard transfer: its state ("" for none) and percent (-1 for none).
  const QProperty<QString>& fileClipboardState() const { return m_fileClipboardState; }
  const QProperty<int>& fileClipboardPercent() const { return m_fileClipboardPercent; }
  void setFileClipboard(const QString& state, int percent);
  // What the user did to the transfer ("cancelling", "failed", "" when dismissed).
  void setFileClipboardState(const QString& state) { m_fileClipboardState = state; }
  const CachedPeerData& cachedPeerData() const { return m_cachedPeerData; }
  std::optional<int> selectedDisplay() const { return m_selectedDisplay; }
  // The display a tab that joined an existing session was given.
  void setSelectedDisplay(int display) { m_selectedDisplay = display; }
  std::optional<int> pendingMonitorRestore() const { return m_pendingMonitorRestore; }
  const std::optional<QRectF>& rect() const { return m_rect; }
  std::optional<bool> secure() const { return m_secure; }
  std::optional<bool> direct() const { return m_direct; }
  bool touchMode() const { return m_touchMode; }
  std::int64_t reconnectDelaySeconds() const { return m_reconnectDelaySeconds; }
  const std::optional<QDateTime>& offlineRetrySince() const { return m_offlineRetrySince; }
  bool viewOnly() const { return m_viewOnly; }
  bool showMyCursor() const { return m_showMyCursor; }
  const QProperty<bool>& waitingForImageDialogShown() const { return m_waitingForImageDialogShown; }
  // The waiting-for-image dialog went: its timer stops.
  void waitingForImageDialogClosed();
  const QProperty<bool>& waitingForFirstImage() const { return m_waitingForFirstImage; }
  void setWaitingForFirstImage(bool waiting) { m_waitingForFirstImage = waiting; }
  bool textureRenderSwitched() const { return m_textureRenderSwitched; }
  // Runs while a screenshot is asked for.
  const std::optional<Timer>& screenshotTimer() const { return m_screenshotTimer; }
  void setScreenshotTimer(Timer timer) { m_screenshotTimer = std::move(timer); }
  // Cancels and clears it.
  void cancelScreenshotTimer();

  // The permissions the peer granted; the same map as cachedPeerData's.
  const QMap<QString, bool>& permissions() const { return m_cachedPeerData.permissions; }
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
  // Stops the restore's timer; the display to restore stays.
  void cancelMonitorRestoreTimer();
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
  QCoro::Task<void> openMonitor(int display, bool recordSelection, bool updateCursorPos);
  void startMonitorRestore(std::optional<int> pending);
  int sessionsCountOfKind(const QString& peerId);
  QString dialogTag(const QString& suffix) const;
  // Lets the task that `start` makes run on, owned by the model.
  template <class Factory>
  void detach(Factory start, const char* what) {
    m_scope.start(std::move(start), "FfiModel", what);
  }

  QProperty<QString> m_fileClipboardState;
  QProperty<int> m_fileClipboardPercent{-1};
  CachedPeerData m_cachedPeerData;
  std::optional<int> m_selectedDisplay;
  std::optional<int> m_pendingMonitorRestore;
  std::optional<Timer> m_monitorRestoreTimer;
  std::optional<QRectF> m_rect;
  std::optional<bool> m_secure;
  std::optional<bool> m_direct;
  bool m_touchMode = false;
  std::optional<Timer> m_reconnectTimer;
  std::optional<Timer> m_restartReconnectTimer;
  // Doubles with each retrying notice; 64 bits, so a long run of them cannot overflow.
  std::int64_t m_reconnectDelaySeconds = 1;
  std::optional<QDateTime> m_offlineRetrySince;
  bool m_viewOnly = false;
  bool m_showMyCursor = false;
  bool m_quickSupportMonitorsOpened = false;
  QProperty<bool> m_waitingForImageDialogShown{true};
  std::optional<Timer> m_waitingForImageTimer;
  QProperty<bool> m_waitingForFirstImage{true};
  bool m_textureRenderSwitched = false;
  std::optional<Timer> m_screenshotTimer;

  WindowContext& m_ctx;
  EventRoutes m_routes;
  CallScope m_scope{m_ctx};
};

}  // namespace app::models
