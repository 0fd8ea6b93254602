/*
 * Runs one remote session on the client side: it adds the session to the core, listens to its
 * stream and passes events, frames and cursors to the models and hooks. start chooses how the
 * session is added and keeps the state of that run in Started, which handleStreamItem consults for
 * each item. Work that outlives a call runs through m_scope or detach, so code after a co_await
 * checks `closed` and the stop flag again where the session may have ended meanwhile. For an
 * attached tab with initial data, a latch holds frames back until that data is applied.
 * closeSession saves the canvas, then clears the models and hooks.
 */
#include "session/model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include "core/bridge/bridge_types.h"
#include "core/bridge/velmoran_impl.h"
#include "core/clock.h"
#include "core/native_model.h"
#include "core/window_context.h"
#include "session/chat_model.h"
#include "session/ffi_model.h"
#include "session/log.h"
#include "session/session_models.h"

namespace app::models {

namespace {

// Opens once; those who wait for it before then are resumed when it does, and
// their scopes end their waits.
class Latch {
 public:
  bool open = false;
  // The flag is set before anyone is woken, so a resumed frame that waits again passes straight
  // through instead of joining the list being emptied.
  void release() {
    open = true;
    // A resumed frame may end others' waits; each takes itself off the list.
    while (!m_waiting.empty()) m_waiting.front()->resume();
  }

  // The awaiter for one waiting coroutine. Its waiter is on the latch's list only while the frame
  // is suspended, and the latch must outlive it.
  class Wait {
   public:
    explicit Wait(Latch& latch) : m_latch(latch) {}
    // A frame destroyed while suspended must leave the list, or release() would follow a dangling
    // pointer.
    ~Wait() { std::erase(m_latch.m_waiting, &m_waiter); }
    // The compiler may move the awaitable into the frame before it suspends.
    Wait(Wait&& other) noexcept : m_latch(other.m_latch) {}
    Wait& operator=(const Wait&) = delete;
    bool await_ready() const noexcept { return m_latch.open; }
    bool await_suspend(std::coroutine_handle<> frame) {
      // Returning false resumes the frame at once, without an entry in the list; the erase in
      // await_resume then finds nothing to remove.
      if (!m_waiter.suspend(frame)) return false;
      m_latch.m_waiting.push_back(&m_waiter);
      return true;
    }
    void await_resume() {
      // Must come before the possible throw: release() keeps resuming the front entry until the
      // list is empty, so an entry left behind would be resumed again.
      std::erase(m_latch.m_waiting, &m_waiter);
      m_waiter.throwIfCancelled();
    }

   private:
    Latch& m_latch;
    ScopedWaiter m_waiter;
  };
  Wait wait() { return Wait(*this); }

 private:
  std::vector<ScopedWaiter*> m_waiting;
};

// The message box a QuickSupport monitor tab shows when it cannot start.
QJsonObject monitorFailure() {
  // Built in the form of a core event, so runInitialData can hand it to the same handler that
  // takes the core's messages.
  return QJsonObject{
      {"name", "msgbox"},
      {"type", "error"},
      {"title", "Connection Error"},
      {"text", "Unable to initialize this monitor. Close this tab and start a new QuickSupport session."},
      {"link", ""}};
}

QString jsonText(const QJsonObject& o) {
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

QString toText(ConnType type) {
  // The enum value is the index, so this list must change together with the enum and keep its
  // order.
  static const char* const names[] = {"defaultConn", "fileTransfer", "portForward",
                                      "rdp",         "terminal",     "viewCamera"};
  return QStringLiteral("ConnType.") + QLatin1String(names[static_cast<int>(type)]);
}

QString toText(ClientType type) {
  static const char* const names[] = {"remote", "file", "camera", "portForward", "terminal"};
  return QStringLiteral("ClientType.") + QLatin1String(names[static_cast<int>(type)]);
}

// What one start keeps with its stream.
struct FFI::Started {
  // Kept because the stream handler and fetchCachedData read the options long after start has
  // returned.
  StartOptions options;
  FfiModel::Dispatcher handler;
  bool gpuTextureSupported = false;
  // Set with the first stream item, or by start itself when initial data is supplied, so that the
  // cached data is fetched at most once per start.
  bool firstItem = false;
  // The initial-data task of an attached tab: frames wait until it is done.
  std::unique_ptr<Latch> initialData;
  // Once set, stream items other than "close" are dropped, so the session can still end normally.
  bool stop = false;
  // Declared last and so destroyed first, before the handler and the latch that its items use.
  generated_bridge::Subscription subscription;
};

// Without a given id the session gets a new random one. The default hooks are put in place before
// the models are made, because the models are handed this object.
FFI::FFI(WindowContext& ctx, std::optional<QUuid> sessionId)
    : sessionId(sessionId.value_or(QUuid::createUuid())),
      m_ctx(ctx),
      m_picture(std::make_unique<PictureHooks>()),
      m_input(std::make_unique<InputHooks>()),
      m_ui(std::make_unique<SessionUi>()) {
  ffiModel = std::make_unique<FfiModel>(*this);
  qualityMonitorModel = std::make_unique<QualityMonitorModel>(this);
  recordingModel = std::make_unique<RecordingModel>(this);
  elevationModel = std::make_unique<ElevationModel>();
  chatModel = std::make_unique<ChatModel>(*this);
}

// Defined here because Started is complete only in this file, and destroying the pointer to it
// needs the complete type.
FFI::~FFI() = default;

generated_bridge::VelmoranImpl& FFI::bind() const {
  return m_ctx.bind();
}

Clock& FFI::clock() const {
  return m_ctx.clock();
}

// Null brings the default hooks back, so the pointer stays non-null and the rest of the class can
// call it unchecked. setInputHooks and setUi keep the same rule.
void FFI::setPictureHooks(std::unique_ptr<PictureHooks> hooks) {
  m_picture = hooks ? std::move(hooks) : std::make_unique<PictureHooks>();
}

void FFI::setInputHooks(std::unique_ptr<InputHooks> hooks) {
  m_input = hooks ? std::move(hooks) : std::make_unique<InputHooks>();
}

void FFI::setUi(std::unique_ptr<SessionUi> ui) {
  m_ui = ui ? std::move(ui) : std::make_unique<SessionUi>();
}

void FFI::setEventRoute(const QString& name, EventRoute route) {
  EventRoutes::Handler handler;
  // The wrapper only drops the event source, which routes do not take. An empty route is handed on
  // as an empty handler, not as a wrapper that would call nothing.
  if (route)
    handler = [route = std::move(route)](const QJsonObject& event, const EventSource&) {
      return route(event);
    };
  ffiModel->routes().set(name, std::move(handler));
}

// False before the first start, when there is no run to be stopped.
bool FFI::stopped() const {
  return m_started && m_started->stop;
}

// Without a tab window a new session is added; with a tab window and a display the tab joins an
// existing one; with a tab window alone nothing is added here. The early returns all come before
// the stream is opened.
void FFI::start(const QString& peerId, StartOptions o) {
  closed = false;
  // The first flag set wins, so file transfer together with terminal gives fileTransfer. isRdp has
  // no branch: it only travels on to sessionAddSync, and the type follows the other flags.
  if (o.isFileTransfer)
    connType = ConnType::fileTransfer;
  else if (o.isViewCamera)
    connType = ConnType::viewCamera;
  else if (o.isPortForward)
    connType = ConnType::portForward;
  else if (o.isTerminal)
    connType = ConnType::terminal;
  else
    connType = ConnType::defaultConn;
  if (connType == ConnType::defaultConn) {
    if (siblings.chatResetClientMode) siblings.chatResetClientMode();
    m_picture->setPeerId(peerId);
  }

  auto& b = bind();
  try {
    if (!o.tabWindowId) {
      (void)b.sessionAddSync(sessionId, peerId, o.isFileTransfer, o.isViewCamera, o.isPortForward, o.isRdp,
                             o.isTerminal, o.switchUuid.value_or(QString()), o.forceRelay.value_or(false),
                             o.password.value_or(QString()), o.isSharedPassword.value_or(false), o.connToken);
    } else if (o.display) {
      if (!o.displays) {
        qCWarning(lcSession).noquote()
            << QStringLiteral(
                   "Unreachable, failed to add existed session to %1, the displays is null "
                   "while display is %2")
                   .arg(peerId)
                   .arg(*o.display);
        return;
      }
      if (!o.attachedSession) {
        // The core reports failure as text here: an empty string means success. Exceptions are
        // caught separately below.
        const QString error =
            b.sessionAddExistedSync(o.nativePeerId.value_or(peerId), sessionId, *o.displays, o.isViewCamera);
        if (!error.isEmpty()) {
          qCWarning(lcSession).noquote()
              << QStringLiteral("Unreachable, failed to add existed session to %1, %2").arg(peerId, error);
          return;
        }
      }
      ffiModel->peerInfo->currentDisplay = *o.display;
      if (o.attachedSession) ffiModel->setSelectedDisplay(*o.display);
    }
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "[FFI] Failed to add the session: " + QString::fromUtf8(e.what());
    return;
  }
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    m_picture->updateCurrentTextureDisplay(o.display.value_or(0));
  m_input->updateTrackpadSpeed();

  // Displays are named to the core only when tab window, display and display list are all given;
  // otherwise the plain start is used.
  auto stream = !o.tabWindowId || !o.display || !o.displays
                    ? b.sessionStart(sessionId, peerId)
                    : b.sessionStartWithDisplays(sessionId, o.nativePeerId.value_or(peerId), *o.displays);
  // Replaces the record of an earlier start, and with it that run's stop flag, latch and
  // subscription.
  m_started = std::make_unique<Started>();
  Started& s = *m_started;
  s.handler = ffiModel->startEventListener(sessionId, peerId);
  m_picture->updateUserTextureRender();
  // A failed query counts as no support, so GPU textures are ignored later instead of the start
  // failing.
  try {
    s.gpuTextureSupported = b.mainHasGpuTextureRender();
  } catch (const std::exception&) {
    s.gpuTextureSupported = false;
  }
  // Moved only now, since the steps above still read `o`; from here on use s.options.
  s.options = std::move(o);
  // The order matters: runInitialData reads `id` and the latch as it begins, so both are set
  // before it is launched. The stream is joined after that, so its first frame already finds the
  // latch.
  if (s.options.attachedSession && s.options.initialPeerData) {
    id = peerId;
    s.firstItem = true;
    s.initialData = std::make_unique<Latch>();
    detach([&] { return runInitialData(*s.options.initialPeerData); }, "initial data");
  }
  s.subscription = stream.listen(m_scope.callback([this](generated_bridge::EventToUI item) {
    detach([&] { return handleStreamItem(std::move(item)); }, "stream item");
  }));
  id = peerId;
}

// Handles an item as the stream would, but gives the caller a task to wait for.
QCoro::Task<void> FFI::handleItem(generated_bridge::EventToUI item) {
  return m_scope.run([&] { return handleStreamItem(std::move(item)); });
}

// Sorts one stream item by kind. Events may pass while initial data is still being applied, but
// frames, textures and cursors wait for it.
QCoro::Task<void> FFI::handleStreamItem(generated_bridge::EventToUI item) {
  using Item = generated_bridge::EventToUI;
  if (closed || !m_started) co_return;
  const auto* event = std::get_if<Item::Event>(&item.value);
  // A stopped run still lets "close" through, because that is what marks the session as closed.
  if (m_started->stop && !(event && event->text == QLatin1String("close"))) co_return;
  if (m_started->options.tabWindowId && !m_started->firstItem) {
    m_started->firstItem = true;
    // Deferred to the event loop, so the fetch begins after the current call has returned; by then
    // start has set `id`, even if the first item arrived during listen.
    QTimer::singleShot(0, this, [this] { detach([this] { return fetchCachedData(); }, "cached data"); });
  }
  if (!event && m_started->initialData) {
    co_await m_started->initialData->wait();
    // The session may have closed or stopped during the wait, so the checks from the top are
    // repeated before the frame is used.
    if (closed || m_started->stop) co_return;
  }
  if (event) {
    // "close" is bare text, not JSON, so it has to be caught before parsing.
    if (event->text == QLatin1String("close")) {
      closed = true;
      qCDebug(lcSession).noquote() << "Exit session event loop";
      co_return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(event->text.toUtf8(), &error);
    if (!doc.isObject()) {
      // Valid JSON that is not an object, such as an array, leaves no parse error, hence the
      // second reason.
      const QString reason =
          error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
      qCWarning(lcSession).noquote() << "json.decode fail1(): " + reason + ", " + event->text;
      co_return;
    }
    const QJsonObject map = doc.object();
    // During QuickSupport's initial data, these message boxes mean the session can't go on. The
    // flag makes runInitialData skip its remaining steps and its own error box, while this message
    // is still shown by the handler below.
    if (m_started->initialData && !m_started->initialData->open && ffiModel->quickSupport &&
        map.value("name").toString() == "msgbox") {
      const QString type = map.value("type").toString();
      if (map.value("title").toString() == "Connection Error" || type == "restarting" ||
          type == "restarting-show")
        m_started->stop = true;
    }
    // Copied, because a new start may replace m_started while the handler is suspended; the copy
    // keeps the callable alive.
    auto handler = m_started->handler;
    co_await handler(map);
  } else if (const auto* rgba = std::get_if<Item::Rgba>(&item.value)) {
    co_await handleRgba(rgba->display);
  } else if (const auto* texture = std::get_if<Item::Texture>(&item.value)) {
    qCDebug(lcSession).noquote() << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
                                        .arg(texture->display)
                                        .arg(texture->gpuTexture ? "true" : "false");
    // Returning here also skips firstImage, so a texture that can't be shown does not end the wait
    // for a picture.
    if (texture->gpuTexture && !m_started->gpuTextureSupported) {
      qCDebug(lcSession).noquote() << "the gpuTexture is not supported.";
      co_return;
    }
    m_picture->setTextureType(texture->display, texture->gpuTexture);
    // Detached, so that the stream item need not wait for the first-image work to finish.
    detach([this] { return firstImage(); }, "first frame");
  } else if (const auto* cursor = std::get_if<Item::Cursor>(&item.value)) {
    co_await ffiModel->handleCursorData(cursor->id, cursor->hotx, cursor->hoty, cursor->width, cursor->height,
                                        cursor->colors);
  }
}

// Fetches a frame in two steps, size first and bytes second, and gives it to the picture hook. The
// early exits call release() too, so an empty or unreadable frame does not hold up the next one.
QCoro::Task<void> FFI::handleRgba(int display) {
  PlatformFFI& platform = m_ctx.platformFFI();
  // Copied, so that the release after the co_await names the same session as the read.
  const QUuid sid = sessionId;
  const auto index = static_cast<std::uintptr_t>(display);
  // The frame is released whatever happens, so that the core can send the next.
  auto release = [&platform, sid, display] { platform.nextRgba(sid, display); };
  std::uint64_t size = 0;
  try {
    size = bind().sessionGetRgbaSize(sid, index);
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "[FFI] Failed to read the frame size: " + QString::fromUtf8(e.what());
    release();
    co_return;
  }
  if (size == 0) {
    release();
    co_return;
  }
  const auto bytes = platform.getRgba(sid, display, static_cast<std::size_t>(size));
  if (!bytes) {
    release();
    co_return;
  }
  detach([this] { return firstImage(); }, "first frame");
  try {
    co_await m_picture->onRgba(display, *bytes);
  } catch (const std::exception& e) {
    // A frame that can't be decoded is only logged; control then reaches release(), so one bad
    // frame does not stop the stream.
    qCWarning(lcSession).noquote() << "[FFI] Failed to decode a frame: " + QString::fromUtf8(e.what());
  }
  release();
}

// The first-image step for a caller that wants to wait for it, run in the session's scope.
QCoro::Task<void> FFI::onEvent2UIRgba() {
  return m_scope.run([this] { return firstImage(); });
}

// Runs for every frame or texture that arrives, but the part after the waitingForFirstImage check
// runs once per wait. The dialog check comes before it, so a waiting dialog is closed even when
// the first image is already in.
QCoro::Task<void> FFI::firstImage() {
  FfiModel& m = *ffiModel;
  if (m.waitingForImageDialogShown()) {
    m.waitingForImageDialogClosed();
    clearWaitingForImage(*m_ui, sessionId);
  }
  if (!m.waitingForFirstImage()) co_return;
  // Cleared before the first co_await, so a second frame arriving while the hook is suspended
  // returns above instead of repeating the work.
  m.setWaitingForFirstImage(false);
  // The pending index stays: it is applied below, at once.
  m.cancelMonitorRestoreTimer();
  m.resetRestartReconnectState();
  m_ui->dismissAll();
  std::exception_ptr failure;
  try {
    co_await cancellable(m_picture->onFirstImage(id));
  } catch (const CallCancelled&) {
    // Cancellation leaves at once, without restoring a monitor. Other failures are kept until the
    // restore has been applied and are then rethrown.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  applyPendingMonitorRestore();
  if (failure) std::rethrow_exception(failure);
}

void FFI::applyPendingMonitorRestore() {
  FfiModel& m = *ffiModel;
  // Copied before the cancel call, so the checks below do not depend on what that call leaves
  // behind.
  const std::optional<int> pending = m.pendingMonitorRestore();
  m.cancelPendingRestoreTimer();
  if (!pending || closed) return;
  const auto count = m.peerInfo->displays.value().size();
  // -1 stands for all displays and needs at least one. With two displays, 0 and 1 are accepted and
  // 2 is dropped, since the display list may have changed since the index was noted.
  const bool valid = (*pending == -1 && count > 0) || (*pending >= 0 && *pending < count);
  if (!valid) return;
  detach([&] { return m.openMonitorInTheSameTab(*pending, false, false); }, "monitor restore");
}

// Fills a tab from cached session data: either the text form of the data given at start or an
// answer from the tab window. Both go through the same decoding.
QCoro::Task<void> FFI::fetchCachedData() {
  if (!m_started) co_return;
  const StartOptions& o = m_started->options;
  // "close" is true when the tab was opened without a particular display.
  const QString args =
      jsonText(QJsonObject{{"id", o.nativePeerId.value_or(id)}, {"close", !o.display.has_value()}});
  std::optional<QString> text;
  if (o.initialPeerData)
    text = o.initialPeerData->toString();
  else
    text = co_await cancellable(m_ui->getCachedSessionData(*o.tabWindowId, args));
  // No answer and an unreadable answer end the same way: a warning, with the models left as they
  // were.
  const std::optional<CachedPeerData> data = text ? CachedPeerData::fromString(*text) : std::nullopt;
  if (!data) {
    qCWarning(lcSession).noquote() << "Unreachable, the cached data cannot be decoded.";
    co_return;
  }
  ffiModel->setPermissions(data->permissions);
  co_await ffiModel->handleCachedPeerData(*data, id);
  co_await sessionRefreshVideo(bind(), sessionId, *ffiModel->peerInfo);
  // The all-displays value -1 can't be an index, so max turns it into display 0.
  co_await bind().sessionRequestNewDisplayInitMsgs(
      sessionId, static_cast<std::uintptr_t>(std::max(0, ffiModel->peerInfo->currentDisplay)));
}

// Applies the data handed over at start and then opens the latch. `data` is taken by value, so it
// lives in the coroutine frame through each suspension.
QCoro::Task<void> FFI::runInitialData(CachedPeerData data) {
  // Kept to recognise this run at the end: a later start may have replaced m_started and destroyed
  // this latch, so the pointer is compared before it is used.
  Latch* latch = m_started->initialData.get();
  auto gone = [&] { return closed || m_started->stop; };
  // The language forbids co_await inside a catch block, so the failure is noted here and reported
  // after the block.
  bool failed = false;
  try {
    ffiModel->setPermissions(data.permissions);
    co_await ffiModel->handleCachedPeerData(data, id, false);
    if (!gone()) co_await sessionRefreshVideo(bind(), sessionId, *ffiModel->peerInfo);
    if (!gone())
      co_await bind().sessionRequestNewDisplayInitMsgs(
          sessionId, static_cast<std::uintptr_t>(std::max(0, ffiModel->peerInfo->currentDisplay)));
  } catch (const std::exception& e) {
    failed = true;
    qCWarning(lcSession).noquote() << "[FFI] Failed to initialize the monitor: " +
                                          QString::fromUtf8(e.what());
  }
  if (failed && !gone()) {
    // Set before the message is sent, so frames resumed by the latch see the stop and are dropped.
    // A run already closed or stopped shows no second message.
    m_started->stop = true;
    auto handler = m_started->handler;
    co_await handler(monitorFailure());
  }
  // Reached after success and after a handled failure alike; without it the waiting frames would
  // stay suspended.
  if (m_started && m_started->initialData.get() == latch) latch->release();
}

// Runs the closing steps in the session's scope. With false, this side is cleaned up but the core
// is not asked to close the session.
QCoro::Task<void> FFI::close(bool closeSession) {
  return m_scope.run([=, this] { return this->closeSession(closeSession); });
}

QCoro::Task<void> FFI::closeSession(bool closeSession) {
  // Set first, so that items arriving during the suspensions below are ignored.
  closed = true;
  if (siblings.chatClose) siblings.chatClose();
  // Moved to a local map first, so a dispose that calls unregisterTerminalModel does not change
  // the map being walked. clear() puts the moved-from member into a known empty state.
  auto terminals = std::move(m_terminalModels);
  m_terminalModels.clear();
  for (auto& [terminalId, terminal] : terminals)
    if (terminal.dispose) terminal.dispose();
  // The canvas is saved before clearImage and ffiModel->clear, because it needs the picture's
  // position and the current display. Without an image there is no position worth saving.
  if (m_picture->hasImage()) {
    const PictureHooks::CanvasConfig c = m_picture->canvasConfig();
    co_await setCanvasConfig(bind(), sessionId, ffiModel->peerInfo->currentDisplay, c.xCursor, c.yCursor,
                             c.xCanvas, c.yCanvas, c.scale);
  }
  m_picture->removeFirstImageCallbacks();
  if (siblings.shortcutClear) siblings.shortcutClear();
  m_picture->clearImage();
  m_picture->clear();
  ffiModel->clear();
  m_input->resetModifiers();
  m_input->disposeRelativeMouseMode();
  if (closeSession) {
    co_await bind().sessionClose(sessionId);
  }
  qCDebug(lcSession).noquote() << "model " + id + " closed";
  // Cleared last, since the log line above still prints it.
  id.clear();
}

// The session is named by the caller's `sid`, not by the member sessionId; send2FA does the same.
QCoro::Task<void> FFI::login(QString osUsername, QString osPassword, QUuid sid, QString password,
                             bool remember) {
  co_await bind().sessionLogin(sid, osUsername, osPassword, password, remember);
}

QCoro::Task<void> FFI::send2FA(QUuid sid, QString code, bool trustThisDevice) {
  co_await bind().sessionSend2Fa(sid, code, trustThisDevice);
}

void FFI::registerTerminalModel(int terminalId, TerminalHooks terminal) {
  qCDebug(lcSession).noquote() << "[FFI] Registering terminal model for terminal " +
                                      QString::number(terminalId);
  // A second registration under the same id replaces the earlier hooks without calling their
  // dispose.
  m_terminalModels[terminalId] = std::move(terminal);
}

void FFI::unregisterTerminalModel(int terminalId) {
  qCDebug(lcSession).noquote() << "[FFI] Unregistering terminal model for terminal " +
                                      QString::number(terminalId);
  m_terminalModels.erase(terminalId);
}

void FFI::routeTerminalResponse(const QJsonObject& event) {
  // The terminal id as an int or a numeric text; 0 when missing or not a number.
  const QJsonValue v = event.value("terminal_id");
  int terminalId = 0;
  if (v.isDouble()) {
    // toInt gives 0 for a number that is not whole, so 1.5 is treated like a missing id.
    terminalId = v.toInt();
  } else if (v.isString()) {
    bool ok = false;
    terminalId = v.toString().toInt(&ok);
    if (!ok) {
      qCWarning(lcSession).noquote() << "[TerminalModel] Failed to parse terminal_id as integer: " +
                                            v.toString();
      terminalId = 0;
    }
  } else if (v.isUndefined()) {
    qCWarning(lcSession).noquote() << "[TerminalModel] Event does not contain terminal_id";
  } else {
    qCWarning(lcSession).noquote() << "[TerminalModel] Unexpected terminal_id type: " +
                                          v.toVariant().toString();
  }
  // An event that fell back to 0 still reaches a terminal registered as 0; an id nobody registered
  // is dropped silently.
  auto it = m_terminalModels.find(terminalId);
  if (it != m_terminalModels.end() && it->second.handleTerminalResponse)
    it->second.handleTerminalResponse(event);
}

// At -1 the displays are refreshed one after another, otherwise just the current one. `peerInfo`
// is held by reference across the suspensions, so the caller must keep it alive until the task
// ends.
QCoro::Task<void> sessionRefreshVideo(generated_bridge::VelmoranImpl& bind, QUuid sessionId,
                                      const PeerInfo& peerInfo) {
  if (peerInfo.currentDisplay == -1) {
    const auto count = peerInfo.displays.value().size();
    for (qsizetype i = 0; i < count; ++i)
      co_await bind.sessionRefresh(sessionId, static_cast<std::uintptr_t>(i));
  } else {
    co_await bind.sessionRefresh(sessionId,
                                 static_cast<std::uintptr_t>(std::max(0, peerInfo.currentDisplay)));
  }
}

QCoro::Task<void> setCanvasConfig(generated_bridge::VelmoranImpl& bind, QUuid sessionId, int currentDisplay,
                                  double xCursor, double yCursor, double xCanvas, double yCanvas,
                                  double scale) {
  // Reals keep a fraction so that the reader sees reals; the display is an int.
  auto real = [](double v) {
    // 17 significant digits are enough for a double to be read back exactly.
    QString t = QString::number(v, 'g', 17);
    // 2 becomes "2.0", while 0.5 and 1e+20 stay as they are because they already read as reals.
    if (!t.contains('.') && !t.contains('e') && !t.contains("inf") && !t.contains("nan")) t += ".0";
    return t;
  };
  // The five reals are filled in by one arg call and the display by a second, which takes %6 as
  // the lowest marker left.
  const QString value =
      QStringLiteral(
          "{\"xCursor\":%1,\"yCursor\":%2,\"xCanvas\":%3,\"yCanvas\":%4,\"scale\":%5,\"currentDisplay\":%6}")
          .arg(real(xCursor), real(yCursor), real(xCanvas), real(yCanvas), real(scale))
          .arg(currentDisplay);
  co_await bind.sessionSetUiOption(sessionId, QStringLiteral("canvas"), value);
}

// Dismisses by a tag made from the session id, so the waiting dialogs of other sessions stay open.
void clearWaitingForImage(SessionUi& dialogManager, const QUuid& sessionId) {
  dialogManager.dismissByTag(sessionTag(sessionId, QStringLiteral("waiting-for-image")));
}

}  // namespace app::models

namespace app {

void initGlobalFFI(WindowContext& ctx) {
  qCDebug(lcSession).noquote() << "_globalFFI init";
  // The container takes shared ownership, so the session lives on after this function returns.
  ctx.container().put(std::make_shared<models::FFI>(ctx));
  qCDebug(lcSession).noquote() << "_globalFFI init end";
}

}  // namespace app
