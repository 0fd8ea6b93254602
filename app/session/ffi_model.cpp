/*
 * Holds what a session knows about its peer and turns the core's events into changes of that state
 * and calls on the session's other models. An event enters through the callback of
 * `startEventListener`, passes `dispatch` and the route table filled by `registerRoutes`, and ends
 * in a handler; a malformed one throws `BadEvent`, which `dispatch` logs. Parts of the state are
 * also kept in `m_cachedPeerData`, in the form of events, so that `handleCachedPeerData` can
 * replay them. `parent` can vanish while a coroutine waits, so code that needs it after an await
 * tests it again.
 */
#include "session/ffi_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <limits>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "session/log.h"
#include "session/model.h"
#include "session/peer_states.h"
#include "session/session_models.h"

namespace app::models {

namespace {

using namespace std::chrono_literals;

// An event the core sent with a member missing or of another type.
class BadEvent : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string keyName(const char* key) {
  return std::string("\"") + key + "\"";
}

// A member that must be a text.
QString text(const QJsonObject& e, const char* key) {
  // A missing member reads as Undefined and a JSON null as Null, so a null is reported as "no
  // text" and not as missing.
  const QJsonValue v = e.value(QLatin1String(key));
  if (v.isUndefined()) throw BadEvent(keyName(key) + " is missing");
  if (!v.isString()) throw BadEvent(keyName(key) + " is no text");
  return v.toString();
}

// A member that may be missing, but is a text when it is there.
std::optional<QString> optText(const QJsonObject& e, const char* key) {
  const QJsonValue v = e.value(QLatin1String(key));
  // A JSON null counts as missing here, unlike in `text`; a number or a bool still throws below.
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) throw BadEvent(keyName(key) + " is no text");
  return v.toString();
}

// An empty text that is present comes back as it is; the fallback replaces a missing or null
// member.
QString textOr(const QJsonObject& e, const char* key, const QString& fallback = {}) {
  return optText(e, key).value_or(fallback);
}

// Just the exact text "true" counts: "True", "1" and a missing member give false, while a JSON
// bool throws in `optText`.
bool isTrueText(const QJsonObject& e, const char* key) {
  return optText(e, key) == QStringLiteral("true");
}

// A decimal text such as "current_display".
int decimal(const QJsonObject& e, const char* key) {
  const QString t = text(e, key);
  bool ok = false;
  // Blanks around the number are allowed, so " 2 " gives 2; "2.0", an empty text and values beyond
  // the range of int throw.
  const int n = t.trimmed().toInt(&ok);
  if (!ok) throw BadEvent(keyName(key) + " is no decimal number: " + t.toStdString());
  return n;
}

// A text that holds a JSON object; an empty object for an empty text.
QJsonObject jsonObjectText(const QString& t, const char* key) {
  const QJsonDocument doc = QJsonDocument::fromJson(t.toUtf8());
  if (!doc.isObject()) throw BadEvent(keyName(key) + " holds no JSON object");
  return doc.object();
}

// The lenient counterpart of `decimal`: a missing, empty or unreadable text gives `fallback`, so
// one bad coordinate does not cost the whole event. A member that is a JSON number still throws in
// `optText`.
double realText(const QJsonObject& e, const char* key, double fallback) {
  bool ok = false;
  const double v = textOr(e, key).toDouble(&ok);
  return ok ? v : fallback;
}

// As `realText`, for whole numbers: "1080.5" is no int and gives the fallback.
int intText(const QJsonObject& e, const char* key, int fallback) {
  bool ok = false;
  const int v = textOr(e, key).toInt(&ok);
  return ok ? v : fallback;
}

// Shaped like a "msgbox" event so that `handleMsgBox` can take it. The body must stay exactly this
// text, because that method picks the waiting box by comparing it.
QJsonObject waitingForImageBox() {
  return {{"type", "success"},
          {"title", "Successful"},
          {"text", "Connected, waiting for image..."},
          {"link", ""}};
}

QJsonObject idObject(const QString& id) {
  return {{"id", id}};
}

QString compact(const QJsonObject& o) {
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

FfiModel::FfiModel(FFI& owner) : parent(&owner), sessionId(owner.sessionId), m_ctx(owner.context()) {
  peerInfo = std::make_unique<PeerInfo>();
  clear();
  registerRoutes();
}

FfiModel::~FfiModel() = default;

QString FfiModel::dialogTag(const QString& suffix) const {
  return sessionTag(sessionId, suffix);
}

// A permission the peer has not sent counts as granted: an empty map gives true, and a stored
// false is what blocks the keyboard. After `clearPermissions` the answer is therefore true until
// the next "permission" event says otherwise.
bool FfiModel::keyboard() const {
  auto it = m_cachedPeerData.permissions.find(QStringLiteral("keyboard"));
  return it == m_cachedPeerData.permissions.end() || it.value();
}

// Drops what belongs to the peer and stops the timers that would act on it. Of the cached data it
// empties the permissions; the display rectangle, the view flags and the reconnect delay keep
// their values.
void FfiModel::clear() {
  setFileClipboard(QString(), -1);
  peerInfo = std::make_unique<PeerInfo>();
  m_selectedDisplay.reset();
  cancelPendingRestoreTimer();
  m_secure.reset();
  m_direct.reset();
  if (m_reconnectTimer) m_reconnectTimer->cancel();
  m_reconnectTimer.reset();
  if (m_restartReconnectTimer) m_restartReconnectTimer->cancel();
  m_restartReconnectTimer.reset();
  m_cachedPeerData.permissions.clear();
  if (m_waitingForImageTimer) m_waitingForImageTimer->cancel();
  if (m_screenshotTimer) m_screenshotTimer->cancel();
}

// Forgets the display to restore together with the timer. `cancelMonitorRestoreTimer` below stops
// the timer alone and leaves `m_pendingMonitorRestore` set.
void FfiModel::cancelPendingRestoreTimer() {
  if (m_monitorRestoreTimer) m_monitorRestoreTimer->cancel();
  m_monitorRestoreTimer.reset();
  m_pendingMonitorRestore.reset();
}

void FfiModel::cancelMonitorRestoreTimer() {
  if (m_monitorRestoreTimer) m_monitorRestoreTimer->cancel();
}

// `m_waitingForFirstImage` is left as it is: closing the box does not mean that an image has come.
void FfiModel::waitingForImageDialogClosed() {
  m_waitingForImageDialogShown = false;
  if (m_waitingForImageTimer) m_waitingForImageTimer->cancel();
}

void FfiModel::cancelScreenshotTimer() {
  if (m_screenshotTimer) m_screenshotTimer->cancel();
  m_screenshotTimer.reset();
}

void FfiModel::leaveRelativeMouseMode() {
  if (parent) parent->input().setRelativeMouseMode(false);
}

// ---- the dispatcher -----------------------------------------------------------

FfiModel::Dispatcher FfiModel::startEventListener(const QUuid& sid, const QString& peerId) {
  // The callback can outlive the model, so it holds a QPointer and does nothing once the model is
  // gone. While the model lives the work runs in its scope. The two ids are captured by value and
  // stay those given here.
  QPointer<FfiModel> self(this);
  return [self, sid, peerId](const QJsonObject& event) -> QCoro::Task<void> {
    if (self) co_await self->m_scope.run([&] { return self->dispatch(event, sid, peerId); });
  };
}

// The ids are fixed inside the callback, so a changed session or peer id takes effect only when a
// new callback is set.
void FfiModel::updateEventListener(const QUuid& sid, const QString& peerId) {
  m_ctx.platformFFI().setEventCallback(startEventListener(sid, peerId));
}

// The parameters are taken by value because the coroutine can suspend inside a handler, when
// references to the caller's objects might no longer hold.
QCoro::Task<void> FfiModel::dispatch(QJsonObject event, QUuid sid, QString peerId) {
  // Stands in the log line for an event without a readable name.
  QString name = QStringLiteral("?");
  // Exceptions end here, so a malformed event costs only itself and the stream goes on.
  try {
    name = text(event, "name");
    // Made before the await: GCC 12 destroys a temporary inside co_await twice.
    EventSource source{sid, std::move(peerId)};
    // False means that no route has this name. An event refused by a check, or expected but
    // without a handler yet, returns true and gives no warning. `name` is copied, not moved,
    // because both log lines need it afterwards.
    const bool known = co_await m_routes.handle(name, std::move(event), std::move(source));
    if (!known)
      qCWarning(lcSession).noquote() << "[FfiModel] Event is not handled in the fixed branch: " + name;
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote()
        << QStringLiteral("[FfiModel] Event \"%1\" dropped: %2").arg(name, QString::fromUtf8(e.what()));
  }
}

namespace {

// A handler that is done when it returns.
template <class F>
EventRoutes::Handler now(F f) {
  // The coroutine has no await of its own, so `f` has run to its end once the task is handed back.
  // An exception from `f` travels in the task to the awaiting dispatcher.
  return [f](const QJsonObject& e, const EventSource& s) -> QCoro::Task<void> {
    f(e, s);
    co_return;
  };
}

// Reads the members every taker of the event relies on; the event goes on.
template <class F>
EventRoutes::Check reads(F f) {
  // `f` is called for its exceptions: the values it reads are thrown away, and a mistyped member
  // throws before a handler sees the event.
  return [f](const QJsonObject& e) {
    f(e);
    return true;
  };
}

}  // namespace

// This model's handlers, and the names of the events that other models take
// with what is read of them first.
void FfiModel::registerRoutes() {
  // The `s` passed to the handlers carries the ids bound in `startEventListener`, so a handler
  // given them acts on the session that delivered the event.
  EventRoutes& r = m_routes;
  r.set("glimmerstead_recovery", now([this](auto& e, auto&) {
          if (recoveryEventHandler) recoveryEventHandler(e);
        }));
  r.set("msgbox", now([this](auto& e, auto& s) {
          // The recovery hook sees each message box first. When it returns true it has taken the
          // box: nothing is shown, and both timed reconnects are stopped so that neither fires
          // behind its back.
          if (recoveryDisconnectHandler && recoveryDisconnectHandler(e)) {
            if (m_reconnectTimer) m_reconnectTimer->cancel();
            if (m_restartReconnectTimer) m_restartReconnectTimer->cancel();
            return;
          }
          handleMsgBox(e, s.sessionId);
        }));
  r.set("toast", now([this](auto& e, auto&) { handleToast(e); }));
  r.set("set_multiple_windows_session", now([this](auto& e, auto&) { handleMultipleWindowsSession(e); }));
  // Passed on as a task instead of through `now`, because this handler awaits the core and the
  // dispatcher has to wait with it. The false marks a live event, not a replay.
  r.set("peer_info", [this](auto& e, auto& s) { return handlePeerInfo(e, s.peerId, false); });
  r.set("sync_peer_info", now([this](auto& e, auto& s) { handleSyncPeerInfo(e, s.sessionId, s.peerId); }));
  r.set("sync_platform_additions", now([this](auto& e, auto&) { handlePlatformAdditions(e); }));
  r.set("connection_ready", now([this](auto& e, auto& s) { handleConnectionReady(e, s.peerId); }));
  r.set("switch_display", now([this](auto& e, auto& s) { handleSwitchDisplay(e, s.sessionId, s.peerId); }));
  r.set("cursor_id", now([this](auto& e, auto&) {
          // Read for its exception alone: `updateLastCursorId` would take a missing id for an
          // empty one, so the event is refused before the cursor is touched.
          text(e, "id");
          updateLastCursorId(e);
          handleCursorId(e);
        }));
  r.set("cursor_position", [this](auto& e, auto& s) -> QCoro::Task<void> {
    if (parent) co_await parent->picture().updateCursorPosition(e, s.peerId);
  });
  r.set("glimmerstead_file_clipboard", now([this](auto& e, auto&) { handleFileClipboard(e); }));
  r.set("clipboard", now([this](auto& e, auto&) {
          const QString content = text(e, "content");
          if (parent) parent->dialogManager().setClipboardText(content);
        }));
  r.set("permission", now([this](auto& e, auto& s) { updatePermission(e, s.peerId); }));
  // The checks throw for a "text" of another type but let a missing one pass; the server form also
  // needs a decimal "id".
  r.expect("chat_client_mode", reads([](auto& e) { textOr(e, "text"); }));
  r.expect("chat_server_mode", reads([](auto& e) {
             decimal(e, "id");
             textOr(e, "text");
           }));
  r.set("terminal_response", now([this](auto& e, auto&) {
          if (parent) parent->routeTerminalResponse(e);
        }));
  // No check is given for these, so whatever the events hold reaches the handler that joins, which
  // has to validate the members itself.
  for (const char* name :
       {"file_dir", "empty_dirs", "job_progress", "job_done", "job_error", "override_file_confirm",
        "load_last_job", "update_folder_files", "add_connection", "on_client_remove"})
    r.expect(name);
  r.set("update_quality_status", now([this](auto& e, auto&) {
          if (parent) parent->qualityMonitorModel->updateQualityStatus(e);
        }));
  r.set("update_block_input_state", now([this](auto& e, auto& s) { updateBlockInputState(e, s.peerId); }));
  r.set("update_privacy_mode", now([this](auto&, auto& s) { updatePrivacyMode(s.sessionId, s.peerId); }));
  r.expect("show_elevation", reads([](auto& e) { textOr(e, "show"); }));
  r.set("cancel_msgbox", now([this](auto& e, auto& s) { cancelMsgBox(e, s.sessionId); }));
  r.set("switch_back", [this](auto& e, auto& s) { return handleSwitchBack(e, s.sessionId); });
  r.set("portable_service_running", now([this](auto& e, auto&) { handlePortableServiceRunning(e); }));
  r.set("on_url_scheme_received", now([this](auto& e, auto&) { onUrlSchemeReceived(e); }));
  for (const char* name : {"on_voice_call_waiting", "on_voice_call_started", "on_voice_call_closed",
                           "on_voice_call_incoming", "update_voice_call_state"})
    r.expect(name);
  r.set("fingerprint", now([this](auto& e, auto& s) {
          FingerprintState::trySet(m_ctx.container(), s.peerId, textOr(e, "fingerprint"));
        }));
  // Only the main window keeps the personal address book.
  r.expect("sync_peer_hash_password_to_personal_ab", [this](const QJsonObject& e) {
    // In the main window an event without "id" or "hash" is dropped in silence, but one whose "id"
    // or "hash" is no text throws and is logged. In other windows the event is dropped before its
    // members are read.
    return m_ctx.boot().windowDesktopType == DesktopType::main && optText(e, "id") && optText(e, "hash");
  });
  r.set("sync_peer_hash_password_to_personal_ab",
        toGlobalContainer("sync_peer_hash_password_to_personal_ab"));
  r.expect("cm_file_transfer_log");
  r.set("cm_file_transfer_log", toGlobalContainer("cm_file_transfer_log"));
  r.set("sync_peer_option", now([this](auto& e, auto& s) { handleSyncPeerOption(e, s.peerId); }));
  r.set("follow_current_display",
        now([this](auto& e, auto& s) { handleFollowCurrentDisplay(e, s.sessionId, s.peerId); }));
  r.set("use_texture_render", now([this](auto& e, auto& s) { handleUseTextureRender(e, s.sessionId); }));
  r.expect("selected_files");
  r.expect("send_emptry_dirs");
  r.set("record_status", now([this](auto& e, auto&) { handleRecordStatus(e); }));
  r.expect("printer_request");
  r.expect("screenshot");
  r.set("exit_relative_mouse_mode", now([this](auto&, auto&) {
          if (parent) parent->input().exitRelativeMouseModeWithKeyRelease();
        }));
  // A missing or mistyped "action" drops the event without a log line, where a check made with
  // `reads` would throw.
  r.expect("shortcut_triggered", [](const QJsonObject& e) { return e.value("action").isString(); });
}

// Makes a handler that hands the event to the global container's own route table, where the check
// registered for that name runs again.
EventRoutes::Handler FfiModel::toGlobalContainer(const QString& name) {
  return [this, name](const QJsonObject& e, const EventSource& s) -> QCoro::Task<void> {
    // Looked up for each event, so a global container that appears after registration is found.
    // The comparison with `parent` also keeps this handler from passing the event to itself
    // without end.
    FFI* global = m_ctx.globalFFI();
    // In the global container itself this handler stands for a model that has not joined.
    if (!global || global == parent.data()) co_return;
    co_await global->ffiModel->routes().handle(name, e, s);
  };
}

void FfiModel::handleConnectionReady(const QJsonObject& e, const QString& peerId) {
  const bool isSecure = isTrueText(e, "secure");
  const bool isDirect = isTrueText(e, "direct");
  const QString streamType = textOr(e, "stream_type");
  // Progress of a clipboard transfer belongs to the connection before this one, so it starts over
  // with no state and -1 for the percentage.
  setFileClipboard(QString(), -1);
  setConnectionType(peerId, isSecure, isDirect, streamType);
  // Stops the second attempt that `restartReconnect` has waiting; left running, it would reconnect
  // a session that has just become ready.
  resetRestartReconnectState();
}

void FfiModel::handleFileClipboard(const QJsonObject& e) {
  const QString state = textOr(e, "state");
  const QJsonValue p = e.value("percent");
  bool ok = false;
  // Only a text is read as a percentage: "40" gives 40, while a JSON number, a missing member or
  // an unreadable text leaves `ok` false and is stored as -1.
  const int percent = p.isString() ? p.toString().toInt(&ok) : 0;
  // While a cancel is under way, progress still arriving is ignored until "cancelled" comes;
  // otherwise a late progress event would put the state back to a running transfer.
  if (m_fileClipboardState.value() == "cancelling" && state != "cancelled") return;
  setFileClipboard(state, ok ? percent : -1);
}

void FfiModel::setFileClipboard(const QString& state, int percent) {
  m_fileClipboardState = state;
  m_fileClipboardPercent = percent;
}

QCoro::Task<void> FfiModel::handleSwitchBack(QJsonObject e, QUuid sid) {
  // Read before the core is asked, so an event without a peer id throws and switches nothing.
  const QString peer = text(e, "peer_id");
  co_await m_ctx.bind().sessionSwitchSides(sid);
  if (parent) parent->dialogManager().closeConnection(peer);
}

void FfiModel::handleRecordStatus(const QJsonObject& e) {
  const auto type = m_ctx.boot().windowDesktopType;
  const bool start = isTrueText(e, "start");
  if (parent && (type == DesktopType::remote || type == DesktopType::viewCamera))
    parent->recordingModel->updateStatus(start);
}

void FfiModel::handleMultipleWindowsSession(const QJsonObject& e) {
  const QString sessions = text(e, "windows_sessions");
  if (!parent) return;
  parent->dialogManager().windowsSessions(
      common::translate(m_ctx, "Multiple Windows sessions found"),
      common::translate(m_ctx, "Please select the session you want to connect to"), sessions);
}

void FfiModel::handlePortableServiceRunning(const QJsonObject& e) {
  const bool running = isTrueText(e, "running");
  if (parent) parent->elevationModel->setRunning(running);
}

void FfiModel::onUrlSchemeReceived(const QJsonObject& e) {
  const QString url = text(e, "url").trimmed();
  if (!parent) return;
  SessionUi& ui = parent->dialogManager();
  const QString prefix = m_ctx.bind().mainUriPrefixSync();
  // First match wins: a link with the app's prefix that the UI accepts, then "close", then
  // bringing the window to the front, which also happens for a link the UI declines. An empty
  // prefix is ruled out because every text starts with it.
  if (!prefix.isEmpty() && url.startsWith(prefix) && ui.handleUriLink(url)) return;
  if (url == "close") {
    qCDebug(lcSession).noquote() << "closing all instances";
    QPointer<FFI> ffi = parent;
    // Put off to the event loop so that closing the windows does not destroy this model in the
    // middle of its own handler. The QPointer covers a parent that is gone by then.
    QTimer::singleShot(0, ffi, [ffi] {
      if (ffi) ffi->dialogManager().closeAllWindows();
    });
    return;
  }
  ui.windowOnTop();
}

void FfiModel::handleSyncPeerOption(const QJsonObject& e, const QString& peerId) {
  const QString k = text(e, "k");
  const QJsonValue v = e.value("v");
  if (k == "view-only") {
    // A JSON true and the texts "true" and "Y" switch view-only on; other values, and a missing
    // one, switch it off.
    const bool on = v.isBool() ? v.toBool() : (v.toString() == "true" || v.toString() == "Y");
    setViewOnly(peerId, on);
  } else if (k == "keyboard_mode") {
    if (parent) detach([&] { return parent->input().updateKeyboardMode(); }, "updateKeyboardMode");
  } else if (k == "input_source") {
    m_ctx.stateGlobal().getInputSource(true);
  }
}

void FfiModel::handleUseTextureRender(const QJsonObject& e, const QUuid& sid) {
  const bool use = textOr(e, "v") == "Y";
  if (parent) parent->picture().setUseTextureRender(use);
  // Must be set before the call below, which shows nothing once the first image is in. The second
  // flag keeps the timer started there from sending the OS password after a mere change of
  // renderer.
  m_waitingForFirstImage = true;
  m_textureRenderSwitched = true;
  if (parent) showConnectedWaitingForImage(sid, "success", "Successful", "Connected, waiting for image...");
}

// ---- peer info, displays and resolutions --------------------------------------

int FfiModel::sessionsCountOfKind(const QString& peerId) {
  const ConnType kind = parent ? parent->connType : ConnType::defaultConn;
  return static_cast<int>(m_ctx.bind().peerGetSessionsCount(peerId, static_cast<std::int32_t>(kind)));
}

// Reads the risky members, stores the peer's data and picks a display, then does what the
// connection kind needs. With `isCache` the event is a replay: no resolutions are read, no display
// restore is started and no further monitors are opened.
QCoro::Task<void> FfiModel::handlePeerInfo(QJsonObject evt, QString peerId, bool isCache) {
  auto& bind = m_ctx.bind();
  const ConnType kind = parent ? parent->connType : ConnType::defaultConn;
  // The other kinds show no picture, so for them "displays" is neither required nor decoded.
  const bool showsDisplays = kind == ConnType::defaultConn || kind == ConnType::viewCamera;
  // What would end the handling halfway is read first, so that a malformed
  // event changes nothing.
  const int c = decimal(evt, "current_display");
  std::optional<QList<Display>> decoded;
  if (showsDisplays) {
    try {
      decoded = decodeDisplays(text(evt, "displays"));
    } catch (const BadEvent&) {
      // This error already names its member and goes on unchanged; errors of the decoder itself
      // get the name put in front below.
      throw;
    } catch (const std::exception& err) {
      throw BadEvent(std::string("\"displays\": ") + err.what());
    }
  }
  const std::optional<QString> featuresText = optText(evt, "features");
  const QJsonObject features = featuresText ? jsonObjectText(*featuresText, "features") : QJsonObject();
  const QString version = textOr(evt, "version");

  if (parent && parent->siblings.chatVoiceCallReset) parent->siblings.chatVoiceCallReset();
  if (parent && parent->siblings.queryAuditGuid) parent->siblings.queryAuditGuid(peerId);
  QJsonObject cached = evt;
  // A replay does not read the resolutions, so they are not kept.
  cached.remove("resolutions");
  m_cachedPeerData.peerInfo = cached;
  detach([&] { return bind.mainLoadRecentPeers(); }, "main_load_recent_peers");
  if (parent) parent->dialogManager().dismissAll();

  PeerInfo& pi = *peerInfo;
  pi.version = version;
  try {
    // If the core throws for this version, the peer counts as one without multi-UI sessions and
    // the handling goes on.
    pi.supportsMultiUiSession = bind.isSupportMultiUiSession(version);
  } catch (const std::exception&) {
    pi.supportsMultiUiSession = false;
  }
  pi.username = textOr(evt, "username");
  pi.hostname = textOr(evt, "hostname");
  pi.platform = textOr(evt, "platform");
  pi.sasEnabled = isTrueText(evt, "sas_enabled");
  // Filled only while it is still -1, so a later peer info that reports another current display
  // does not move the primary one.
  if (pi.primaryDisplay == -1) pi.primaryDisplay = c;
  // A quick-support replay returns to the display selected in this window, which the cached event
  // knows nothing about.
  if (isCache && quickSupport && m_selectedDisplay) {
    pi.currentDisplay = *m_selectedDisplay;
  } else if (sessionsCountOfKind(peerId) <= 1) {
    // With several sessions of this kind to the peer, each keeps its own display.
    pi.currentDisplay = c;
  }
  CurrentDisplayState::trySet(m_ctx.container(), peerId, pi.currentDisplay);

  // Android peers get touch mode in any case. Otherwise a non-empty local option decides, with "Y"
  // for on; the session's own option is asked when the local one is empty, and there a non-empty
  // text is enough.
  if (pi.platform == "Android") {
    m_touchMode = true;
  } else {
    const QString local = bind.mainGetLocalOption(QStringLiteral("touch-mode"));
    if (local.isEmpty()) {
      const std::optional<QString> session =
          co_await bind.sessionGetOption(sessionId, QStringLiteral("touch-mode"));
      m_touchMode = session.value_or(QString()) != "";
    } else {
      m_touchMode = local == "Y";
    }
  }

  // The option may have been awaited above, and the session can have closed in the meantime.
  if (!parent || parent->closed) co_return;
  FFI& ffi = *parent;
  if (kind == ConnType::fileTransfer) {
    // This kind has nothing to lay out, so the file side is told that the session is ready and the
    // display part is skipped; terminals are treated likewise below.
    if (ffi.siblings.fileOnReady) ffi.siblings.fileOnReady();
  } else if (kind == ConnType::terminal) {
    for (const auto& [id, terminal] : ffi.terminalModels())
      if (terminal.onReady) terminal.onReady();
  } else if (showsDisplays) {
    // `decoded` holds a value here, as it was filled above under the same `showsDisplays`
    // condition.
    const QList<Display> displays = *decoded;
    pi.setDisplays(displays);
    // The all-displays view, -1, passes this test as well; an index past the end of the list gets
    // no view update.
    if (pi.currentDisplay < displays.size()) {
      if (isCache && quickSupport) {
        // A quick-support replay waits until the view is laid out before it goes on. In the other
        // case the update is detached, so the remaining steps do not wait for it.
        co_await updateCurDisplay(sessionId);
        if (!parent) co_return;
      } else {
        detach([&] { return updateCurDisplay(sessionId); }, "updateCurDisplay");
      }
    }
    const int chosen = m_selectedDisplay.value_or(pi.currentDisplay);
    const auto count = static_cast<int>(displays.size());
    // Decides whether the chosen display is to be brought back. If the event reports display 0 and
    // display 1 of 2 was selected before, `pending` stays 1. If one display is left, 1 is out of
    // range and nothing is restored; the same goes for a choice equal to the reported display and
    // for the option that spreads the displays over the local screens.
    std::optional<int> pending = chosen;
    if (isCache || chosen == c || chosen < -1 || chosen >= count || (chosen == -1 && count == 0) ||
        bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId).value_or(QString()) == "Y")
      pending.reset();
    startMonitorRestore(pending);
    // Displays show that the session works again: the retry delay returns to 1 second, the offline
    // period is forgotten and a pending restart attempt is stopped. From here a first image is
    // awaited.
    if (!displays.isEmpty()) {
      m_reconnectDelaySeconds = 1;
      m_offlineRetrySince.reset();
      resetRestartReconnectState();
      m_waitingForFirstImage = true;
      m_textureRenderSwitched = false;
    }
    pi.features.privacyMode = features.value("privacy_mode").toBool(false);
    if (!isCache) handleResolutions(textOr(evt, "resolutions"));
    ffi.elevationModel->onPeerInfo(pi);
  }
  // This has to follow the storing of `pi.version`, because `setViewOnly` compares that version
  // and returns early for peers below 1.2.0.
  if (kind == ConnType::defaultConn) {
    setViewOnly(peerId, bind.sessionGetToggleOptionSync(sessionId, QStringLiteral("view-only")));
    setShowMyCursor(bind.sessionGetToggleOptionSync(sessionId, QStringLiteral("show-my-cursor")));
  }
  if (showsDisplays) {
    const QString additions = textOr(evt, "platform_additions");
    // Unreadable additions are logged instead of thrown, since the peer's data is already stored
    // and display updates may be running.
    if (!additions.isEmpty()) {
      const QJsonDocument doc = QJsonDocument::fromJson(additions.toUtf8());
      if (doc.isObject())
        pi.platformAdditions = doc.object();
      else
        qCWarning(lcSession).noquote() << "Failed to decode platformAdditions not a JSON object";
    }
  }
  // From now on the peer counts as reached: `shouldAutoRetryOnOffline` may retry for it, and the
  // relay hint may ask for a note.
  pi.isSet = true;
  m_ctx.stateGlobal().resetLastResolutionGroupValues(peerId);
  // The mode is settled first, so that the input model, updated next, meets one the peer supports
  // if there is any.
  co_await checkDesktopKeyboardMode();
  if (!parent) co_return;
  co_await cancellable(parent->input().updateKeyboardMode());
  if (!parent || parent->closed) co_return;
  emit changed();
  if (isCache) co_return;
  if (quickSupport)
    openInitialQuickSupportMonitors();
  else
    detach([&] { return tryUseAllMyDisplaysForTheRemoteSession(peerId); },
           "tryUseAllMyDisplaysForTheRemoteSession");
}

// Replaces the restore that was waiting; an empty `pending` just cancels it.
void FfiModel::startMonitorRestore(std::optional<int> pending) {
  m_pendingMonitorRestore = pending;
  if (m_monitorRestoreTimer) m_monitorRestoreTimer->cancel();
  m_monitorRestoreTimer.reset();
  if (!m_pendingMonitorRestore || !parent) return;
  QPointer<FFI> ffi = parent;
  // The timer comes from the parent's clock and not from `m_scope`, so its callback protects
  // itself with a QPointer.
  m_monitorRestoreTimer = parent->clock().oneShot(1500ms, [ffi] {
    if (ffi) ffi->applyPendingMonitorRestore();
  });
}

void FfiModel::handleSyncPeerInfo(const QJsonObject& e, const QUuid& sid, const QString& peerId) {
  const std::optional<QString> text = optText(e, "displays");
  // An event without "displays" changes nothing, while one holding an empty list goes on to the
  // "No Displays" box unless the all-displays view is active.
  if (!text) return;
  QList<Display> displays;
  try {
    // Decoded before anything is stored, so a list that cannot be read leaves the old displays in
    // place.
    displays = decodeDisplays(*text);
  } catch (const std::exception& err) {
    throw BadEvent(std::string("\"displays\": ") + err.what());
  }
  PeerInfo& pi = *peerInfo;
  // Kept as the original text, the form in which `handlePeerInfo` reads it, so a replay sees the
  // new list.
  m_cachedPeerData.peerInfo["displays"] = *text;
  pi.setDisplays(displays);
  const auto count = static_cast<int>(displays.size());
  // The all-displays view stays valid whatever the count. With 2 displays left, a window on
  // display 1 just gets its geometry refreshed, while one on display 2 goes to the next branch.
  if (pi.currentDisplay == -1 || (pi.currentDisplay >= 0 && pi.currentDisplay < count)) {
    detach([&] { return updateCurDisplay(sid); }, "updateCurDisplay");
  } else if (count > 0) {
    if (parent)
      parent->dialogManager().msgBox(
          {"custom-nook-nocancel-hasclose-info", "Prompt", "display_is_plugged_out_msg", ""});
    // Goes to the primary display if it still exists, otherwise to the first: primary 2 in a list
    // that has shrunk to 2 entries gives 0.
    const int n = pi.primaryDisplay >= 0 && pi.primaryDisplay < count ? pi.primaryDisplay : 0;
    detach([&] { return m_ctx.bind().sessionSwitchDisplay(true, sid, {n}); }, "session_switch_display");
    // For other peers the current display is not changed here; `handleSwitchDisplay` sets it when
    // a "switch_display" event arrives.
    if (pi.supportsMultiUiSession) switchToNewDisplay(n, sid, peerId);
  } else {
    if (parent) parent->dialogManager().msgBox({"nocancel-error", "Prompt", "No Displays", ""});
  }
  if (parent) parent->picture().tryUpdateScrollStyle(300ms);
  emit changed();
}

void FfiModel::handlePlatformAdditions(const QJsonObject& e) {
  const std::optional<QString> text = optText(e, "platform_additions");
  if (!text) return;
  QJsonObject& additions = peerInfo->platformAdditions;
  if (!text->isEmpty()) {
    const QJsonObject added = jsonObjectText(*text, "platform_additions");
    // Merged member by member, so keys left out of the event keep their values. The two
    // virtual-display keys are the exception: leaving one out means it is gone.
    for (auto it = added.begin(); it != added.end(); ++it) additions.insert(it.key(), it.value());
    for (const char* key : {"velmoran_virtual_displays", "amyuni_virtual_displays"})
      if (!added.contains(QLatin1String(key))) additions.remove(QLatin1String(key));
  } else {
    // An empty text, unlike a missing member, clears both virtual-display entries and keeps the
    // other additions.
    additions.remove("velmoran_virtual_displays");
    additions.remove("amyuni_virtual_displays");
  }
  // Written back as text, because `handlePeerInfo` expects this member of the cached event to be a
  // text and parses it again.
  m_cachedPeerData.peerInfo["platform_additions"] = compact(additions);
}

void FfiModel::handleSwitchDisplay(const QJsonObject& e, const QUuid& sid, const QString& peerId) {
  const int d = decimal(e, "display");
  PeerInfo& pi = *peerInfo;
  if (pi.currentDisplay != -1) {
    // With several sessions of this kind to the peer, an event for a display not shown here may
    // concern another one and must not move this window.
    if (sessionsCountOfKind(peerId) > 1 && d != pi.currentDisplay) return;
    // Where multi-UI sessions are supported the window keeps its own display and the event merely
    // updates geometry; otherwise the window follows the event.
    if (!pi.supportsMultiUiSession) pi.currentDisplay = d;
  }
  // Starts from the defaults of `Display`, not from the old entry. A missing original size becomes
  // -1, which `isOriginalResolutionSet` takes as unknown.
  Display display;
  display.x = realText(e, "x", display.x);
  display.y = realText(e, "y", display.y);
  display.width = intText(e, "width", display.width);
  display.height = intText(e, "height", display.height);
  display.cursorEmbedded = intText(e, "cursor_embedded", 0) == 1;
  display.originalWidth = intText(e, "original_width", -1);
  display.originalHeight = intText(e, "original_height", -1);
  // The scale does not come from the event, so it is asked of `pi` before the list is replaced.
  display.scale = pi.scaleOfDisplay(d);
  QList<Display> displays = pi.displays.value();
  if (d < 0 || d >= displays.size()) return;
  displays[d] = display;
  pi.displays = displays;
  // A peer with multi-UI sessions can report a display this window does not show; its entry is
  // updated above, but the view is left as it is.
  if (!pi.supportsMultiUiSession || d == pi.currentDisplay)
    detach([&] { return updateCurDisplay(sid); }, "updateCurDisplay");
  if (!pi.supportsMultiUiSession) CurrentDisplayState::trySet(m_ctx.container(), peerId, d);
  if (!pi.supportsMultiUiSession || pi.currentDisplay == d) handleResolutions(textOr(e, "resolutions"));
  emit changed();
}

void FfiModel::handleFollowCurrentDisplay(const QJsonObject& e, const QUuid& sid, const QString& peerId) {
  // Without an index there is nothing to follow, though listeners are still told.
  if (!e.contains("display_idx")) {
    emit changed();
    return;
  }
  const int d = decimal(e, "display_idx");
  PeerInfo& pi = *peerInfo;
  // The all-displays view does not follow a single display, so the event is ignored.
  if (pi.currentDisplay == -1) return;
  pi.currentDisplay = d;
  CurrentDisplayState::trySet(m_ctx.container(), peerId, d);
  detach([&] { return m_ctx.bind().sessionSwitchDisplay(true, sid, {d}); }, "session_switch_display");
  emit changed();
}

// A list that cannot be parsed leaves the old resolutions in place. The error is logged here and
// not passed on, because the callers still have steps to finish.
void FfiModel::handleResolutions(const QString& value) {
  try {
    peerInfo->resolutions = parseResolutions(value);
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "Failed to parse resolutions:" + QString::fromUtf8(e.what());
  }
}

// Takes the displays shown at present, while `globalDisplaysRect` takes the whole list whatever is
// shown.
std::optional<QRectF> FfiModel::displaysRect() const {
  return models::displaysRect(peerInfo->getCurDisplays(), false, peerInfo->platform);
}

std::optional<QRectF> FfiModel::globalDisplaysRect() const {
  return models::displaysRect(peerInfo->displays.value(), true, peerInfo->platform);
}

bool FfiModel::isOriginalResolution() const {
  auto d = peerInfo->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

// -1 is what `handleSwitchDisplay` stores when the event gives no original size; both sides must
// differ from it.
bool FfiModel::isOriginalResolutionSet() const {
  auto d = peerInfo->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

// An original size of 0 by 0 is the mark tested here. An unknown size, -1 by -1, gives false.
bool FfiModel::isVirtualDisplayResolution() const {
  auto d = peerInfo->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

// Brings the view and the core in line with the rectangle of the shown displays: origin, view
// style, then session size. Without a rectangle nothing is touched.
QCoro::Task<void> FfiModel::updateCurDisplay(QUuid sid, bool updateCursorPos) {
  const std::optional<QRectF> r = displaysRect();
  if (!r) co_return;
  // An unchanged rectangle ends the work here, so repeated events cost neither a new layout nor a
  // size call to the core.
  if (m_rect && m_rect->left() == r->left() && m_rect->top() == r->top() && m_rect->right() == r->right() &&
      m_rect->bottom() == r->bottom())
    co_return;
  // The origin matters when the left or top edge has moved. A change from 1920x1080 to 1280x720 at
  // (0, 0) skips this step and goes on to the new size.
  if (!m_rect || m_rect->left() != r->left() || m_rect->top() != r->top()) {
    if (parent) parent->picture().updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
  }
  // Stored before the awaits: `updateSessionWidthHeight` reads the size from it, and a second call
  // arriving meanwhile compares against the new value.
  m_rect = r;
  if (parent) co_await cancellable(parent->picture().updateViewStyle(updateCursorPos));
  if (!parent || parent->closed) co_return;
  co_await updateSessionWidthHeight(sid);
  if (!parent) co_return;
  // Comes last, when the view has been laid out for the new rectangle.
  if (parent->input().isRelativeMouseMode()) parent->input().updatePointerLockCenter();
}

QCoro::Task<void> FfiModel::updateSessionWidthHeight(QUuid sid) {
  if (!m_rect) co_return;
  // The fraction is cut off: 1280.9 becomes 1280, and a width below 1 becomes 0 and is refused by
  // the next test.
  const int width = static_cast<int>(m_rect->width());
  const int height = static_cast<int>(m_rect->height());
  if (width <= 0 || height <= 0) {
    qCWarning(lcSession).noquote().nospace() << "invalid display size (" << width << "," << height << ")";
    co_return;
  }
  auto& bind = m_ctx.bind();
  const QList<Display> shown = peerInfo->getCurDisplays();
  if (shown.size() == 1) {
    // In the all-displays view a single shown display has index 0, as -1 would be no index for the
    // core.
    const int current = peerInfo->currentDisplay == -1 ? 0 : peerInfo->currentDisplay;
    co_await bind.sessionSetSize(sid, static_cast<std::uintptr_t>(current),
                                 static_cast<std::uintptr_t>(width), static_cast<std::uintptr_t>(height));
    co_return;
  }
  // Several shown displays are each reported with the size of the rectangle around them all, not
  // with their own. Two screens of 1920x1080 side by side are both reported as 3840x1080.
  for (qsizetype i = 0; i < shown.size(); ++i)
    co_await bind.sessionSetSize(sid, static_cast<std::uintptr_t>(i), static_cast<std::uintptr_t>(width),
                                 static_cast<std::uintptr_t>(height));
}

// The local half of a switch: it changes what this window shows without asking the core. The
// callers here send `sessionSwitchDisplay` themselves before they come to it.
void FfiModel::switchToNewDisplay(int display, const QUuid& sid, const QString& peerId,
                                  bool updateCursorPos) {
  // Set before the update, which works out the rectangle from the displays shown now.
  peerInfo->currentDisplay = display;
  detach([&] { return updateCurDisplay(sid, updateCursorPos); }, "updateCurDisplay");
  CurrentDisplayState::trySet(m_ctx.container(), peerId, display);
}

QCoro::Task<void> FfiModel::openMonitorInTheSameTab(int display, bool recordSelection, bool updateCursorPos) {
  // Views ask for this: the model's scope ends it if the model goes first.
  return m_scope.run([=, this] { return openMonitor(display, recordSelection, updateCursorPos); });
}

QCoro::Task<void> FfiModel::openMonitor(int display, bool recordSelection, bool updateCursorPos) {
  if (!parent) co_return;
  // A recorded choice is what `handlePeerInfo` returns to after a reconnect. A restore still
  // waiting is dropped, as it would undo this choice when its timer fires.
  if (recordSelection) {
    m_selectedDisplay = display;
    cancelPendingRestoreTimer();
  }
  QList<std::int32_t> shown;
  if (display == -1) {
    // -1 stands for all displays, but the core is given plain indexes: 3 displays become 0, 1 and
    // 2.
    for (qsizetype i = 0; i < peerInfo->displays.value().size(); ++i)
      shown.push_back(static_cast<std::int32_t>(i));
  } else {
    shown.push_back(display);
  }
  // Copied now, since `parent` may be gone once the await returns.
  const QString peerId = parent->id;
  co_await m_ctx.bind().sessionSwitchDisplay(true, sessionId, shown);
  switchToNewDisplay(display, sessionId, peerId, updateCursorPos);
}

QCoro::Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  auto& bind = m_ctx.bind();
  if (bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId).value_or(QString()) != "Y") co_return;
  // Spreading out needs a peer with multi-UI sessions, more than one remote display and, as tested
  // below, more than one local screen; otherwise the window stays as it is.
  if (!peerInfo->supportsMultiUiSession || peerInfo->displays.value().size() <= 1 || !parent) co_return;
  const QList<QRect> screens = parent->dialogManager().screenRects();
  if (screens.size() <= 1) co_return;
  detach([&] { return bind.sessionSwitchDisplay(true, sessionId, {0}); }, "session_switch_display");
  // This window takes display 0 and moves to the first screen; the other displays get tabs or
  // windows of their own below.
  peerInfo->currentDisplay = 0;
  CurrentDisplayState::trySet(m_ctx.container(), peerId, 0);
  co_await cancellable(parent->dialogManager().tryMoveToScreenAndSetFullscreen(screens.first()));
  if (!parent) co_return;
  // Displays and screens are paired by index, starting at 1. With 3 displays and 2 screens n is 2,
  // so display 1 opens on screen 1 and display 2 is not opened.
  const auto n = std::min(peerInfo->displays.value().size(), screens.size());
  for (qsizetype i = 1; i < n; ++i)
    parent->dialogManager().openMonitorInNewTabOrWindow(static_cast<int>(i), peerId, screens[i]);
}

void FfiModel::openInitialQuickSupportMonitors() {
  if (!quickSupport || !onOpenQuickSupportMonitors || m_quickSupportMonitorsOpened) return;
  // Returns before the flag is set, so a later peer info that does bring displays can still open
  // the monitors.
  if (!peerInfo->supportsMultiUiSession || peerInfo->displays.value().isEmpty()) return;
  if (!parent || parent->closed) return;
  // Set before the callback, so the peer info of a later reconnect does not open the monitors a
  // second time.
  m_quickSupportMonitorsOpened = true;
  onOpenQuickSupportMonitors();
}

QCoro::Task<void> FfiModel::checkDesktopKeyboardMode() {
  auto& bind = m_ctx.bind();
  const QUuid sid = sessionId;
  // With the UI as input source the stored mode is not consulted: "map" is set if the peer
  // supports it, else "legacy", and "translate" is not tried.
  if (common::isInputSourceUi(m_ctx)) {
    for (const char* mode : {"map", "legacy"}) {
      if (bind.sessionIsKeyboardModeSupported(sid, QLatin1String(mode))) {
        co_await bind.sessionSetKeyboardMode(sid, QLatin1String(mode));
        co_return;
      }
    }
    co_return;
  }
  const std::optional<QString> current = co_await bind.sessionGetKeyboardMode(sid);
  // A stored mode that the peer supports is kept. Otherwise the first supported one of the list
  // below is set, and if none is supported the mode stays unchanged.
  if (current && !current->isEmpty() && bind.sessionIsKeyboardModeSupported(sid, *current)) co_return;
  for (const char* mode : {"map", "translate", "legacy"}) {
    if (bind.sessionIsKeyboardModeSupported(sid, QLatin1String(mode))) {
      detach([&] { return bind.sessionSetKeyboardMode(sid, QLatin1String(mode)); },
             "session_set_keyboard_mode");
      co_return;
    }
  }
}

// ---- cached peer data and session flags -----------------------------------------

QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId, bool showWaiting) {
  // Replays cached data as if the events had just come. `data` is this coroutine's own copy, which
  // matters because the steps below write to `m_cachedPeerData` while they run.
  if (showWaiting) handleMsgBox(waitingForImageBox(), sessionId);
  updatePrivacyMode(sessionId, peerId);
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  co_await handlePeerInfo(data.peerInfo, peerId, true);
  // The cursor comes after the peer info, and only if one was cached; an empty object has no id to
  // show.
  if (!parent || parent->closed || data.lastCursorId.isEmpty()) co_return;
  updateLastCursorId(data.lastCursorId);
  handleCursorId(data.lastCursorId);
}

QCoro::Task<void> FfiModel::handleCursorData(QString id, int hotx, int hoty, int width, int height,
                                             QByteArray rgba) {
  // Cached in the shape of a "cursor_id" event, which is how `handleCachedPeerData` replays it,
  // and stored even when there is no parent to draw it.
  m_cachedPeerData.lastCursorId = idObject(id);
  if (!parent) co_return;
  parent->picture().setCurrentCursorId(id);
  co_await parent->picture().updateCursorData(id, hotx, hoty, width, height, std::move(rgba));
}

void FfiModel::updateLastCursorId(const QJsonObject& event) {
  if (parent) parent->picture().setCurrentCursorId(event.value("id").toString());
}

void FfiModel::handleCursorId(const QJsonObject& event) {
  m_cachedPeerData.lastCursorId = event;
  if (parent) parent->picture().updateCursorId(event);
}

void FfiModel::updatePermission(const QJsonObject& event, const QString& peerId) {
  // Every value is read before any is taken, so a malformed event changes nothing.
  QMap<QString, bool> given;
  for (auto it = event.begin(); it != event.end(); ++it) {
    // "name" holds the event's own name and is no permission.
    if (it.key() == "name" || it.key().isEmpty()) continue;
    if (!it.value().isString()) throw BadEvent("permission \"" + it.key().toStdString() + "\" is no text");
    given.insert(it.key(), it.value().toString() == "true");
  }
  // Taken before the merge, so that the loss of the keyboard can be told from a keyboard that was
  // already refused.
  const bool keyboardBefore = keyboard();
  // Merged into what is known: a permission the event leaves out keeps its value.
  for (auto it = given.begin(); it != given.end(); ++it)
    m_cachedPeerData.permissions.insert(it.key(), it.value());
  if (parent && parent->connType == ConnType::defaultConn)
    KeyboardEnabledState::trySet(m_ctx.container(), peerId, keyboard());
  // Only the step from granted to refused ends the relative mouse mode and shows the tip, so a
  // repeated refusal does not bring the toast again.
  if (keyboardBefore && !keyboard() && parent && parent->input().isRelativeMouseMode()) {
    parent->input().setRelativeMouseMode(false);
    parent->dialogManager().showToast("info", common::translate(m_ctx, "rel-mouse-permission-lost-tip"), 3s);
  }
  QStringList shown;
  for (auto it = m_cachedPeerData.permissions.begin(); it != m_cachedPeerData.permissions.end(); ++it)
    shown.push_back(it.key() + ": " + (it.value() ? "true" : "false"));
  qCDebug(lcSession).noquote() << "updatePermission: {" + shown.join(", ") + "}";
  emit changed();
}

void FfiModel::setPermissions(const QMap<QString, bool>& map) {
  m_cachedPeerData.permissions = map;
}

void FfiModel::clearPermissions() {
  m_cachedPeerData.permissions.clear();
}

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  try {
    // A peer below 1.2.0, or a version that cannot be compared, leaves both the flag and the
    // cursor state untouched.
    if (common::versionCmp(m_ctx, peerInfo->version, QStringLiteral("1.2.0")) < 0) return;
  } catch (const std::exception&) {
    return;
  }
  // View-only shows the remote cursor whatever the option says; leaving it returns to the stored
  // option. If that option cannot be read, the cursor state stays as it was.
  if (value) {
    ShowRemoteCursorState::trySet(m_ctx.container(), peerId, true);
  } else {
    try {
      const bool show =
          m_ctx.bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-remote-cursor"));
      ShowRemoteCursorState::trySet(m_ctx.container(), peerId, show);
    } catch (const std::exception&) {
    }
  }
  if (value != m_viewOnly) {
    m_viewOnly = value;
    emit changed();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == m_showMyCursor) return;
  m_showMyCursor = value;
  emit changed();
}

void FfiModel::updatePrivacyMode(const QUuid& sid, const QString& peerId) {
  emit changed();
  detach(
      [this, sid, peerId]() -> QCoro::Task<void> {
        auto& bind = m_ctx.bind();
        QString impl;
        try {
          // With the toggle off `impl` stays empty, and that is what gets stored. With it on, the
          // key of the implementation is stored, or the default below if the option has no value.
          if (bind.sessionGetToggleOptionSync(sid, QStringLiteral("privacy-mode"))) {
            const auto key = co_await bind.sessionGetOption(sid, QStringLiteral("privacy-mode-impl-key"));
            impl = key.value_or(QStringLiteral("privacy_mode_impl_mag"));
          }
        } catch (const std::exception&) {
          // A failed read leaves the state as it was instead of reporting privacy mode as off.
          co_return;
        }
        PeerPrivacyModeState::trySet(m_ctx.container(), peerId, impl);
      },
      "updatePrivacyMode");
}

void FfiModel::updateBlockInputState(const QJsonObject& event, const QString& peerId) {
  // Read first, so a malformed event throws before listeners are told of a change.
  const bool blocked = textOr(event, "input_state") == "on";
  emit changed();
  BlockInputState::trySet(m_ctx.container(), peerId, blocked);
}

void FfiModel::setConnectionType(const QString& peerId, bool isSecure, bool isDirect,
                                 const QString& streamType) {
  // The values go to the cache for a replay, to the members for this model, and to the peer's
  // shared state if one is registered; a missing shared state is not created here.
  m_cachedPeerData.secure = isSecure;
  m_cachedPeerData.direct = isDirect;
  m_cachedPeerData.streamType = streamType;
  m_secure = isSecure;
  m_direct = isDirect;
  if (ConnectionType* type = ConnectionTypeState::find(m_ctx.container(), peerId)) {
    type->setSecure(isSecure);
    type->setDirect(isDirect);
    type->setStreamType(streamType);
  }
}

// ---- message boxes and connection notices ---------------------------------------

void FfiModel::handleMsgBox(const QJsonObject& e, const QUuid& sid) {
  // The type, title and text must be present: a box lacking one of them throws before anything is
  // shown. The link may be missing.
  const QString type = text(e, "type");
  const QString title = text(e, "title");
  const QString body = text(e, "text");
  const QString link = textOr(e, "link");
  const bool hasRetry = isTrueText(e, "hasRetry");
  if (!parent) return;
  SessionUi& ui = parent->dialogManager();
  // Relative mouse mode ends before a dialog about trouble appears, so the pointer is not held
  // while the user has to answer. Any type containing "error" counts, such as "elevation-error".
  if (title == "Connection Error" || type.contains("error") || type == "restarting") leaveRelativeMouseMode();

  // The order of the tests counts: special types come first, then the waiting text, then the
  // title, and what fits none becomes a general message box.
  if (type == "re-input-password") {
    ui.wrongPassword(type, title, body);
  } else if (type == "input-2fa") {
    ui.enter2Fa();
  } else if (type == "input-password") {
    ui.enterPassword();
  } else if (type == "terminal-admin-login") {
    ui.enterUserLogin();
  } else if (type == "terminal-admin-login-password") {
    ui.enterUserLoginAndPassword();
  } else if (type == "restarting") {
    restartReconnect(sid);
  } else if (type == "restarting-show") {
    // The timed attempt gives way to the immediate one; otherwise the session would be reconnected
    // again shortly after.
    if (m_restartReconnectTimer) m_restartReconnectTimer->cancel();
    m_restartReconnectTimer.reset();
    reconnect(sid, false);
  } else if (type == "wait-remote-accept-nook") {
    ui.waitAccept(type, title, body);
  } else if (type == "on-uac" || type == "on-foreground-elevated") {
    ui.onBlock(type, title, body);
  } else if (type == "wait-uac") {
    ui.waitUac(type);
  } else if (type == "elevation-error") {
    ui.elevationError(type, title, body);
  } else if (type == "relay-hint" || type == "relay-hint2") {
    detach([&] { return showRelayHintDialog(sid, type, title, body); }, "showRelayHintDialog");
  } else if (body == "Connected, waiting for image...") {
    // Recognised by its exact English text, so the comparison must see the body before it is
    // translated.
    showConnectedWaitingForImage(sid, type, title, body);
  } else if (title == "Privacy mode") {
    showPrivacyFailedDialog(sid, type, title, body, link, hasRetry);
  } else {
    // The offline test also starts its 30-second period when it first says yes. It is not called
    // when the event itself asks for a retry.
    const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, body);
    detach([&] { return showMsgBox(sid, type, title, body, link, retry); }, "showMsgBox");
  }
}

void FfiModel::restartReconnect(const QUuid& sid) {
  // A running timer means that a restart is already being handled: further "restarting" events
  // neither reconnect at once nor extend the wait.
  if (m_restartReconnectTimer) return;
  leaveRelativeMouseMode();
  cancelPendingRestoreTimer();
  detach([&] { return m_ctx.bind().sessionReconnect(sid, false); }, "session_reconnect");
  clearPermissions();
  // A second attempt 5 seconds after the first, unless a ready connection or a peer info with
  // displays cancels it.
  m_restartReconnectTimer = m_scope.singleShot(5s, [this, sid] {
    // Cleared before reconnecting, so that the next "restarting" event is not taken for part of
    // this round.
    m_restartReconnectTimer.reset();
    if (parent && !parent->closed) reconnect(sid, false);
  });
}

QCoro::Task<void> FfiModel::showMsgBox(QUuid sid, QString type, QString title, QString text, QString link,
                                       bool hasRetry) {
  if (!parent) co_return;
  SessionUi& ui = parent->dialogManager();
  const bool askNote =
      ui.allowAskForNoteAtEndOfConnection() && (title == "Connection Error" || type == "restarting");
  // Without a retry the session is over, so the note dialog takes the place of the message box and
  // the connection is closed after it.
  if (askNote && !hasRetry) {
    co_await cancellable(ui.connEndNote(type, title, text));
    if (parent) parent->dialogManager().closeConnection();
    co_return;
  }
  MsgBox box{type, title, text, link, {}, {}, {}};
  if (hasRetry) {
    box.reconnect = m_scope.callback([this, sid] { reconnect(sid, false); });
    // The box shows the same delay that the timer below uses. It is kept in 64 bits and capped
    // here, because the box takes an int.
    box.reconnectSeconds =
        static_cast<int>(std::min<std::int64_t>(m_reconnectDelaySeconds, std::numeric_limits<int>::max()));
  }
  if (askNote && hasRetry) {
    box.submit = m_scope.callback([this, type, title, text] {
      if (!parent) return;
      // Stops the timed reconnect before the note dialog opens; if it fired, `reconnect` would
      // dismiss all dialogs, the note among them.
      if (m_reconnectTimer) m_reconnectTimer->cancel();
      m_reconnectTimer.reset();
      detach(
          [this, type, title, text]() -> QCoro::Task<void> {
            if (!parent) co_return;
            co_await cancellable(parent->dialogManager().connEndNote(type, title, text));
            if (parent) parent->dialogManager().closeConnection();
          },
          "connEndNote");
    });
  }
  ui.msgBox(box);
  if (m_reconnectTimer) m_reconnectTimer->cancel();
  // The timer takes the delay before it is doubled, so it agrees with the box: starting from 1 the
  // waits are 1, 2, 4 and 8 seconds, until a peer info with displays sets them back.
  if (hasRetry) {
    m_reconnectTimer = m_scope.singleShot(std::chrono::seconds(m_reconnectDelaySeconds),
                                          [this, sid] { reconnect(sid, false); });
    // Doubles without bound in practice; saturates long before it could overflow.
    if (m_reconnectDelaySeconds < (std::int64_t{1} << 40)) m_reconnectDelaySeconds *= 2;
  } else {
    // A box without a retry ends the series, so the next failure starts again with 1 second and a
    // fresh offline period.
    m_reconnectDelaySeconds = 1;
    m_offlineRetrySince.reset();
  }
}

void FfiModel::cancelMsgBox(const QJsonObject& e, const QUuid& sid) {
  const QString tag = text(e, "tag");
  // The tag is combined with the session id, the form `dialogTag` uses for this model's own
  // session.
  if (parent) parent->dialogManager().dismissByTag(sessionTag(sid, tag));
}

void FfiModel::handleToast(const QJsonObject& e) {
  const QJsonValue dur = e.value("dur_msec");
  // A missing duration is allowed and becomes 2 seconds below, but a JSON null is neither missing
  // nor a number and is refused.
  if (!dur.isUndefined() && !dur.isDouble()) throw BadEvent("\"dur_msec\" is no number");
  const auto duration = std::chrono::milliseconds(dur.isUndefined() ? 2000 : dur.toInteger());
  const QString type = textOr(e, "type", QStringLiteral("info"));
  const QString body = textOr(e, "text");
  if (!parent) return;
  parent->dialogManager().showToast(type, body.isEmpty() ? body : common::translate(m_ctx, body), duration);
}

void FfiModel::reconnect(const QUuid& sid, bool forceRelay) {
  // This reconnect takes the place of a timed one still pending; left to fire,
  // that one would tear down the connection this one brings back.
  if (m_reconnectTimer) m_reconnectTimer->cancel();
  m_reconnectTimer.reset();
  if (parent) leaveRelativeMouseMode();
  // A restore waiting from the old connection is dropped; the peer info of the new one decides
  // again whether a display has to be brought back.
  cancelPendingRestoreTimer();
  detach([&] { return m_ctx.bind().sessionReconnect(sid, forceRelay); }, "session_reconnect");
  // Until the peer sends its permissions again, `keyboard()` answers true.
  clearPermissions();
  if (!parent) return;
  SessionUi& ui = parent->dialogManager();
  // Must come before the loading dialog, which would otherwise be dismissed along with the old
  // ones.
  ui.dismissAll();
  QPointer<FFI> ffi = parent;
  ui.showLoading(QStringLiteral("Connecting..."), [ffi] {
    if (ffi) ffi->dialogManager().closeConnection();
  });
}

bool FfiModel::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text) {
  if (type != "error" || title != "Connection Error" || text != "Remote desktop is offline") return false;
  // A peer that has not been reached yet gets no automatic retry: being offline is then a plain
  // answer, not an interruption.
  if (!peerInfo->isSet) return false;
  const QDateTime now = m_ctx.clock().now();
  // The first offline error opens the period and is retried. Later ones are retried while fewer
  // than 30 whole seconds have passed: at 29 yes, at 30 no. `showMsgBox` then shows a box without
  // a retry and closes the period.
  if (!m_offlineRetrySince) {
    m_offlineRetrySince = now;
    return true;
  }
  return m_offlineRetrySince->secsTo(now) < 30;
}

void FfiModel::resetRestartReconnectState() {
  if (m_restartReconnectTimer) m_restartReconnectTimer->cancel();
  m_restartReconnectTimer.reset();
}

QCoro::Task<void> FfiModel::showRelayHintDialog(QUuid sid, QString type, QString title, QString text) {
  if (!parent) co_return;
  // A text containing one of these numbers is shown without the relay tip.
  const QString tip = text.contains("10054") || text.contains("104")
                          ? QString()
                          : QStringLiteral("\n\n") + common::translate(m_ctx, "relay_hint_tip");
  const QString shown = common::translate(m_ctx, text) + tip;
  SessionUi& ui = parent->dialogManager();
  // For a peer that was reached before, the note dialog can replace the hint. A false answer
  // closes the connection, a true one leaves it alone.
  if (ui.allowAskForNoteAtEndOfConnection() && peerInfo->isSet) {
    const bool retried = co_await cancellable(ui.connEndNote(type, title, shown));
    if (!retried && parent) parent->dialogManager().closeConnection();
    co_return;
  }
  RelayHint hint{type, title, shown, {}, {}, {}};
  QPointer<FFI> ffi = parent;
  // Closing needs just the owner, so a QPointer to it is enough. The two callbacks below use this
  // model and are therefore tied to its scope; they differ in whether the relay is forced.
  hint.close = [ffi] {
    if (ffi) ffi->dialogManager().closeConnection();
  };
  hint.retry = m_scope.callback([this, sid] { reconnect(sid, false); });
  hint.connectViaRelay = m_scope.callback([this, sid] { reconnect(sid, true); });
  ui.relayHint(hint);
}

void FfiModel::showPrivacyFailedDialog(const QUuid& sid, const QString& type, const QString& title,
                                       const QString& text, const QString& link, bool hasRetry) {
  // The box comes whatever happens meanwhile, as long as the session does.
  m_scope.singleShot(3s, [this, sid, type, title, text, link, hasRetry] {
    detach([&] { return showMsgBox(sid, type, title, text, link, hasRetry); }, "showMsgBox");
  });
}

void FfiModel::showConnectedWaitingForImage(const QUuid& sid, const QString& type, const QString& title,
                                            const QString& text) {
  // Once the first image has come, a late "Connected" message must not cover it with a waiting
  // box.
  if (!m_waitingForFirstImage || !parent) return;
  parent->dialogManager().waitingForImage(type, title, text);
  m_waitingForImageDialogShown = true;
  // A repeated message starts the 1.5 seconds over instead of leaving two timers running.
  if (m_waitingForImageTimer) m_waitingForImageTimer->cancel();
  m_waitingForImageTimer = m_scope.singleShot(1500ms, [this, sid] {
    // Tested when the timer fires, not when it is set: an image that has come by then, or a change
    // of renderer, makes the OS password call needless.
    if (m_waitingForFirstImage && !m_textureRenderSwitched)
      detach([&] { return m_ctx.bind().sessionInputOsPassword(sid, QString()); },
             "session_input_os_password");
  });
  detach([&] { return m_ctx.bind().sessionOnWaitingForImageDialogShow(sid); },
         "session_on_waiting_for_image_dialog_show");
}

}  // namespace app::models
