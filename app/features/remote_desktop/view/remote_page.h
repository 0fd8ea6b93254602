// RemotePage: the page of one remote-desktop session in a tab of the remote
// window. It owns the session's container: makes it when the page is first
// shown, registers it in the window's container under the peer id, starts the
// session in the core, lays out the remote image (inside its touch and pointer
// regions, under the key focus scope) with the floating toolbar, the clipboard
// banner and the overlays over it, follows its window's events, and takes
// everything down again when the tab goes, closing the session unless the
// session moves to another window (CloseSessionOnDispose).
//
// The view holds the keyboard by the rules of widgets::KeyboardGrab, which the
// page feeds with its pointer, focus, window and tab events.
#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "core/clock.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "session/cached_peer_data.h"

class QLabel;

namespace app {
class WindowContext;
}
namespace app::common {
class RawKeyFocusScope;
class RawPointerMouseRegion;
}  // namespace app::common
namespace app::models {
class BlockableOverlayState;
class SessionPicture;
class InputModel;
}  // namespace app::models
namespace app::desktop::widgets {
class GlimmersteadClipboardStatus;
class KeyboardGrab;
class QualityMonitor;
class RemoteImageView;
class RemoteToolbar;
class SessionDialogs;
}  // namespace app::desktop::widgets

namespace app::desktop {

class DesktopTabController;
class GlimmersteadFileDropTarget;
class RemotePageRecovery;

// Window-wide: peer id to false while that peer's session moves to another
// window; its page then leaves the session open. The page's removal consumes it.
struct CloseSessionOnDispose {
  QMap<QString, bool> map;
  static CloseSessionOnDispose& of(WindowContext& ctx);
};

// After a session page has gone, in the window's scope: closes the session
// (left open when `closeSession` is false), then lets go of its dialogs, its
// wake lock and, unless a newer tab took the id, its container.
void closeSessionAfterPage(WindowContext& ctx, std::shared_ptr<models::FFI> ffi, const QString& id,
                           const QString& wakelockKey, bool closeSession, const char* component);

struct RemotePageOptions {
  bool quickSupport = false;
  std::optional<QString> nativePeerId;
  bool attachedSession = false;
  std::optional<models::CachedPeerData> initialPeerData;
  std::function<void(models::FFI&)> onQuickSupportMonitors;
  std::optional<QUuid> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int>> displays;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
};

class RemotePage : public QWidget, public widgets::SessionTabPage {
  Q_OBJECT
 public:
  // Registers the peer's shared states at once; the session starts when the
  // page is first shown (or on `start`).
  RemotePage(WindowContext& ctx, QString id, std::unique_ptr<models::ToolbarState> toolbarState,
             RemotePageOptions options, DesktopTabController* tabController = nullptr,
             QWidget* parent = nullptr);
  ~RemotePage() override;

  const QString& id() const { return m_id; }
  const RemotePageOptions& options() const { return m_options; }
  bool started() const { return m_ffi != nullptr; }
  void start();

  // ---- SessionTabPage: none before the start
  models::FFI* session() const override;
  models::ToolbarState* toolbarState() const override { return m_toolbarState.get(); }
  common::OverlayDialogManager* sessionDialogs() const override;
  // The page's own session id, else its container's; none before either exists.
  std::optional<QUuid> sessionId() const;
  // The display the session shows now, else the one the page was made for.
  std::optional<int> currentDisplay() const;

  // Closes, once, an attached session whose page never started.
  void releaseUnopenedSession();
  // Takes the session down (closing it in the core unless it moves to another
  // window); the tab's removal runs it before the page itself goes. Once only.
  void dispose();
  // Before the session is handed to another window: the keyboard is let go for good.
  void releaseMacOSInputForTabTransfer();

  // ---- window events
  void onWindowFocus();
  void onWindowBlur();
  void onWindowMinimize();
  void onWindowMaximize();
  void onWindowRestore();
  void onWindowResize();
  void onWindowMove();
  void onWindowEnterFullScreen();
  void onWindowLeaveFullScreen();
  void onTabStateChanged();

  // Asks the keyboard grab again whether the view holds the keyboard.
  void syncKeyboardGrab(bool reassert = false, bool allowInactiveLifecycle = false);

  // ---- the live state (Parts of the page read and set these)
  QProperty<bool> middleBlocked{false};
  QProperty<bool> recovering{false};
  QProperty<QString> recoveryMessage;
  bool isSelectedTab() const;
  models::InputModel* input() const { return m_input; }
  common::RawKeyFocusScope* keyFocusScope() const;
  widgets::RemoteImageView* view() const;
  // None while relative mouse mode hides it.
  widgets::RemoteToolbar* toolbar() const;
  // None before the start.
  widgets::KeyboardGrab* keyboardGrab() const;
  widgets::GlimmersteadClipboardStatus* clipboardBanner() const;
  // None outside the technician app.
  GlimmersteadFileDropTarget* fileDropTarget() const;
  // Pending recentring of the locked pointer.
  bool pointerLockCenterPending() const { return m_pointerLockCenterTimer.active(); }
  // The bar of a mobile peer's buttons, while it is shown.
  QWidget* mobileActions() const { return m_mobileActions; }
  // Whether the page shows its "Connecting..." dialog now.
  bool connectingShown() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildBody();
  void startRecovery();
  void updateDropTarget();
  void layoutLayers();
  void onFirstFrame();
  void onPeerInfo();
  void updateMobileActions();
  void showConnecting();
  void enterView(QPointF position);
  void leaveView(QPointF position);
  void pointerDown(QPointF position);
  void updateToolbar();
  void registerToolbarShortcuts();
  // The chat window of the session: shown under the toolbar's chat button.
  void toggleChat(bool atChatButton);
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer();
  void releaseMacOSRemoteInput();
  QCoro::Task<void> normalizeWaylandKeyboardModeIfNeeded();
  bool relativeMouseMode() const;

  WindowContext& m_ctx;
  const QString m_id;
  std::unique_ptr<models::ToolbarState> m_toolbarState;
  RemotePageOptions m_options;
  QPointer<DesktopTabController> m_tabController;
  bool m_unopenedReleased = false;

  std::shared_ptr<models::FFI> m_ffi;
  models::SessionPicture* m_picture = nullptr;
  models::InputModel* m_input = nullptr;
  widgets::SessionDialogs* m_dialogs = nullptr;
  QPointer<QWidget> m_window;
  // Held as a widget: the event filter compares it while it is being destroyed,
  // when it is no longer a key focus scope.
  QPointer<QWidget> m_scope;
  QPointer<common::RawPointerMouseRegion> m_region;
  QPointer<widgets::RemoteImageView> m_view;
  QPointer<widgets::RemoteToolbar> m_toolbar;
  QPointer<widgets::KeyboardGrab> m_grab;
  QPointer<widgets::GlimmersteadClipboardStatus> m_banner;
  QPointer<widgets::QualityMonitor> m_quality;
  QPointer<QWidget> m_mobileActions;
  QPointer<QWidget> m_recoveryOverlay;
  std::unique_ptr<RemotePageRecovery> m_recovery;
  // Technician app: files dropped on the session view go to the remote Desktop.
  QPointer<GlimmersteadFileDropTarget> m_dropTarget;
  // Goes before `middleBlocked`, which it follows.
  std::unique_ptr<models::BlockableOverlayState> m_overlayState;
  QString m_wakelockKey;
  QString m_connectingTag;
  models::Timer m_pointerLockCenterTimer;
  std::vector<QPropertyNotifier> m_notifiers;
  QMetaObject::Connection m_tabStateConnection;
  bool m_waylandKeyboardModeNormalized = false;
  bool m_normalizingWaylandKeyboardMode = false;
  bool m_wasMinimized = false;
  bool m_wasFullScreen = false;
  bool m_toolbarUpdateQueued = false;
  models::CallScope m_callScope{m_ctx};
};

// Finds the page of a tab, or none.
RemotePage* remotePageOf(QWidget* page);

}  // namespace app::desktop
