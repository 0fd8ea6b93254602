/*
 * Runs the page of one remote session, from its first show to the closing of the session. The
 * first show creates the session, its models and the nested input and picture widgets, and then
 * starts the connection; the arrival of the peer's information and the first frame bring in the
 * toolbar, shortcuts and mobile actions. Window, tab and pointer events are passed to the keyboard
 * grab, the wakelock and the input model. m_ffi marks the page as running, and much of the code
 * tests it first. Disposal detaches the page from the session, deletes the views and leaves the
 * closing to a task of the window.
 */
#include "features/remote_desktop/view/remote_page.h"

#include <window_port/window_port.h>

#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/consts.h"
#include "core/option_helpers.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/first_image_step.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/overlay_positions.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/chat_window.h"
#include "features/remote_desktop/view/clipboard_banner.h"
#include "features/remote_desktop/view/draggable.h"
#include "features/remote_desktop/view/gesture_region.h"
#include "features/remote_desktop/view/glimmerstead_file_drop.h"
#include "features/remote_desktop/view/keyboard_grab.h"
#include "features/remote_desktop/view/keyboard_menu.h"
#include "features/remote_desktop/view/mobile_actions.h"
#include "features/remote_desktop/view/quality_monitor.h"
#include "features/remote_desktop/view/recovery_overlay.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_input.h"
#include "features/remote_desktop/view/remote_page_recovery.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "features/remote_desktop/view/session_shortcut_actions.h"
#include "features/remote_desktop/view/toolbar_controls.h"
#include "features/remote_desktop/view/wayland_keyboard_prompt.h"
#include "features/remote_desktop/view/window_session_dialogs.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "session/account_sign_in.h"
#include "session/chat_model.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/wakelock.h"
#include "session/window_positions.h"

namespace app::desktop {

namespace {

using models::FFI;

}  // namespace

// Created on first use and kept in the window's container, so a mark set through one call is the
// one dispose() reads through another.
CloseSessionOnDispose& CloseSessionOnDispose::of(WindowContext& ctx) {
  if (auto* found = ctx.container().find<CloseSessionOnDispose>()) return *found;
  return ctx.container().put(std::make_shared<CloseSessionOnDispose>());
}

// Gives null for a widget that is not a RemotePage, and for null.
RemotePage* remotePageOf(QWidget* page) {
  return qobject_cast<RemotePage*>(page);
}

// No session is made here; that waits for start() on the first show. A page that is never shown
// therefore has no m_ffi, and releaseUnopenedSession() covers what it was given.
RemotePage::RemotePage(WindowContext& ctx, QString id, std::unique_ptr<models::ToolbarState> toolbarState,
                       RemotePageOptions options, DesktopTabController* tabController, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_id(std::move(id)),
      m_toolbarState(std::move(toolbarState)),
      m_options(std::move(options)),
      m_tabController(tabController),
      m_wakelockKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  // The style sheet below finds its widgets by object name, so the names given in buildBody() must
  // match these selectors.
  setObjectName(QStringLiteral("remotePage"));
  // The session stands on black, around a picture smaller than the view too.
  setStyleSheet(
      QStringLiteral("QWidget#remotePage, QWidget#rawkeyFocusNode, QWidget#remoteTouchRegion,"
                     " QWidget#remoteImageRegion, QWidget#remoteImage { background: black; }"));
  // A QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // These states must be registered before buildBody() looks them up to bind the view to them.
  models::initSharedStates(ctx.container(), m_id);
}

models::FFI* RemotePage::session() const {
  return m_ffi.get();
}

common::OverlayDialogManager* RemotePage::sessionDialogs() const {
  return m_dialogs ? &m_dialogs->manager() : nullptr;
}

// The id given in the options comes first, so an attached session has an answer even before
// start().
std::optional<QUuid> RemotePage::sessionId() const {
  if (m_options.sessionId) return m_options.sessionId;
  if (m_ffi) return m_ffi->sessionId;
  return std::nullopt;
}

// Until the session exists, the answer is the display asked for in the options, which may be none.
std::optional<int> RemotePage::currentDisplay() const {
  if (m_ffi && m_ffi->ffiModel) return m_ffi->ffiModel->peerInfo->currentDisplay;
  return m_options.display;
}

// The cast holds because buildBody() stores a RawKeyFocusScope here and nothing else sets it.
// Before that it gives null.
common::RawKeyFocusScope* RemotePage::keyFocusScope() const {
  return static_cast<common::RawKeyFocusScope*>(m_scope.data());
}

widgets::RemoteImageView* RemotePage::view() const {
  return m_view;
}

widgets::RemoteToolbar* RemotePage::toolbar() const {
  return m_toolbar;
}

widgets::KeyboardGrab* RemotePage::keyboardGrab() const {
  return m_grab;
}

widgets::GlimmersteadClipboardStatus* RemotePage::clipboardBanner() const {
  return m_banner;
}

bool RemotePage::relativeMouseMode() const {
  return m_input && m_input->relativeMouseMode.value();
}

// Tabs are compared by key, since their places change. A selected index outside the list means no
// tab is selected, and a page without a tab controller counts as selected.
bool RemotePage::isSelectedTab() const {
  DesktopTabController* controller = m_tabController;
  if (!controller) return true;
  const int selected = controller->selected();
  return selected >= 0 && selected < controller->length() && controller->tabs()[selected]->key == m_id;
}

void RemotePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutLayers();
}

// The last widget raised ends on top, so the recovery overlay covers the banner and the quality
// monitor. The monitor is sized before it is moved because its place depends on its width: 200
// wide in a page of 1000, it goes to x = 790. Resizes can come before start(), hence the null
// tests.
void RemotePage::layoutLayers() {
  if (m_quality) {
    m_quality->adjustSize();
    m_quality->move(width() - m_quality->width() - 10, 10);
    m_quality->raise();
  }
  if (m_banner) m_banner->raise();
  if (m_recoveryOverlay) {
    m_recoveryOverlay->setGeometry(rect());
    m_recoveryOverlay->raise();
  }
}

// Shows come again, for instance after a tab change; start() returns at once while a session
// exists.
void RemotePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  start();
}

// ---- start -----------------------------------------------------------------------

void RemotePage::start() {
  if (m_ffi) return;
  WindowContext& ctx = m_ctx;
  m_ffi = std::make_shared<FFI>(ctx, m_options.sessionId);
  FFI& ffi = *m_ffi;
  m_picture = &models::installSessionPicture(ffi);
  m_input = &models::installSessionInput(ffi);
  // Goes before buildBody(), which makes the file drop target only if m_recovery exists.
  startRecovery();
  buildBody();
  auto dialogs = std::make_unique<widgets::WindowSessionDialogs>(ffi, m_view);
  // The plain pointer is taken before the object moves into the session. The dialogs are made
  // after buildBody() because they need m_view.
  m_dialogs = dialogs.get();
  ffi.setUi(std::move(dialogs));
  m_quality = new widgets::QualityMonitor(*ffi.qualityMonitorModel, this);
  connect(ffi.qualityMonitorModel.get(), &models::QualityMonitorModel::changed, this,
          [this] { layoutLayers(); });
  layoutLayers();
  m_overlayState = std::make_unique<models::BlockableOverlayState>(&middleBlocked);
  m_overlayState->insertChatWindow = [this](models::ChatModel& chat, QPointF pos) -> QWidget* {
    return widgets::makeDraggableChatWindow(m_ctx, chat, pos, this);
  };
  m_overlayState->applyFfi(ffi);

  if (DesktopTabController* controller = m_tabController) {
    m_tabStateConnection =
        connect(controller, &DesktopTabController::changed, this, [this] { onTabStateChanged(); });
  }
  // Registered under the peer's id, where closeSessionAfterPage() later looks to see whether the
  // entry is still this session's.
  ctx.container().put(m_ffi, m_id);

  models::FfiModel& model = *ffi.ffiModel;
  model.quickSupport = m_options.quickSupport;
  if (m_options.quickSupport && m_options.onQuickSupportMonitors) {
    model.onOpenQuickSupportMonitors = m_callScope.callback([this] {
      // Runs on a later turn, after the model's own call has returned. The session may have closed
      // in between, so it is tested again, and the timer is dropped with the page.
      QTimer::singleShot(0, this, [this] {
        if (m_ffi && !m_ffi->closed && m_options.onQuickSupportMonitors)
          m_options.onQuickSupportMonitors(*m_ffi);
      });
    });
  }
  // Added before ffi.start(), so that the first image cannot come before there is anything to
  // receive it.
  m_picture->image().callbacksOnFirstImage.push_back(
      m_callScope.callback([this](const QString&) { onFirstFrame(); }));

  models::StartOptions start;
  start.forceRelay = m_options.forceRelay;
  start.isSharedPassword = m_options.isSharedPassword;
  start.password = m_options.password;
  start.switchUuid = m_options.switchUuid;
  start.tabWindowId = m_options.tabWindowId;
  start.nativePeerId = m_options.nativePeerId;
  start.attachedSession = m_options.attachedSession;
  start.initialPeerData = m_options.initialPeerData;
  start.display = m_options.display;
  start.displays = m_options.displays;
  ffi.start(m_id, std::move(start));

  // After the next frame, in this order: the connecting notice, the cursor
  // options, the selection of this session.
  QTimer::singleShot(0, this, [this] { showConnecting(); });
  // The key is a fresh UUID made in the constructor, so two pages of the same peer hold the
  // wakelock under different keys.
  common::WakelockManager::of(ctx).enable(m_wakelockKey);
  model.updateEventListener(ffi.sessionId, m_id);
  m_callScope.start([&] { return ffi.qualityMonitorModel->checkShowQualityMonitor(ffi.sessionId); },
                    "Remote Page", "checkShowQualityMonitor");
  m_dialogs->manager().loadMobileActionsOverlayVisible();
  // A QPropertyNotifier unregisters when it is destroyed. Keeping it in m_notifiers is what keeps
  // the callback alive, and clearing that list in dispose() is what ends it.
  m_notifiers.push_back(
      m_dialogs->manager().mobileActionsVisible.addNotifier([this] { updateMobileActions(); }));
  QTimer::singleShot(0, this, [this] {
    if (!m_ffi || m_ffi->closed) return;
    try {
      const QUuid sid = m_ffi->sessionId;
      models::ShowRemoteCursorState::trySet(
          m_ctx.container(), m_id, m_ctx.bind().sessionGetToggleOptionSync(sid, "show-remote-cursor"));
      if (auto* zoom = models::PeerBoolOption::find(m_ctx.container(), m_id))
        zoom->setValue(m_ctx.bind().sessionGetToggleOptionSync(sid, "zoom-cursor"));
    } catch (const std::exception& e) {
      qCDebug(lcRemoteDesktop).noquote() << "[Remote Page] Failed to read the cursor options:" << e.what();
    }
  });
  // Read now rather than in the constructor, when the page need not have been placed in its window
  // yet.
  m_window = window();
  if (m_window) {
    m_window->installEventFilter(this);
    // A window already active sends no activation of its own.
    if (m_window->isActiveWindow()) ctx.stateGlobal().isFocused = true;
  }
  QTimer::singleShot(0, this, [this] {
    DesktopTabController* controller = m_tabController;
    if (controller && controller->onSelected) controller->onSelected(m_id);
  });
  // Lets the model stop the page's pending recentring. dispose() takes the hook back, since it
  // calls into the page.
  m_input->cancelPointerLockCenterDebounce =
      m_callScope.callback([this] { cancelPointerLockCenterDebounceTimer(); });
  // A notifier reports changes, not the present value, so isSet is also tested just below in case
  // it was already true. onPeerInfo() can run more than once; the functions it calls guard against
  // repeated work.
  m_notifiers.push_back(model.peerInfo->isSet.addNotifier(m_callScope.callback([this] {
    if (m_ffi && m_ffi->ffiModel->peerInfo->isSet) onPeerInfo();
  })));
  if (model.peerInfo->isSet) onPeerInfo();
  m_notifiers.push_back(middleBlocked.addNotifier(m_callScope.callback([this] { syncKeyboardGrab(); })));
  models::FirstImagePage firstImage;
  firstImage.middleBlocked = &middleBlocked;
  firstImage.recovering = [this] { return recovering.value(); };
  // Notifiers can be moved but not copied, so they are moved out of the returned list into the
  // page's own.
  for (QPropertyNotifier& n : models::followFirstImage(ffi, m_callScope, std::move(firstImage)))
    m_notifiers.push_back(std::move(n));
  // Relative mouse mode hides the toolbar; it comes back when the mode ends.
  m_notifiers.push_back(
      m_input->relativeMouseMode.addNotifier(m_callScope.callback([this] { updateToolbar(); })));
}

// Nests the widgets from the inside out: the picture view, the pointer region, the touch region
// and the key scope. Pointer events are caught next to the picture, and keys at the outermost
// widget. The functions given to the view hold plain pointers to the session's models, which is
// why dispose() deletes the views while the session is still alive.
void RemotePage::buildBody() {
  FFI& ffi = *m_ffi;
  models::FfiModel* model = ffi.ffiModel.get();
  widgets::RemoteImagePeer peer;
  peer.platform = [model] { return model->peerInfo->platform; };
  peer.currentDisplay = [model] { return model->peerInfo->currentDisplay; };
  auto* view =
      new widgets::RemoteImageView(m_picture->image(), m_picture->canvas(), m_picture->cursor(), peer);
  view->setObjectName(QStringLiteral("remoteImage"));
  view->setTextures(&m_picture->textures());
  // Relative mouse mode needs the size of the image to centre the locked pointer.
  view->installEventFilter(this);
  m_view = view;
  models::DependencyContainer& c = m_ctx.container();
  // Bound rather than copied, so later changes of the shared state reach the view. Where a state
  // is not registered, the view keeps its own default.
  if (auto* show = models::ShowRemoteCursorState::find(c, m_id))
    view->showRemoteCursor.setBinding([show] { return show->value(); });
  if (auto* moved = models::RemoteCursorMovedState::find(c, m_id))
    view->remoteCursorMoved.setBinding([moved] { return moved->value(); });
  if (auto* keyboard = models::KeyboardEnabledState::find(c, m_id))
    view->keyboardEnabled.setBinding([keyboard] { return keyboard->value(); });
  if (auto* zoom = models::PeerBoolOption::find(c, m_id))
    view->zoomCursor.setBinding([zoom] { return zoom->value(); });
  models::InputModel* input = m_input;
  view->relativeMouseMode.setBinding([input] { return input->relativeMouseMode.value(); });
  input->viewOrigin = [view] { return QPointF(view->mapTo(view->window(), QPoint(0, 0))); };

  common::RawPointerMouseRegion::Callbacks callbacks;
  callbacks.onEnter = [this](QPointF p) { enterView(p); };
  callbacks.onExit = [this](QPointF p) { leaveView(p); };
  callbacks.onPointerDown = [this](QPointF p) { pointerDown(p); };
  auto* region = new common::RawPointerMouseRegion(*input, view, std::move(callbacks));
  region->setObjectName(QStringLiteral("remoteImageRegion"));
  m_region = region;
  auto* touch = new widgets::RawTouchGestureDetectorRegion(ffi, region);
  touch->setObjectName(QStringLiteral("remoteTouchRegion"));
  auto* scope = new common::RawKeyFocusScope(m_ctx, *input, touch, m_callScope.callback([this](bool focused) {
    if (m_grab) m_grab->onFocusChange(focused);
  }));
  scope->setObjectName(QStringLiteral("rawkeyFocusNode"));
  // The system's own key combinations go to the peer while the pointer is over the session.
  scope->installEventFilter(this);
  for (QWidget* w : {static_cast<QWidget*>(scope), static_cast<QWidget*>(touch),
                     static_cast<QWidget*>(region), static_cast<QWidget*>(view)})
    w->setAttribute(Qt::WA_StyledBackground);
  m_scope = scope;

  // The grab gets functions instead of values, so it reads the page's state at the moment it
  // decides. A page that is recovering, or has no open session, counts as blocked.
  widgets::KeyboardGrab::Page rules;
  rules.isSelectedTab = [this] { return isSelectedTab(); };
  rules.blocked = [this] { return recovering.value() || !m_ffi || m_ffi->closed; };
  rules.overlayBlocked = [this] { return middleBlocked.value(); };
  rules.enterOrLeave = [input](bool grab, bool inside) { input->enterOrLeave(grab, inside); };
  rules.relativeMouseMode = [this] { return relativeMouseMode(); };
  rules.relativeWindowFocus = [input] { input->onWindowFocus(); };
  auto* grab = new widgets::KeyboardGrab(m_ctx, scope, std::move(rules), this);
  m_grab = grab;
  view->cursorOverImage.setBinding([grab] { return grab->pointerInView.value(); });

  widgets::makeMiddleBlock(middleBlocked, view);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(scope);
  m_banner = widgets::makeSessionClipboardBanner(m_ctx, ffi, this);
  auto* overlay = new widgets::GlimmersteadRecoveryOverlay(m_ctx, this, [this] {
    if (m_recovery) m_recovery->disposeRecovery();
    common::closeConnection(m_ctx, m_id);
  });
  overlay->recovering.setBinding([this] { return recovering.value(); });
  overlay->message.setBinding([this] { return recoveryMessage.value(); });
  m_recoveryOverlay = overlay;
  // Drops depend on recovery being present. The target follows both recovering and isSet through
  // updateDropTarget(), and one direct call sets its first state, because notifiers report only
  // later changes.
  if (m_recovery) {
    m_dropTarget = new GlimmersteadFileDropTarget(m_ctx, m_id, scope, mainWindowCall(m_ctx));
    m_notifiers.push_back(recovering.addNotifier(m_callScope.callback([this] { updateDropTarget(); })));
    m_notifiers.push_back(
        ffi.ffiModel->peerInfo->isSet.addNotifier(m_callScope.callback([this] { updateDropTarget(); })));
    updateDropTarget();
  }
  layoutLayers();
}

GlimmersteadFileDropTarget* RemotePage::fileDropTarget() const {
  return m_dropTarget;
}

// Drops are taken only while the session is connected and not recovering.
void RemotePage::updateDropTarget() {
  if (!m_dropTarget) return;
  m_dropTarget->setActive(m_ffi && !m_ffi->closed && m_ffi->ffiModel->peerInfo->isSet && !recovering.value());
}

// Gives recovery its ways back into the page. It runs before the widgets exist, so a hook may find
// no grab yet, which syncKeyboardGrab() allows for. create() may return nothing; code that uses
// m_recovery tests it. Without a native peer id, the page's own id is used.
void RemotePage::startRecovery() {
  RecoveryPageHooks hooks;
  hooks.setInputPaused = m_callScope.callback([this](bool paused) {
    if (m_input) m_input->setRecoveryPaused(paused);
  });
  hooks.unblockMiddle = m_callScope.callback([this] { middleBlocked = false; });
  hooks.reassertKeyboardGrab = m_callScope.callback([this] { syncKeyboardGrab(true); });
  // Closes tabs only for a quick support session that has a tab controller; otherwise the hook
  // does nothing.
  hooks.customerClosed = m_callScope.callback([this] {
    if (m_options.quickSupport && m_tabController)
      closeEndedQuickSupportTabs(*m_tabController, m_options.nativePeerId.value_or(m_id));
  });
  m_recovery =
      RemotePageRecovery::create(m_ctx, m_ffi, m_id, m_options.nativePeerId.value_or(m_id),
                                 m_options.quickSupport, recovering, recoveryMessage, std::move(hooks));
}

// ---- first frame, connecting notice, Wayland keyboard ------------------------------

void RemotePage::onPeerInfo() {
  updateToolbar();
  m_callScope.start([this] { return normalizeWaylandKeyboardModeIfNeeded(); }, "Remote Page",
                    "Wayland keyboard");
}

void RemotePage::updateToolbar() {
  // On a later turn: the toolbar's own menu may be what switched the mode.
  if (m_toolbarUpdateQueued) return;
  // Several requests in one turn become one update. The queued function reads the state when it
  // runs, so it is the latest state that counts: relative mode switched on and off again within a
  // turn leaves the toolbar standing.
  m_toolbarUpdateQueued = true;
  QTimer::singleShot(0, this, [this] {
    m_toolbarUpdateQueued = false;
    if (!m_ffi || m_ffi->closed || !m_view) return;
    const bool wanted = m_ffi->ffiModel->peerInfo->isSet && !relativeMouseMode();
    if (!wanted) {
      delete m_toolbar;
      return;
    }
    // It places itself from the peer's stored docking place.
    if (!m_toolbar) {
      m_toolbar = new widgets::RemoteToolbar(*m_ffi, *m_toolbarState, m_id, m_dialogs->manager(), m_view);
      m_toolbar->toggleChat = m_callScope.callback([this] { toggleChat(true); });
      if (m_recovery)
        m_toolbar->requestFileTransfer = m_callScope.callback([this](QString peer) {
          // The request may outlast the page, so the page goes along as a QPointer that turns null
          // when it is gone.
          m_callScope.start(
              [this, peer, view = QPointer<QWidget>(this), call = mainWindowCall(m_ctx)] {
                return glimmersteadRequestFileTransfer(m_ctx, view, peer, call);
              },
              "Remote Page", "requesting File Transfer");
        });
      if (auto* login = m_ffi->context().container().find<models::LoginDialogHook>())
        m_toolbar->loginDialog = login->open;
    }
  });
}

// The chat key is switched before the overlay is toggled, so the chat opens on this session. With
// a visible chat button the place is 12 pixels below the button's top-left in the window: a button
// at (300, 8) gives (300, 20). From a shortcut, or with the button hidden, no place is given.
void RemotePage::toggleChat(bool atChatButton) {
  if (!m_ffi) return;
  std::optional<QPointF> at;
  QWidget* button = atChatButton && m_toolbar ? m_toolbar->findChild<QWidget*>("toolbar_chat") : nullptr;
  if (button && button->isVisible()) at = QPointF(button->mapTo(window(), QPoint(0, 0))) + QPointF(0, 12);
  models::ChatModel& chat = *m_ffi->chatModel;
  chat.changeCurrentKey({m_id, models::clientModeID});
  chat.toggleChatOverlay(at);
}

// The shortcuts must work with or without a toolbar, so both ways lead to a registration.
void RemotePage::registerToolbarShortcuts() {
  if (m_toolbar) {
    m_toolbar->registerShortcuts();
    return;
  }
  // Hidden in relative mouse mode: the same bindings, for the page.
  widgets::ToolbarHost host;
  host.page = m_view.data();
  host.dialogs = &m_dialogs->manager();
  widgets::registerToolbarShortcuts(host, m_id, *m_ffi);
}

// Runs a turn after start(), when the notice may no longer be wanted. Peer information alone does
// not end the wait: the notice is skipped once the first image has come as well, or if the session
// has closed or is recovering.
void RemotePage::showConnecting() {
  if (!m_ffi || m_ffi->closed || recovering) return;
  models::FfiModel& model = *m_ffi->ffiModel;
  if (model.peerInfo->isSet && !model.waitingForFirstImage()) return;
  m_connectingTag =
      m_dialogs->manager().showLoading(common::translate(m_ctx, QStringLiteral("Connecting...")),
                                       m_callScope.callback([this] { common::closeConnection(m_ctx); }));
}

// The tag stays set after the notice is gone, so the dialog manager is asked whether it still
// exists.
bool RemotePage::connectingShown() const {
  return m_dialogs && !m_connectingTag.isEmpty() && m_dialogs->manager().existing(m_connectingTag);
}

void RemotePage::onFirstFrame() {
  if (!m_ffi) return;
  FFI& ffi = *m_ffi;
  m_picture->canvas().activateLocalCursor();
  m_callScope.start(
      [&] {
        return widgets::showKBLayoutTypeChooserIfNeeded(ffi.ffiModel->peerInfo->platform,
                                                        m_dialogs->manager());
      },
      "Remote Page", "the keyboard layout type");
  // A failed read is logged and the rest of the first-frame work goes on, shortcuts and keyboard
  // grab included.
  try {
    ffi.recordingModel->updateStatus(m_ctx.bind().sessionGetIsRecording(ffi.sessionId));
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "[Remote Page] Failed to read the recording state:" << e.what();
  }
  models::SessionShortcutHosts hosts;
  DesktopTabController* controller = m_tabController;
  hosts.tabController = controller;
  hosts.toolbarState = m_toolbarState.get();
  hosts.toggleChat = m_callScope.callback([this] { toggleChat(false); });
  // Asked by the session's shortcuts, which may outlive this page.
  hosts.voiceCallActive = [session = std::weak_ptr<FFI>(m_ffi)] {
    const auto f = session.lock();
    if (!f) return false;
    const models::VoiceCallStatus status = f->chatModel->voiceCallStatus().value();
    return status == models::VoiceCallStatus::connected ||
           status == models::VoiceCallStatus::waitingForResponse;
  };
  models::registerSessionShortcutActions(ffi, hosts);
  registerToolbarShortcuts();
  // The login dialogs had the keyboard; the view takes it back when it may.
  syncKeyboardGrab(true);
  // The bar also depends on the first image, while the notifier set in start() follows its
  // visibility alone, so it is checked again here.
  updateMobileActions();
}

// Brings the bar in line with its conditions and can be called at any time: it removes the bar
// when one of them fails, and keeps an existing bar as it is when they hold.
void RemotePage::updateMobileActions() {
  const bool show = m_ffi && !m_ffi->closed && m_ffi->ffiModel->isPeerAndroid() &&
                    m_ffi->ffiModel->peerInfo->isSet && !m_ffi->ffiModel->waitingForFirstImage() &&
                    m_dialogs && m_dialogs->manager().mobileActionsVisible;
  if (!show) {
    delete m_mobileActions;
    return;
  }
  if (m_mobileActions) return;
  widgets::MobileActions actions;
  // The buttons hold the input model weakly, so a press after the model is gone does nothing.
  QPointer<models::InputModel> input(m_input);
  actions.back = [input] {
    if (input) input->onMobileBack();
  };
  actions.home = [input] {
    if (input) input->onMobileHome();
  };
  actions.recentApps = [input] {
    if (input) input->onMobileApps();
  };
  actions.hide = m_callScope.callback([this] {
    if (m_dialogs) m_dialogs->manager().setMobileActionsOverlayVisible(false);
  });
  // Twice the canvas scale, but at least 0.85: a canvas at 0.5 gives 1.0, and one at 0.3 would
  // give 0.6 and is raised to 0.85. It is read once, when the bar is made; later zooming does not
  // resize the bar.
  const double scale = std::max(0.85, 2 * m_picture->canvas().scale);
  m_mobileActions = widgets::makeMobileActionsOverlay(models::DraggablePositions::of(m_ctx).mobile, scale,
                                                      std::move(actions), this);
}

// Puts a Linux peer on Wayland into the "map" keyboard mode if it supports that. One flag keeps a
// second call out while this one is waiting, the other ends the matter once the mode is known to
// be set. An unsuitable peer or a failure sets only the first flag back, so the next peer
// information tries again.
QCoro::Task<void> RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
  if (m_waylandKeyboardModeNormalized || m_normalizingWaylandKeyboardMode || !m_ffi) co_return;
  m_normalizingWaylandKeyboardMode = true;
  // This copy keeps the session alive across the waits below, even if the page lets go of it
  // meanwhile.
  std::shared_ptr<FFI> ffi = m_ffi;
  try {
    const models::PeerInfo& pi = *ffi->ffiModel->peerInfo;
    if (pi.platform != QLatin1String("Linux") || !pi.isWayland()) {
      m_normalizingWaylandKeyboardMode = false;
      co_return;
    }
    generated_bridge::VelmoranImpl& bind = m_ctx.bind();
    const QString map = QStringLiteral("map");
    if (!bind.sessionIsKeyboardModeSupported(ffi->sessionId, map)) {
      m_normalizingWaylandKeyboardMode = false;
      co_return;
    }
    const std::optional<QString> mode = co_await bind.sessionGetKeyboardMode(ffi->sessionId);
    // An absent mode does not equal "map" either, so it is set as well.
    if (mode == map) {
      m_waylandKeyboardModeNormalized = true;
    } else {
      co_await bind.sessionSetKeyboardMode(ffi->sessionId, map);
      // Comes after the session's mode is set, so the input model is updated with the change
      // already made.
      co_await m_input->updateKeyboardMode();
      m_waylandKeyboardModeNormalized = true;
    }
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << "Failed to normalize Wayland keyboard mode: " + QString::fromUtf8(e.what());
  }
  m_normalizingWaylandKeyboardMode = false;
}

// ---- pointer and keyboard ----------------------------------------------------------

void RemotePage::enterView(QPointF) {
  // Edge scrolling is armed again here because leaveView() switches it off. The grab is told last,
  // once the model counts the pointer as present.
  m_picture->canvas().rearmEdgeScroll();
  m_input->updatePointerPresence(true);
  if (m_grab) m_grab->onEnterView();
}

void RemotePage::leaveView(QPointF position) {
  m_picture->canvas().disableEdgeScroll();
  // The move to the edge goes out before the pointer stops counting as present, and only while
  // keyboard control is allowed. The position is the last one seen before the pointer left.
  if (m_ffi && m_ffi->ffiModel->keyboard()) (void)m_input->tryMoveEdgeOnExit(position);
  m_input->updatePointerPresence(false);
  if (m_grab) m_grab->onLeaveView();
}

void RemotePage::pointerDown(QPointF) {
  if (!m_grab) return;
  if (m_grab->windowBlurred) {
    qCDebug(lcRemoteDesktop).noquote()
        << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
    // A press inside the view shows the window is in use, so the stale blur mark is cleared before
    // the grab handles the press.
    m_grab->windowBlurred = false;
  }
  m_grab->onPointerDown();
}

// Does nothing until buildBody() has made the grab, so callers need not check.
void RemotePage::syncKeyboardGrab(bool reassert, bool allowInactiveLifecycle) {
  if (m_grab) m_grab->sync(reassert, allowInactiveLifecycle);
}

// ---- window events ------------------------------------------------------------------

bool RemotePage::eventFilter(QObject* watched, QEvent* event) {
  // The event first: the view is compared through its own type, which it no longer has while it is
  // destroyed, and it is not resized then.
  if (event->type() == QEvent::Resize && watched == m_view && m_input) {
    // The event is only noted here; false lets the view handle its own resize.
    m_input->updateImageWidgetSize(QSizeF(static_cast<QResizeEvent*>(event)->size()));
    return false;
  }
  // Entering passes false and leaving passes true. dispose() passes true as well, because a page
  // can go while the pointer is still over it and no Leave would follow.
  if (watched == m_scope && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    try {
      m_callScope.start(
          [&] { return m_ctx.bind().hostStopSystemKeyPropagate(event->type() == QEvent::Leave); },
          "Remote Page", "host_stop_system_key_propagate");
    } catch (const std::exception& e) {
      qCDebug(lcRemoteDesktop).noquote() << "[Remote Page] host_stop_system_key_propagate:" << e.what();
    }
    return false;
  }
  if (watched != m_window) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::WindowActivate:
      onWindowFocus();
      break;
    case QEvent::WindowDeactivate:
      onWindowBlur();
      break;
    case QEvent::WindowStateChange: {
      // The event does not say what changed, so the new state is compared with the flags kept from
      // the last one. Minimizing is tested before full screen, and full screen before maximized,
      // because a window can carry several of these flags at once. A window coming back from
      // minimized goes to onWindowRestore(), even if it comes back maximized.
      const Qt::WindowStates now = m_window->windowState();
      const bool minimized = now.testFlag(Qt::WindowMinimized);
      const bool fullScreen = now.testFlag(Qt::WindowFullScreen);
      if (minimized && !m_wasMinimized) {
        onWindowMinimize();
      } else if (!minimized && m_wasMinimized) {
        onWindowRestore();
      } else if (fullScreen != m_wasFullScreen) {
        if (fullScreen)
          onWindowEnterFullScreen();
        else
          onWindowLeaveFullScreen();
      } else if (now.testFlag(Qt::WindowMaximized)) {
        onWindowMaximize();
      } else {
        onWindowRestore();
      }
      // Stored after the comparison, which needs the former values.
      m_wasMinimized = minimized;
      m_wasFullScreen = fullScreen;
      break;
    }
    case QEvent::Resize:
      onWindowResize();
      break;
    case QEvent::Move:
      onWindowMove();
      break;
    default:
      break;
  }
  // The window's events are only observed; the base filter returns false, so the window still
  // handles them.
  return QWidget::eventFilter(watched, event);
}

void RemotePage::onWindowFocus() {
  if (m_grab) m_grab->onWindowFocus();
}

void RemotePage::onWindowBlur() {
  if (m_grab) m_grab->onWindowBlur();
  if (relativeMouseMode() && m_input) m_input->onWindowBlur();
}

// No wakelock is held for a minimized window. Each way out of that state passes through
// onWindowRestore(), which takes it again.
void RemotePage::onWindowMinimize() {
  common::WakelockManager::of(m_ctx).disable(m_wakelockKey);
  if (m_grab) m_grab->onWindowMinimize();
  if (relativeMouseMode() && m_input) m_input->onWindowBlur();
}

void RemotePage::onWindowMaximize() {
  common::WakelockManager::of(m_ctx).enable(m_wakelockKey);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowRestore() {
  common::WakelockManager::of(m_ctx).enable(m_wakelockKey);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowResize() {
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowMove() {
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowEnterFullScreen() {
  // The window's shared state changes first, so the grab can read the new state when it is told.
  m_ctx.stateGlobal().setFullscreen(true, false);
  if (m_grab) m_grab->onFullScreenChanged();
}

void RemotePage::onWindowLeaveFullScreen() {
  m_ctx.stateGlobal().setFullscreen(false, false);
  if (m_grab) m_grab->onFullScreenChanged();
}

// Runs on any change of the tab controller, not just a new selection, so the grab may be told the
// same answer twice.
void RemotePage::onTabStateChanged() {
  if (m_grab) m_grab->onTabSelected(isSelectedTab());
}

// Moves and resizes come in bursts, and each restarts the 100 ms wait. Events at 0, 40 and 80 ms
// lead to a single update at about 180 ms. The mode is tested again then, as it may have ended
// during the wait.
void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!relativeMouseMode()) return;
  m_pointerLockCenterTimer.cancel();
  m_pointerLockCenterTimer = m_callScope.singleShot(std::chrono::milliseconds(100), [this] {
    if (relativeMouseMode()) m_input->updatePointerLockCenter();
  });
}

void RemotePage::cancelPointerLockCenterDebounceTimer() {
  m_pointerLockCenterTimer.cancel();
  m_pointerLockCenterTimer = {};
}

void RemotePage::releaseMacOSRemoteInput() {
  if (m_grab) m_grab->release();
}

void RemotePage::releaseMacOSInputForTabTransfer() {
  releaseMacOSRemoteInput();
}

// Closes an attached session whose page was never started: with no m_ffi, dispose() returns at
// once and would leave it open. It acts once, and not at all after start(). The shared states
// registered by the constructor are removed here for the same reason.
void RemotePage::releaseUnopenedSession() {
  if (!m_options.attachedSession || !m_options.sessionId || m_ffi || m_unopenedReleased) return;
  m_unopenedReleased = true;
  // The window's: the page may be going.
  m_ctx.scope().start([this] { return m_ctx.bind().sessionClose(*m_options.sessionId); }, "Remote Page",
                      "session_close");
  models::removeSharedStates(m_ctx.container(), m_id);
}

// ---- removal ------------------------------------------------------------------------

RemotePage::~RemotePage() {
  dispose();
}

// Without a session there is nothing to take apart, so a page that never started, or was already
// disposed, returns at once. The order matters: first the ways from the session back into the page
// are cut, then the widgets are deleted, and last the session is handed on. The local pointer
// keeps the session alive until that point.
void RemotePage::dispose() {
  if (!m_ffi) return;
  std::shared_ptr<FFI> ffi = m_ffi;
  WindowContext& ctx = m_ctx;
  models::FfiModel& model = *ffi->ffiModel;
  if (m_recovery) m_recovery->dispose();
  // These handlers call into the page or its recovery, so they go before anything they could
  // reach.
  model.recoveryEventHandler = nullptr;
  model.recoveryDisconnectHandler = nullptr;
  model.onOpenQuickSupportMonitors = nullptr;
  QMap<QString, bool>& marks = CloseSessionOnDispose::of(ctx).map;
  // take() removes the mark as it reads it, so it counts for one disposal. A mark of false leaves
  // the session open; without a mark, the session is closed.
  const bool closeSession = marks.contains(m_id) ? marks.take(m_id) : true;
  if (closeSession) releaseMacOSRemoteInput();
  disconnect(m_tabStateConnection);
  qCDebug(lcRemoteDesktop).noquote() << "REMOTE PAGE dispose session " +
                                            ffi->sessionId.toString(QUuid::WithoutBraces) + " " + m_id;
  try {
    // Started in the window's scope, not the page's, because the page is going.
    ctx.scope().start([&] { return ctx.bind().hostStopSystemKeyPropagate(true); }, "Remote Page",
                      "host_stop_system_key_propagate");
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "[Remote Page] host_stop_system_key_propagate:" << e.what();
  }
  cancelPointerLockCenterDebounceTimer();
  // Must come before the mobile actions are hidden below: that changes mobileActionsVisible, and
  // its notifier would call updateMobileActions() on a page being taken apart.
  m_notifiers.clear();
  if (m_input) m_input->cancelPointerLockCenterDebounce = nullptr;
  if (m_window) m_window->removeEventFilter(this);
  common::OverlayDialogManager& dialogs = m_dialogs->manager();
  if (m_mobileActions) {
    delete m_mobileActions;
    dialogs.setMobileActionsOverlayVisible(false);
  }
  m_picture->image().disposeImage();
  m_picture->cursor().disposeImages();
  // A moved session keeps the consent it was given.
  if (closeSession)
    widgets::clearWaylandKeyboardPromptSuppressedForConnection(ctx,
                                                               ffi->sessionId.toString(QUuid::WithoutBraces));
  // The views go before the session whose models they show.
  delete m_toolbar;
  delete m_banner;
  // The scope is the outermost of the nested widgets, so the picture goes with it. The grab is
  // deleted after it, because the scope's focus callback calls the grab.
  delete m_scope;
  delete m_grab;
  m_ffi.reset();
  // The page's own pointer is already empty, so the task now receives the session and with it the
  // duty to close it.
  closeSessionAfterPage(ctx, std::move(ffi), m_id, m_wakelockKey, closeSession, "Remote Page");
}

void closeSessionAfterPage(WindowContext& ctx, std::shared_ptr<FFI> ffi, const QString& id,
                           const QString& wakelockKey, bool closeSession, const char* component) {
  // The window's: the page is going, the session closes after it.
  ctx.scope().start(
      [&] {
        // The coroutine captures nothing and takes what it needs as parameters, which are stored
        // in its frame; captures would be lost with the lambda once it is suspended. The id and
        // the wakelock key are taken by value because they are members of the page. The context
        // remains a reference, so it needs the check after the wait.
        return [](WindowContext& ctx, std::shared_ptr<FFI> ffi, QString id, QString wakelockKey,
                  bool closeSession) -> QCoro::Task<void> {
          // The window may go while the core closes the session.
          QPointer<QObject> window(ctx.globalFFI());
          // Tells a window that had no global session to watch from one that went away during the
          // wait. Without it, the first case would skip the clean-up below.
          const bool tracked = window != nullptr;
          co_await ffi->close(closeSession);
          if (tracked && !window) co_return;
          ffi->dialogManager().dismissAll();
          // Released before the test that follows, because the key belongs to this page alone,
          // whoever holds the peer's id by now.
          common::WakelockManager::of(ctx).disable(wakelockKey);
          // A new tab of the same peer may have registered its own container meanwhile.
          if (ctx.container().find<FFI>(id) != ffi.get()) co_return;
          // Reached only while the entry is still this session's, so the states of a newer page
          // for the same peer are left in place.
          ctx.container().remove<FFI>(id);
          models::removeSharedStates(ctx.container(), id);
        }(ctx, std::move(ffi), id, wakelockKey, closeSession);
      },
      component, "closing the session");
}

}  // namespace app::desktop
