/*
 * Joins the canvas, image, cursor and texture models of one session to its FFI. The constructor
 * gives each model a set of callbacks through which it asks for session state, and the methods
 * pass events the other way, from the session into the models. The callbacks hold a QPointer and
 * answer with a neutral value once the session is gone. installSessionPicture hands the whole to
 * the FFI, which then owns it.
 */
#include "features/remote_desktop/model/session_picture.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/desktop_render_texture.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/remote_window_coords.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_info.h"
#include "session/peer_states.h"

namespace app::models {

namespace {

// One of a kind per window, made on first use.
template <class T>
T& windowShared(WindowContext& ctx) {
  // Looked up by type, so sessions in the same window get the same object. The container holds it,
  // and it can outlive the session that first asked for it.
  if (T* found = ctx.container().find<T>()) return *found;
  return ctx.container().put(std::make_shared<T>());
}

// The callbacks read the session at each call and not here, so the canvas sees changes of display,
// permission or full screen without being built again.
CanvasSession canvasSession(FFI& ffi) {
  QPointer<FFI> f(&ffi);
  const QUuid sid = ffi.sessionId;
  CanvasSession s;
  s.sessionId = sid;
  s.viewStyle = [f, sid]() -> QCoro::Task<std::optional<QString>> {
    if (!f) co_return std::nullopt;
    co_return co_await f->bind().sessionGetViewStyle(sid);
  };
  s.scrollStyle = [f, sid]() -> QCoro::Task<std::optional<QString>> {
    if (!f) co_return std::nullopt;
    co_return co_await f->bind().sessionGetScrollStyle(sid);
  };
  s.edgeScrollEdgeThickness = [f, sid]() -> QCoro::Task<std::optional<int>> {
    if (!f) co_return std::nullopt;
    co_return co_await f->bind().sessionGetEdgeScrollEdgeThickness(sid);
  };
  // The key is taken by value so that it lives in the coroutine's frame while the bridge call is
  // pending.
  s.uiOption = [f, sid](QString key) -> QCoro::Task<std::optional<QString>> {
    if (!f) co_return std::nullopt;
    co_return co_await f->bind().sessionGetUiOption(sid, key);
  };
  s.displaysRect = [f]() -> std::optional<QRectF> { return f ? f->ffiModel->rect() : std::nullopt; };
  s.cursorEmbedded = [f] { return f && f->ffiModel->peerInfo->cursorEmbedded(); };
  // Without an application object the ratio is taken as 1.
  s.devicePixelRatio = [] { return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0; };
  s.fullscreen = [f] { return f && f->context().stateGlobal().fullscreen.value(); };
  // Both are needed: a session in view-only mode may not control even if it has the keyboard
  // permission.
  s.mayControl = [f] { return f && !f->ffiModel->viewOnly() && f->ffiModel->keyboard(); };
  s.refreshMousePos = [f] {
    if (f) f->input().refreshMousePosition();
  };
  s.setRemoteCursorMoved = [f](bool moved) {
    if (f) RemoteCursorMovedState::trySet(f->context().container(), f->id, moved);
  };
  s.bumpMouse = [f](int dx, int dy) -> QCoro::Task<bool> {
    if (!f) co_return false;
    co_return co_await bumpMouseThroughMainWindow(f->context(), dx, dy);
  };
  return s;
}

}  // namespace

// A failed call throws, and the exception reaches whoever awaits this task. The answer's type is
// tested before its value because QVariant would also turn a number such as 1 into true. The
// context is held by reference and must outlive the wait.
QCoro::Task<bool> bumpMouseThroughMainWindow(WindowContext& ctx, int dx, int dy) {
  const QVariantMap deltas{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}};
  auto call = ctx.winManager().call(WindowType::Main, QStringLiteral("bump_mouse"), deltas);
  const utils::MultiWindowCallResult answer = co_await std::move(call);
  if (!answer) throw std::runtime_error((answer.error().code + ": " + answer.error().message).toStdString());
  // No main window answers nothing: no move.
  co_return answer->typeId() == QMetaType::Bool && answer->toBool();
}

SessionPicture::SessionPicture(FFI& ffi) : m_ffi(ffi) {
  QPointer<FFI> f(&ffi);
  const QUuid sid = ffi.sessionId;
  WindowContext& ctx = ffi.context();
  // Made before the cursor model, which receives a plain pointer to it.
  m_canvas = std::make_unique<CanvasModel>(canvasSession(ffi));

  ImageSession image;
  image.sessionId = sid;
  image.peerId = [f] { return f ? f->id : QString(); };
  image.displayRect = [f](int display) -> std::optional<QRect> {
    if (!f) return std::nullopt;
    const auto r = f->ffiModel->peerInfo->getDisplayRect(display);
    // The peer's rectangle is rounded to whole pixels; a display index without one gives none.
    return r ? std::optional<QRect>(r->toRect()) : std::nullopt;
  };
  m_image = std::make_unique<ImageModel>(image);

  CursorSession cursor;
  cursor.sessionId = sid;
  cursor.displaysRect = [f]() -> std::optional<QRectF> { return f ? f->ffiModel->rect() : std::nullopt; };
  cursor.touchMode = [f] { return f && f->ffiModel->touchMode(); };
  cursor.moveMouse = [f](double x, double y) {
    if (f) f->input().moveMouseTo(x, y);
  };
  cursor.peerPlatform = [f] { return f ? f->ffiModel->peerInfo->platform : QString(); };
  cursor.setRemoteCursorMoved = [f](bool moved) {
    if (f) RemoteCursorMovedState::trySet(f->context().container(), f->id, moved);
  };
  // A peer without this state counts as not showing its cursor.
  cursor.showsRemoteCursor = [f] {
    if (!f) return false;
    const auto* state = ShowRemoteCursorState::find(f->context().container(), f->id);
    return state && state->value();
  };
  cursor.fetchCursorShape = [f,
                             sid](QString id) -> QCoro::Task<std::optional<generated_bridge::CursorShape>> {
    if (!f) co_return std::nullopt;
    co_return co_await f->bind().sessionGetCursorShape(sid, id);
  };
  cursor.fillRemoteWindowCoords = remoteWindowCoordsLookup(ffi);
  // The first shared object is common to the cursors of the window's sessions, while the canvas
  // belongs to this session alone.
  m_cursor = std::make_unique<CursorModel>(cursor, windowShared<CursorWindowShared>(ctx), m_canvas.get());

  TextureSession textures;
  textures.sessionId = sid;
  // Reuses the callback made for the image model, so both ask for the same id.
  textures.peerId = image.peerId;
  textures.shownDisplayCount = [f] {
    return f ? static_cast<int>(f->ffiModel->peerInfo->getCurDisplays().size()) : 0;
  };
  textures.peerDisplayCount = [f] {
    return f ? static_cast<int>(f->ffiModel->peerInfo->displays.value().size()) : 0;
  };
  textures.supportsMultiUiSession = [f] { return f && f->ffiModel->peerInfo->supportsMultiUiSession; };
  // None both when the session is gone and when no current display is recorded for the peer.
  textures.currentDisplay = [f]() -> std::optional<int> {
    if (!f) return std::nullopt;
    const auto* state = CurrentDisplayState::find(f->context().container(), f->id);
    return state ? std::optional<int>(state->value()) : std::nullopt;
  };
  textures.nextTextureKey = [f] { return f ? f->bind().getNextTextureKey() : -1; };
  textures.registerPixelbufferTexture = [f, sid](int display, std::uintptr_t pointer) {
    if (f) f->context().platformFFI().registerPixelbufferTexture(sid, display, pointer);
  };
  m_textures = std::make_unique<TextureModel>(textures, windowShared<RgbaTextureRenderer>(ctx));
}

// Defined where the model headers are included, so the models are complete types when they are
// destroyed.
SessionPicture::~SessionPicture() = default;

// Hands back the model's own task. The span owns nothing, so the caller stays responsible for the
// bytes behind it.
QCoro::Task<void> SessionPicture::onRgba(int display, std::span<const std::uint8_t> bytes) {
  return m_image->decodeAndUpdate(display, bytes);
}

bool SessionPicture::hasImage() const {
  return !m_image->image().isNull();
}

void SessionPicture::clearImage() {
  (void)m_image->update(std::nullopt);
}

// If the bridge call throws, the model is not reached and keeps the setting it had. The failure is
// only logged, so it does not spread to the caller.
void SessionPicture::updateUserTextureRender() {
  try {
    m_image->updateUserTextureRender(m_ffi.bind().mainGetUseTextureRender());
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote()
        << "[FFI] main_get_use_texture_render failed: " + QString::fromUtf8(e.what());
  }
}

void SessionPicture::setUseTextureRender(bool on) {
  m_image->setUseTextureRender(on);
}
void SessionPicture::setTextureType(int display, bool gpuTexture) {
  m_textures->setTextureType(display, gpuTexture);
}
void SessionPicture::updateCurrentTextureDisplay(int display) {
  m_textures->updateCurrentDisplay(display);
}

// The three canvas settings are loaded one after another before any callback runs, so callbacks
// meet a canvas that is already set up. The peer id is a reference and must stay valid across the
// waits.
QCoro::Task<void> SessionPicture::onFirstImage(const QString& peerId) {
  // The canvas is owned by this object, so its disappearance also tells that the members must not
  // be touched any more.
  QPointer<CanvasModel> canvas(m_canvas.get());
  co_await m_canvas->updateViewStyle();
  if (!canvas) co_return;
  co_await m_canvas->updateScrollStyle();
  if (!canvas) co_return;
  co_await m_canvas->initializeEdgeScrollEdgeThickness();
  if (!canvas) co_return;
  // Once per session, though a switch of the rendering way waits for a first image again.
  if (std::exchange(m_firstImageCallbacksRun, true)) co_return;
  // A copy, because a callback may clear or change the list while it is being walked.
  const auto callbacks = m_image->callbacksOnFirstImage;
  for (const auto& callback : callbacks) callback(peerId);
}

void SessionPicture::removeFirstImageCallbacks() {
  m_image->callbacksOnFirstImage.clear();
}

// Only these two models store the id; the image and texture models ask the session for it.
void SessionPicture::setPeerId(const QString& peerId) {
  m_canvas->peerId = peerId;
  m_cursor->peerId = peerId;
}

void SessionPicture::setCurrentCursorId(const QString& id) {
  m_cursor->setId(id);
}

// Finishes without suspending; it is a task only to suit its callers.
QCoro::Task<void> SessionPicture::updateCursorData(const QString& id, int hotx, int hoty, int width,
                                                   int height, QByteArray rgba) {
  m_cursor->updateCursorData(id, hotx, hoty, width, height, rgba);
  co_return;
}

// The event's content is not used.
void SessionPicture::updateCursorId(const QJsonObject&) {
  m_cursor->updateCursorId();
}

QCoro::Task<void> SessionPicture::updateCursorPosition(const QJsonObject& event, const QString& peerId) {
  m_cursor->updateCursorPosition(event, peerId);
  co_return;
}

void SessionPicture::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  m_cursor->updateDisplayOrigin(x, y, updateCursorPos);
}

QCoro::Task<void> SessionPicture::updateViewStyle(bool refreshMousePos) {
  return m_canvas->updateViewStyle(refreshMousePos);
}

// Does not wait for the update or report its result.
void SessionPicture::tryUpdateScrollStyle(std::chrono::milliseconds delay) {
  (void)m_canvas->tryUpdateScrollStyle(static_cast<int>(delay.count()));
}

// Filled by position: the cursor's x and y first, then the canvas's x, y and scale. Reordering the
// struct's fields would mix them up without an error, as all are numbers.
PictureHooks::CanvasConfig SessionPicture::canvasConfig() const {
  return {m_cursor->x, m_cursor->y, m_canvas->x, m_canvas->y, m_canvas->scale};
}

// Resetting the flag lets the next first image run its callbacks again. The image, the textures
// and the list of callbacks are left alone; the image has clearImage.
void SessionPicture::clear() {
  m_firstImageCallbacksRun = false;
  m_cursor->clear();
  m_canvas->clear();
}

SessionPicture& installSessionPicture(FFI& ffi) {
  auto picture = std::make_unique<SessionPicture>(ffi);
  // Taken before the move. Moving the pointer does not move the object, so the reference stays
  // good for as long as the FFI keeps these hooks.
  SessionPicture& ref = *picture;
  ffi.setPictureHooks(std::move(picture));
  return ref;
}

}  // namespace app::models
