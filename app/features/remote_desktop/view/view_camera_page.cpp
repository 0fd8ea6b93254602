/*
 * Runs the tab page of one camera session, from construction to teardown. The constructor goes
 * straight into the start-up step, which creates the session, builds the nested widgets around the
 * image view, attaches dialogs and observers, and only then starts the connection. From there two
 * observed values, peer info set and waiting for the first image, drive the toolbar, the display
 * shown and the overlay state. Pointer events on the view pass through two event filters, one for
 * hover and image entry, one for size and system keys. Teardown empties the session pointer first,
 * which is what the deferred callbacks test before they act.
 */
#include "features/remote_desktop/view/view_camera_page.h"

#include <QEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/clock.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/desktop_render_texture.h"
#include "features/remote_desktop/model/first_image_step.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/session_menus.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/chat_window.h"
#include "features/remote_desktop/view/gesture_region.h"
#include "features/remote_desktop/view/quality_monitor.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/window_session_dialogs.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "session/chat_model.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/wakelock.h"

namespace app::desktop {

namespace {

using models::FFI;

// The pointer region of the camera's image: a hover moves the session's
// canvas and local cursor (nothing reaches the computer in a camera session);
// presses, releases and the wheel are not acted on.
class CameraRawPointerMouseRegion : public QWidget {
 public:
  // The child fills the region through a layout without margins, so the child receives the pointer
  // events and the region has to filter them there. Mouse tracking is switched on because Qt
  // otherwise reports moves only while a button is held.
  CameraRawPointerMouseRegion(models::InputModel& input, QWidget* child, std::function<void()> onEnter,
                              std::function<void()> onExit)
      : m_input(&input), m_onEnter(std::move(onEnter)), m_onExit(std::move(onExit)) {
    setObjectName(QStringLiteral("cameraImageRegion"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    child->setMouseTracking(true);
    child->installEventFilter(this);
    setMouseTracking(true);
  }

 protected:
  // Returning false lets the event go on to the page's own filter and then to the view; returning
  // true ends it here. This filter is installed on the view after the page's, and Qt runs the
  // latest filter first.
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Enter:
        if (m_onEnter) m_onEnter();
        return false;
      case QEvent::Leave:
        if (m_onExit) m_onExit();
        return false;
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Only moves with no button held are forwarded, so a drag does not move the canvas or
        // cursor. The position is in window coordinates, the same system as the viewOrigin set in
        // buildBody(). A y above the window is clamped: -3 becomes 0.
        if (e->buttons() == Qt::NoButton && m_input) {
          const QPointF at = e->scenePosition();
          m_input->handlePointerDevicePos(QStringLiteral("mouse"), true, QString(), at.x(),
                                          std::max(0.0, at.y()));
        }
        return false;
      }
      // Swallowed, so neither the page's filter nor the view gets to handle them.
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        return true;
      default:
        return false;
    }
  }

 private:
  QPointer<models::InputModel> m_input;
  std::function<void()> m_onEnter;
  std::function<void()> m_onExit;
};

}  // namespace

// ---- the toolbar's callback -------------------------------------------------------

void ToolbarImageCallback::set(int toolbar, std::function<void(bool)> callback) {
  // A later registration replaces the former one together with its number, so there is one
  // callback at most.
  m_toolbar = toolbar;
  m_callback = std::move(callback);
}

void ToolbarImageCallback::clear(int toolbar) {
  // If toolbar 2 has registered by the time toolbar 1 is destroyed, clear(1) finds number 2 here
  // and leaves the newer callback in place.
  if (m_toolbar != toolbar) return;
  m_toolbar.reset();
  m_callback = nullptr;
}

void ToolbarImageCallback::call(bool inside) const {
  if (!m_callback) return;
  // This is reached from event filters through enterView() and leaveView(), and Qt does not
  // support exceptions passing through its event handling, so a failure is logged and ends here.
  try {
    m_callback(inside);
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "[View Camera Page] toolbar callback failed: " << e.what();
  }
}

// ---- the page ---------------------------------------------------------------------

ViewCameraPage* viewCameraPageOf(QWidget* page) {
  return qobject_cast<ViewCameraPage*>(page);
}

// The wakelock key is a fresh UUID for each page, so two pages on the same peer hold and release
// their wakelocks separately. The session is already started when the constructor returns.
ViewCameraPage::ViewCameraPage(WindowContext& ctx, QString id,
                               std::unique_ptr<models::ToolbarState> toolbarState,
                               ViewCameraPageOptions options, DesktopTabController* tabController,
                               QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_id(std::move(id)),
      m_toolbarState(std::move(toolbarState)),
      m_options(std::move(options)),
      m_tabController(tabController),
      m_wakelockKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName(QStringLiteral("viewCameraPage"));
  // The rule selects by object name, so the region, the touch region and the view must keep
  // exactly these names to get the black background.
  setStyleSheet(
      QStringLiteral("QWidget#viewCameraPage, QWidget#cameraImageRegion, QWidget#remoteTouchRegion,"
                     " QWidget#remoteImage { background: black; }"));
  setAttribute(Qt::WA_StyledBackground);
  models::initSharedStates(ctx.container(), m_id);
  start();
}

// Does nothing more if the tab's removal has already run dispose(), since that leaves the session
// pointer empty.
ViewCameraPage::~ViewCameraPage() {
  dispose();
}

models::FFI* ViewCameraPage::session() const {
  return m_ffi.get();
}

common::OverlayDialogManager* ViewCameraPage::sessionDialogs() const {
  return m_dialogs ? &m_dialogs->manager() : nullptr;
}

// Once the session pointer is gone, the id falls back to the one given in the options, which may
// be none.
std::optional<QUuid> ViewCameraPage::sessionId() const {
  if (m_ffi) return m_ffi->sessionId;
  return m_options.sessionId;
}

std::optional<int> ViewCameraPage::currentDisplay() const {
  if (!m_ffi || !m_ffi->ffiModel->peerInfo->isSet) return std::nullopt;
  return m_ffi->ffiModel->peerInfo->currentDisplay;
}

widgets::RemoteImageView* ViewCameraPage::view() const {
  return m_view;
}

widgets::RemoteToolbar* ViewCameraPage::toolbar() const {
  return m_toolbar;
}

widgets::QualityMonitor* ViewCameraPage::qualityMonitor() const {
  return m_quality;
}

// Both conditions are needed, and both are observed at the end of start(), so a change in either
// one leads to onReadyChanged().
bool ViewCameraPage::imageReady() const {
  return m_ffi && m_ffi->ffiModel->peerInfo->isSet && !m_ffi->ffiModel->waitingForFirstImage();
}

// The tag stays set after the dialog has been closed, so the manager is asked whether a dialog
// with that tag still exists.
bool ViewCameraPage::connectingShown() const {
  return m_dialogs && !m_connectingTag.isEmpty() && m_dialogs->manager().existing(m_connectingTag);
}

// The order matters: the picture and input are installed before buildBody(), which dereferences
// them, and the dialogs come after it because they take the view. The callbacks and dialogs must
// be in place before the session starts.
void ViewCameraPage::start() {
  WindowContext& ctx = m_ctx;
  m_ffi = std::make_shared<FFI>(ctx, m_options.sessionId);
  FFI& ffi = *m_ffi;
  m_picture = &models::installSessionPicture(ffi);
  m_input = &models::installSessionInput(ffi);
  buildBody();
  auto dialogs = std::make_unique<widgets::WindowSessionDialogs>(ffi, m_view);
  // The plain pointer is taken before ownership moves to the session in setUi(). The page uses the
  // dialogs but does not own them.
  m_dialogs = dialogs.get();
  ffi.setUi(std::move(dialogs));
  m_quality = new widgets::QualityMonitor(*ffi.qualityMonitorModel, this);
  m_quality->installEventFilter(this);
  connect(ffi.qualityMonitorModel.get(), &models::QualityMonitorModel::changed, this,
          [this] { layoutLayers(); });
  ctx.container().put(m_ffi, m_id);
  // Registered before ffi.start(), so the first frame cannot arrive ahead of its handler.
  m_picture->image().callbacksOnFirstImage.push_back(
      m_scope.callback([this](const QString&) { onFirstFrame(); }));

  models::StartOptions start;
  start.forceRelay = m_options.forceRelay;
  start.isSharedPassword = m_options.isSharedPassword;
  start.password = m_options.password;
  start.isViewCamera = true;
  start.tabWindowId = m_options.tabWindowId;
  start.display = m_options.display;
  start.displays = m_options.displays;
  start.connToken = m_options.connToken;
  ffi.start(m_id, std::move(start));

  // Shown on the next turn of the event loop. By then the session may have been disposed of or
  // closed, or its image may be ready, and in those cases no dialog is opened.
  QTimer::singleShot(0, this, [this] {
    if (!m_ffi || m_ffi->closed || imageReady()) return;
    m_connectingTag =
        m_dialogs->manager().showLoading(common::translate(m_ctx, QStringLiteral("Connecting...")),
                                         [ctx = &m_ctx] { common::closeConnection(*ctx); });
  });
  common::WakelockManager::of(ctx).enable(m_wakelockKey);
  models::FfiModel& model = *ffi.ffiModel;
  model.updateEventListener(ffi.sessionId, m_id);
  m_scope.start([&] { return ffi.qualityMonitorModel->checkShowQualityMonitor(ffi.sessionId); },
                "View Camera Page", "checkShowQualityMonitor");
  m_dialogs->manager().loadMobileActionsOverlayVisible();
  m_window = window();
  if (m_window) m_window->installEventFilter(this);
  m_overlayState = std::make_unique<models::BlockableOverlayState>(&middleBlocked);
  m_overlayState->applyFfi(ffi);
  // Deferred so that the selection handler runs after the constructor has returned and the caller
  // has its page.
  QTimer::singleShot(0, this, [this] {
    DesktopTabController* controller = m_tabController;
    if (controller && controller->onSelected) controller->onSelected(m_id);
  });
  // The remote page's step once the image is ready: the session's dialogs go.
  m_notifiers = models::followFirstImage(ffi, m_scope, {&middleBlocked, nullptr});
  auto ready = m_scope.callback([this] { onReadyChanged(); });
  // A notifier reports later changes only, hence the direct onReadyChanged() call below for values
  // that are set already. The notifiers work only as long as m_notifiers holds them.
  m_notifiers.emplace_back(model.peerInfo->isSet, ready);
  m_notifiers.emplace_back(model.waitingForFirstImage(), ready);
  onReadyChanged();
}

// Nests the view in the pointer region and the region in the touch region, which fills the page.
void ViewCameraPage::buildBody() {
  FFI& ffi = *m_ffi;
  models::FfiModel* model = ffi.ffiModel.get();
  widgets::RemoteImagePeer peer;
  // These are functions and not values, because the platform and display are not known until the
  // peer info comes, and the display can change later.
  peer.platform = [model] { return model->peerInfo->platform; };
  peer.currentDisplay = [model] { return model->peerInfo->currentDisplay; };
  auto* view =
      new widgets::RemoteImageView(m_picture->image(), m_picture->canvas(), m_picture->cursor(), peer);
  view->setObjectName(QStringLiteral("remoteImage"));
  view->setTextures(&m_picture->textures());
  // A binding, so the view's property follows the page's when enterView() and leaveView() set it.
  view->cursorOverImage.setBinding([this] { return cursorOverImage.value(); });
  view->installEventFilter(this);
  m_view = view;
  models::InputModel* input = m_input;
  input->viewOrigin = [view] { return QPointF(view->mapTo(view->window(), QPoint(0, 0))); };
  auto* region = new CameraRawPointerMouseRegion(
      *input, view, [this] { enterView(); }, [this] { leaveView(); });
  m_region = region;
  auto* touch = new widgets::RawTouchGestureDetectorRegion(ffi, region, true);
  touch->setObjectName(QStringLiteral("remoteTouchRegion"));
  // A plain QWidget subclass does not paint a style sheet background without this attribute.
  for (QWidget* w :
       {static_cast<QWidget*>(touch), static_cast<QWidget*>(region), static_cast<QWidget*>(view)})
    w->setAttribute(Qt::WA_StyledBackground);
  widgets::makeMiddleBlock(middleBlocked, view);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(touch);
}

void ViewCameraPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutLayers();
}

// Keeps the quality monitor 10 pixels from the top and right edges: with a page 1000 wide and a
// monitor 180 wide, x is 1000 - 180 - 10 = 810. The monitor is in no layout, so this runs on each
// page resize and whenever its model changes. Its size is adjusted first because the position
// depends on its width. A resize before the monitor exists is ignored.
void ViewCameraPage::layoutLayers() {
  if (!m_quality) return;
  m_quality->adjustSize();
  m_quality->move(width() - m_quality->width() - 10, 10);
  m_quality->raise();
}

bool ViewCameraPage::eventFilter(QObject* watched, QEvent* event) {
  // The input model gets the new size at once, while the canvas is refitted on the next turn.
  // Returning false leaves the view to handle its own resize.
  if (watched == m_view && event->type() == QEvent::Resize && m_ffi) {
    if (m_input) m_input->updateImageWidgetSize(QSizeF(static_cast<QResizeEvent*>(event)->size()));
    fitView();
    return false;
  }
  if (watched == m_view && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    const bool leaving = event->type() == QEvent::Leave;
    m_scope.start([&] { return m_ctx.bind().hostStopSystemKeyPropagate(leaving); }, "View Camera Page",
                  "host_stop_system_key_propagate");
    return false;
  }
  if (watched != m_window) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::WindowActivate:
      m_ctx.stateGlobal().isFocused = true;
      break;
    case QEvent::WindowDeactivate:
      m_ctx.stateGlobal().isFocused = false;
      break;
    case QEvent::WindowStateChange: {
      // Minimizing releases the wakelock and any other state takes it again. The two flags are
      // tested separately, so a fullscreen window that is minimized gives up the wakelock and is
      // still recorded as fullscreen if Qt reports both.
      const Qt::WindowStates now = m_window->windowState();
      if (now.testFlag(Qt::WindowMinimized))
        common::WakelockManager::of(m_ctx).disable(m_wakelockKey);
      else
        common::WakelockManager::of(m_ctx).enable(m_wakelockKey);
      m_ctx.stateGlobal().setFullscreen(now.testFlag(Qt::WindowFullScreen), false);
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ViewCameraPage::fitView() {
  // On the next turn: the view's new size is laid out by then.
  QTimer::singleShot(0, this, [this] {
    // The session is tested here and not when the call is scheduled, because dispose() may run in
    // between.
    if (m_ffi && !m_ffi->closed)
      m_scope.start([this] { return m_picture->canvas().updateViewStyle(); }, "View Camera Page",
                    "updateViewStyle");
  });
}

void ViewCameraPage::onFirstFrame() {
  fitView();
  if (!m_ffi) return;
  // A failed read is only logged; the recording model then keeps the status it had and the image
  // is shown all the same.
  try {
    m_ffi->recordingModel->updateStatus(m_ctx.bind().sessionGetIsRecording(m_ffi->sessionId));
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote()
        << "[View Camera Page] Failed to read the recording state:" << e.what();
  }
}

// Runs for a change of either observed value and once from start(), so every step has to stand
// being repeated: the toolbar is made only if there is none, and the textures are told only of a
// different display.
void ViewCameraPage::onReadyChanged() {
  if (!m_ffi) return;
  updateToolbar();
  if (m_ffi->ffiModel->peerInfo->isSet) {
    // The view shows the display the session is on, at the view style of the session.
    const int display = m_ffi->ffiModel->peerInfo->currentDisplay;
    // The shown display starts at -1, so display 0 counts as a change the first time and is passed
    // to the textures.
    if (display != m_shownDisplay) {
      m_shownDisplay = display;
      m_picture->textures().updateCurrentDisplay(display);
    }
    fitView();
  }
  const bool ready = imageReady();
  // Detects the step from not ready to ready. With peer info set but no frame yet, ready is false;
  // when the frame comes it turns true and the overlay state is renewed once. If the session waits
  // for an image again, m_wasReady falls back to false and the next frame counts as a new step. It
  // is stored before the early return, so a step skipped for privacy mode is not made up later.
  const bool becameReady = ready && !m_wasReady;
  m_wasReady = ready;
  // A privacy-mode toggle brings dialogs of its own, which stay in the overlay they are in.
  if (!becameReady || models::privacyModeJustToggled(m_ctx)) return;
  m_overlayState = std::make_unique<models::BlockableOverlayState>(&middleBlocked);
  m_overlayState->applyFfi(*m_ffi);
}

// Needs the peer info and the view. The toolbar pointer becomes null when the toolbar is
// destroyed, so a later call can build another, which gets the next number.
void ViewCameraPage::updateToolbar() {
  if (!m_ffi || m_ffi->closed || !m_view || m_toolbar || !m_ffi->ffiModel->peerInfo->isSet) return;
  auto* toolbar = new widgets::RemoteToolbar(*m_ffi, *m_toolbarState, m_id, m_dialogs->manager(), m_view);
  m_toolbar = toolbar;
  const int number = ++m_toolbarCount;
  QPointer<widgets::RemoteToolbar> weak(toolbar);
  m_toolbarCallback.set(number, [weak](bool inside) {
    if (weak) weak->setProperty("pointerOverImage", inside);
  });
  // The number is captured by value, so this toolbar's end clears its own registration and not
  // that of a successor.
  connect(toolbar, &QObject::destroyed, this, [this, number] { m_toolbarCallback.clear(number); });
}

void ViewCameraPage::enterView() {
  cursorOverImage = true;
  m_toolbarCallback.call(true);
  if (m_input) m_input->enterOrLeave(true);
}

void ViewCameraPage::leaveView() {
  cursorOverImage = false;
  m_toolbarCallback.call(false);
  if (m_input) m_input->enterOrLeave(false);
}

void ViewCameraPage::dispose() {
  if (!m_ffi) return;
  // Moving the pointer out makes a second call return at the top and turns pending deferred steps
  // into no-ops, while the local copy keeps the session alive for the rest of the teardown.
  std::shared_ptr<FFI> ffi = std::move(m_ffi);
  WindowContext& ctx = m_ctx;
  QMap<QString, bool>& marks = CloseSessionOnDispose::of(ctx).map;
  // Without a mark the session is closed. A mark is taken out of the map as it is read, so a false
  // left for a move to another window counts for this page only, and a later page with the same id
  // closes its session as usual.
  const bool closeSession = marks.contains(m_id) ? marks.take(m_id) : true;
  qCDebug(lcRemoteDesktop).noquote() << "VIEW CAMERA PAGE dispose session " +
                                            ffi->sessionId.toString(QUuid::WithoutBraces) + " " + m_id;
  // Dropped before the teardown below changes any model, so those changes do not come back to the
  // page.
  m_notifiers.clear();
  // A session that lives on in another window is not told that the pointer left.
  if (closeSession && m_input) m_input->enterOrLeave(false);
  if (m_window) m_window->removeEventFilter(this);
  if (m_dialogs) m_dialogs->manager().setMobileActionsOverlayVisible(false, false);
  m_picture->image().disposeImage();
  m_picture->cursor().disposeImages();
  // The views go before the session whose models they show.
  delete m_toolbar;
  delete m_quality;
  // Hands over the last steps with the page's wakelock key and the decision whether to close.
  closeSessionAfterPage(ctx, std::move(ffi), m_id, m_wakelockKey, closeSession, "View Camera Page");
}

}  // namespace app::desktop
