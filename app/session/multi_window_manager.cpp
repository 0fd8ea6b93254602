/*
 * Decides which window takes a session, and tracks the session windows by kind. A request to open
 * one becomes a JSON text, which openSession sends to an open window, gives to a hidden window it
 * brings back, or passes to a new window at creation. Messages from other windows come in through
 * the single handler set in the constructor, which looks them up in m_methods, so the methods must
 * be set before markStartedUp is called. activeWindows and inactiveWindows record which windows
 * are shown and which are hidden but reusable. Once no window is active, onActiveWindowChanged
 * closes the session windows and ends the application.
 */
#include "session/multi_window_manager.h"

#include <QCoroSignal>

#include <window_port/channels.h>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "core/option_helpers.h"
#include "core/platform_channel.h"
#include "core/window_context.h"
#include "session/connect.h"
#include "session/log.h"
#include "session/window_positions.h"

namespace app::utils {

namespace {

using ordered_json = nlohmann::ordered_json;
using runner::ChannelError;

std::string utf8(const QString& s) {
  return s.toStdString();
}

// An absent value becomes an explicit JSON null, so the key is still written; callers that want
// the key left out test the optional themselves.
ordered_json orNull(const std::optional<QString>& v) {
  return v ? ordered_json(utf8(*v)) : ordered_json(nullptr);
}

ordered_json orNull(const std::optional<bool>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// dump() without an indent gives one line of compact JSON, and ordered_json keeps the keys in the
// order they were assigned.
QString text(const ordered_json& j) {
  return QString::fromStdString(j.dump());
}

// The value names of the window types, as "move_tab_to_new_window" carries them.
std::optional<WindowType> windowTypeFromName(const QString& name) {
  // Built once and matched with case: "Terminal" is found, "terminal" gives nullopt. "Unknown" is
  // a valid name here, so a caller must still check that the type suits it.
  static const std::map<QString, WindowType> names = {{"Main", WindowType::Main},
                                                      {"RemoteDesktop", WindowType::RemoteDesktop},
                                                      {"FileTransfer", WindowType::FileTransfer},
                                                      {"ViewCamera", WindowType::ViewCamera},
                                                      {"PortForward", WindowType::PortForward},
                                                      {"Terminal", WindowType::Terminal},
                                                      {"Unknown", WindowType::Unknown}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// The peer id in a technician tab key: digits addressed through the service's
// own relay. A key on any other host names some other computer.
QString glimmersteadPeerIdOf(const QString& key) {
  // The part from the first '?' on is cut off before matching, so "123456789/r@<host>:21216?x=1"
  // is matched as "123456789/r@<host>:21216" and yields "123456789". The host is compared without
  // case, and every mismatch gives an empty string.
  static const QRegularExpression relayed(QStringLiteral(R"(^(\d{6,16})/r@([^/?#]+):21216$)"));
  const auto match = relayed.match(key.section(QLatin1Char('?'), 0, 0));
  if (!match.hasMatch() || match.captured(2).compare(kServiceHost, Qt::CaseInsensitive) != 0)
    return QString();
  return match.captured(1);
}

QVariantMap idArg(int id) {
  return {{QStringLiteral("id"), id}};
}

// Gives nullopt when the argument is not a map, has no "id", or holds one that does not convert to
// a number; the "show" and "hide" methods then change nothing.
std::optional<int> idOf(const QVariant& arg) {
  const QVariant id = arg.toMap().value(QStringLiteral("id"));
  bool ok = false;
  const int value = id.toInt(&ok);
  return ok ? std::optional(value) : std::nullopt;
}

}  // namespace

// Without a port no handler is installed, and the manager receives no calls from other windows.
VelmoranMultiWindowManager::VelmoranMultiWindowManager(WindowContext& ctx) : m_ctx(ctx) {
  if (runner::WindowPort* p = port()) {
    p->setMethodHandler(
        [this](const QString& method, const QVariant& arg, int caller) -> QCoro::Task<runner::Reply> {
          // The interceptor sees a call before the method table does. It is copied first, so
          // replacing the member during the wait does not destroy the function being run; an empty
          // answer passes the call on to the table.
          if (MethodInterceptor intercept = interceptor) {
            std::optional<runner::Reply> answer = co_await intercept(method, arg, caller);
            if (answer) co_return std::move(*answer);
          }
          auto it = m_methods.find(method);
          // Only a method that is not found waits for startup; one already set is served even
          // while the window is still starting.
          if (it == m_methods.end() && !m_startedUp) {
            // A window that is still starting has not set up its methods yet:
            // a session sent to it then must not be lost.
            QPointer<VelmoranMultiWindowManager> self(this);
            co_await qCoro(this, &VelmoranMultiWindowManager::startedUp);
            // The manager can be destroyed during the wait, so the pointer is tested before any
            // member is touched again.
            if (!self)
              co_return tl::unexpected(ChannelError{QString::fromLatin1(runner::kWindowGone), method, {}});
            // The earlier lookup ended at end(), so the table must be searched again now that
            // startup may have filled it. A method still missing is answered as not implemented.
            it = m_methods.find(method);
          }
          if (it == m_methods.end()) {
            co_return tl::unexpected(ChannelError{QString::fromLatin1(runner::kNotImplemented), method, {}});
          }
          MethodHandler handler = it->second;  // a handler may replace itself
          co_return co_await handler(arg, caller);
        });
  }
}

VelmoranMultiWindowManager::~VelmoranMultiWindowManager() = default;

// Can be null, so callers test it before use; newSessionWindow instead relies on its callers
// having done so.
runner::WindowPort* VelmoranMultiWindowManager::port() const {
  return m_ctx.host();
}

// Call it once the window's methods are set: calls held in the handler resume on this signal and
// look up their method one last time. Further calls do nothing, so the signal is emitted once.
void VelmoranMultiWindowManager::markStartedUp() {
  if (m_startedUp) return;
  m_startedUp = true;
  emit startedUp();
}

// A second handler for the same name replaces the first. A call already running is unaffected,
// since the dispatcher works on its own copy.
void VelmoranMultiWindowManager::setMethod(const QString& method, MethodHandler handler) {
  m_methods[method] = std::move(handler);
}

// Drops the ids the port no longer lists from the five session lists and from both state sets,
// without telling the listeners. Without a port there is nothing to compare with, so everything
// stays.
void VelmoranMultiWindowManager::forgetClosedWindows() {
  runner::WindowPort* p = port();
  if (!p) return;
  const QList<int> open = p->windowIds();
  // Id 0 is the main window and is kept whether or not the port lists it; it leaves activeWindows
  // only through unregisterActiveWindow or closeWindows.
  auto gone = [&open](int id) { return id != 0 && !open.contains(id); };
  for (QList<int>* list : {&m_remoteDesktop, &m_fileTransfer, &m_viewCamera, &m_portForward, &m_terminal})
    list->removeIf(gone);
  std::erase_if(activeWindows, gone);
  std::erase_if(inactiveWindows, gone);
}

// Returns a reference to the member list, so append and clear on the result change the manager's
// state. Code that waits while looping takes a copy, because another call may sweep or extend the
// list in the meantime.
QList<int>& VelmoranMultiWindowManager::windowsOf(WindowType type) {
  // A window that closed itself (its last tab went) is no place for a session.
  forgetClosedWindows();
  switch (type) {
    case WindowType::Main:
      // Rebuilt on each call, so whatever a caller does to this list does not last.
      m_main = {0};
      return m_main;
    case WindowType::RemoteDesktop:
      return m_remoteDesktop;
    case WindowType::FileTransfer:
      return m_fileTransfer;
    case WindowType::ViewCamera:
      return m_viewCamera;
    case WindowType::PortForward:
      return m_portForward;
    case WindowType::Terminal:
      return m_terminal;
    case WindowType::Unknown:
      break;
  }
  // A scratch list emptied on each call, so an unknown type has no windows to offer.
  m_unknown.clear();
  return m_unknown;
}

// Sends to the first active window of the kind, or to the first in the list if none is active:
// with windows 3 and 5 and only 5 active, the target is 5. With no window or no port the result is
// an empty success, not an error, so it does not prove that anything was delivered.
QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::call(WindowType type, QString method,
                                                                    QVariant arg) {
  const QList<int> windows = windowsOf(type);
  if (windows.isEmpty() || !port()) co_return QVariant();
  int target = windows.first();
  for (int id : windows) {
    if (activeWindows.count(id)) {
      target = id;
      break;
    }
  }
  co_return co_await port()->invokeMethod(target, method, arg);
}

// "password" and "forceRelay" are written even when unset, as null, while the optional keys
// further down appear only when they have a value.
QString VelmoranMultiWindowManager::sessionJson(WindowType type, const QString& peerId,
                                                const NewSessionOptions& o) {
  ordered_json j;
  j["quickSupport"] = o.quickSupport;
  j["type"] = int(type);
  j["id"] = utf8(peerId);
  j["password"] = orNull(o.password);
  j["forceRelay"] = orNull(o.forceRelay);
  if (o.switchUuid) j["switch_uuid"] = utf8(*o.switchUuid);
  if (o.isRDP) j["isRDP"] = *o.isRDP;
  if (o.isSharedPassword) j["isSharedPassword"] = *o.isSharedPassword;
  if (o.connToken) j["connToken"] = utf8(*o.connToken);
  return text(j);
}

// Unlike sessionJson, this writes every key each time, with null for an unset option.
QString VelmoranMultiWindowManager::terminalJson(const QString& peerId, const NewSessionOptions& o) {
  ordered_json j;
  j["type"] = int(WindowType::Terminal);
  j["id"] = utf8(peerId);
  j["password"] = orNull(o.password);
  j["forceRelay"] = orNull(o.forceRelay);
  j["isSharedPassword"] = orNull(o.isSharedPassword);
  j["connToken"] = orNull(o.connToken);
  return text(j);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newSession(WindowType type, QString method,
                                                                          QString peerId,
                                                                          NewSessionOptions options) {
  const QString json = sessionJson(type, peerId, options);
  // Stays true for every kind but remote desktop, and also when reading the option throws, so a
  // failed read falls back to tabs.
  bool openInTabs = true;
  if (type == WindowType::RemoteDesktop) {
    try {
      openInTabs =
          common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("enable-open-new-connections-in-tabs"));
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "Failed to read enable-open-new-connections-in-tabs:" << e.what();
    }
  }
  const QList<int> windows = windowsOf(type);
  // Asks the windows whether one already shows this peer. With a single window in tab mode the
  // question is skipped, since openSession sends the session to that same window anyway.
  if (port() && (windows.size() > 1 || !openInTabs)) {
    for (int id : windows) {
      const runner::Reply claimed =
          co_await port()->invokeMethod(id, QStringLiteral("active_session"), peerId);
      // Only a reply that converts to true ends the search; a failed call counts as a no and the
      // next window is asked.
      if (claimed && claimed->toBool()) co_return QVariant();
    }
  }
  co_return co_await openSession(openInTabs, type, method, peerId, json);
}

// In tab mode the session goes to an existing window of the kind, or to a new one if there is
// none. Otherwise a hidden window of the kind is reused before a new one is created, and a visible
// window is never given the session.
QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::openSession(bool openInTabs, WindowType type,
                                                                           QString method, QString peerId,
                                                                           QString json,
                                                                           std::optional<QRectF> screenRect) {
  runner::WindowPort* p = port();
  if (!p) co_return QVariant();
  const QList<int> windows = windowsOf(type);
  if (openInTabs) {
    if (!windows.isEmpty()) co_return co_await call(type, method, json);
    co_await newSessionWindow(type, peerId, json, false);
    co_return QVariant();
  }
  if (!inactiveWindows.empty()) {
    for (int id : windows) {
      // inactiveWindows mixes all kinds, so only ids that are also in this kind's list qualify.
      if (!inactiveWindows.count(id)) continue;
      // The window is moved while still hidden, before it gets the session. A given screenRect
      // means the caller chose the place, so the stored position is left out.
      if (!screenRect) co_await common::restoreWindowPosition(m_ctx, type, id, peerId);
      const runner::Reply answer = co_await p->invokeMethod(id, method, json);
      // A failed call is returned as it is: the window stays marked inactive, and no new window is
      // tried.
      if (!answer) co_return answer;
      // A remote-desktop window shows itself.
      if (method != QLatin1String("new_remote_desktop")) (void)p->show(id);
      // Not awaited, but a QCoro task runs at once up to its first suspension, so both sets are
      // already updated here; only the listeners may finish later.
      registerActiveWindow(id);
      co_return QVariant();
    }
  }
  co_await newSessionWindow(type, peerId, json, screenRect.has_value());
  co_return QVariant();
}

// The caller must have checked that the port exists. The session text goes in at creation, so no
// method call follows for a new window.
QCoro::Task<int> VelmoranMultiWindowManager::newSessionWindow(WindowType type, QString peerId, QString json,
                                                              bool placedByScreen) {
  runner::WindowPort* p = port();
  const int id = p->createWindow(json);
  // The default size grows by 20 per window id, so id 3 gets 1340 by 780 before it is centred, and
  // windows do not cover each other exactly. With placedByScreen the frame is left alone, as the
  // rectangle travels in the JSON.
  if (!placedByScreen) {
    (void)p->setFrame(id, QRect(0, 0, 1280 + 20 * id, 720 + 20 * id));
    (void)p->center(id);
  }
  (void)p->setTitle(id, common::getWindowNameWithId(m_ctx, peerId, type));
  // Shown on the next turn of the event loop. The port is fetched again because it may be gone by
  // then, and using this as the context cancels the call if the manager is destroyed first.
  QTimer::singleShot(0, this, [this, id] {
    if (runner::WindowPort* p = port()) (void)p->show(id);
  });
  registerActiveWindow(id);
  windowsOf(type).append(id);
  co_return id;
}

// Returns the text of a refusal, or nullopt when the session may go on. The check runs only in the
// technician application and only if requireOtherComputer is set; callers turn the text into a
// "local_host" error.
QCoro::Task<std::optional<QString>> VelmoranMultiWindowManager::hostGuard(const QString& peerId) {
  if (common::appNameOrEmpty(m_ctx) != kAppNameTechnician || !requireOtherComputer) co_return std::nullopt;
  co_return co_await requireOtherComputer(peerId);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newRemoteDesktop(QString peerId,
                                                                                NewSessionOptions options) {
  if (auto refused = co_await hostGuard(peerId)) {
    co_return tl::unexpected(ChannelError{QStringLiteral("local_host"), *refused, {}});
  }
  options.connToken.reset();  // the remote-desktop window takes no token
  co_return co_await newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), peerId,
                                options);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newFileTransfer(QString peerId,
                                                                               NewSessionOptions options) {
  if (auto refused = co_await hostGuard(peerId)) {
    co_return tl::unexpected(ChannelError{QStringLiteral("local_host"), *refused, {}});
  }
  co_return co_await newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), peerId,
                                options);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newViewCamera(QString peerId,
                                                                             NewSessionOptions options) {
  co_return co_await newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), peerId, options);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newPortForward(QString peerId, bool isRDP,
                                                                              NewSessionOptions options) {
  // Setting the option even for false makes sessionJson write "isRDP" in every port-forward
  // message.
  options.isRDP = isRDP;
  co_return co_await newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), peerId, options);
}

QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newTerminal(QString peerId,
                                                                           NewSessionOptions options) {
  runner::WindowPort* p = port();
  if (!p) co_return QVariant();
  const QList<int> windows = windowsOf(WindowType::Terminal);
  // New windows are appended, so going backwards asks the newest terminal window first. If none
  // claims the peer, a new window is created; a terminal session is not sent to an existing window
  // from here.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const runner::Reply claimed = co_await p->invokeMethod(*it, QStringLiteral("active_session"), peerId);
    if (claimed && claimed->toBool()) co_return QVariant();
  }
  co_await newSessionWindow(WindowType::Terminal, peerId, terminalJson(peerId, options), false);
  co_return QVariant();
}

// Passing false for openInTabs means the drop goes to a hidden file-transfer window or a new one,
// never into a visible window. The windows are not asked whether they already show the peer.
QCoro::Task<MultiWindowCallResult> VelmoranMultiWindowManager::newFileDrop(QString peerId,
                                                                           std::optional<QString> password,
                                                                           QStringList paths) {
  if (auto refused = co_await hostGuard(peerId)) {
    co_return tl::unexpected(ChannelError{QStringLiteral("local_host"), *refused, {}});
  }
  ordered_json j;
  j["type"] = int(WindowType::FileTransfer);
  j["id"] = utf8(peerId);
  j["password"] = orNull(password);
  ordered_json files = ordered_json::array();
  for (const QString& path : paths) files.push_back(utf8(path));
  j["initialDroppedFiles"] = files;
  co_return co_await openSession(false, WindowType::FileTransfer, QStringLiteral("new_file_transfer"), peerId,
                                 text(j));
}

// Looks for a tab that reaches this peer through the service's relay and brings it forward.
// Returns false for an id that is not 6 to 16 digits, the only form glimmersteadPeerIdOf can
// return, so nothing else could match.
QCoro::Task<bool> VelmoranMultiWindowManager::activateGlimmersteadDesktop(QString peerId) {
  static const QRegularExpression digits(QStringLiteral(R"(^\d{6,16}$)"));
  runner::WindowPort* p = port();
  if (!p || !digits.match(peerId).hasMatch()) co_return false;
  const QList<int> windows = windowsOf(WindowType::RemoteDesktop);
  for (int id : windows) {
    const runner::Reply list = co_await p->invokeMethod(id, QStringLiteral("get_remote_list"), QString());
    if (!list || list->typeId() != QMetaType::QString) continue;  // a window gone is skipped
    for (const QString& key : list->toString().split(QLatin1Char(','))) {
      if (glimmersteadPeerIdOf(key) != peerId) continue;
      // The window is asked with the full tab key, not the bare peer id that was compared. If it
      // declines, the search goes on with the next key.
      const runner::Reply shown = co_await p->invokeMethod(id, QStringLiteral("active_session"), key);
      if (shown && shown->toBool()) co_return true;
    }
  }
  co_return false;
}

QCoro::Task<> VelmoranMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId, QString sessionId,
                                                             WindowType type) {
  // Only these two kinds can move; any other type is ignored without a message.
  if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return;
  ordered_json j;
  j["type"] = int(type);
  j["id"] = utf8(peerId);
  // The old window's id and the session id go along, so the receiving window can take over the
  // running session instead of beginning a new one.
  j["tab_window_id"] = windowId;
  j["session_id"] = utf8(sessionId);
  const QString method = type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop")
                                                           : QStringLiteral("new_view_camera");
  const auto answer = co_await openSession(false, type, method, peerId, text(j));
  if (!answer)
    qCDebug(lcSession).noquote() << "Failed to move the tab to a new window:" << answer.error().message;
}

QCoro::Task<> VelmoranMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display,
                                                             int displayCount,
                                                             std::optional<QRectF> screenRect,
                                                             int windowTypeIndex) {
  runner::WindowPort* p = port();
  if (!p) co_return;
  const bool camera = windowTypeIndex == int(WindowType::ViewCamera);
  const WindowType type = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const QList<int> windows = windowsOf(type);
  if (windows.size() > 1) {
    const QString ask = text(ordered_json{{"id", utf8(peerId)}, {"display", display}});
    for (int id : windows) {
      // The question names both peer and display, so a window showing another display of the same
      // peer need not claim it.
      const runner::Reply shown = co_await p->invokeMethod(id, QStringLiteral("active_display_session"), ask);
      if (shown && shown->toBool()) co_return;
    }
  }
  ordered_json displays = ordered_json::array();
  // A display of -1 stands for all of them: with displayCount 3 the list is [0,1,2], while display
  // 2 gives [2]. The "display" key still carries the original -1.
  if (display == -1) {
    for (int i = 0; i < displayCount; ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  ordered_json j;
  j["type"] = windowTypeIndex;
  j["id"] = utf8(peerId);
  j["tab_window_id"] = windowId;
  j["display"] = display;
  j["displays"] = displays;
  if (screenRect) {
    // Stored as edges, not as a size; the "open_monitor_session" method reads the same four keys
    // back into two corner points.
    j["screen_rect"] = ordered_json{{"l", screenRect->left()},
                                    {"t", screenRect->top()},
                                    {"r", screenRect->right()},
                                    {"b", screenRect->bottom()}};
  }
  co_await openSession(false, windowTypeFromIndex(windowTypeIndex),
                       camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop"),
                       peerId, text(j), screenRect);
}

// The result can be shorter than the number of other windows: hidden ones are not asked, and
// failed or null replies are left out.
QCoro::Task<QStringList> VelmoranMultiWindowManager::getOtherRemoteWindowCoords(int windowId) {
  QStringList coords;
  runner::WindowPort* p = port();
  if (!p) co_return coords;
  const QList<int> windows = windowsOf(WindowType::RemoteDesktop);
  for (int id : windows) {
    if (id == windowId || !activeWindows.count(id)) continue;
    const runner::Reply answer =
        co_await p->invokeMethod(id, QStringLiteral("remote_window_coords"), QString());
    if (answer && answer->isValid() && !answer->isNull()) coords << answer->toString();
  }
  co_return coords;
}

// Both sets change before the first wait, so a caller that does not await the task still leaves
// the state right. The id moves from one set to the other and is never left in both.
QCoro::Task<> VelmoranMultiWindowManager::registerActiveWindow(int windowId) {
  activeWindows.insert(windowId);
  inactiveWindows.erase(windowId);
  co_await notifyActiveWindow();
}

QCoro::Task<> VelmoranMultiWindowManager::unregisterActiveWindow(int windowId) {
  activeWindows.erase(windowId);
  // The main window is not recorded as inactive, because that set holds windows openSession may
  // reuse for a session.
  if (windowId != 0) inactiveWindows.insert(windowId);
  co_await notifyActiveWindow();
}

QCoro::Task<> VelmoranMultiWindowManager::notifyActiveWindow() {
  // Iterates over a copy, since a listener may change the list while it is awaited. They run one
  // after another, and an exception from one keeps the rest from running.
  const auto listeners = activeWindowListeners;
  for (const auto& listener : listeners) co_await listener();
}

QCoro::Task<> VelmoranMultiWindowManager::closeAllSubWindows() {
  if (closeManageUsersWindow) {
    // A failure here is only logged, so the session windows are still closed.
    try {
      co_await closeManageUsersWindow();
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "Failed to close the Manage Users window:" << e.what();
    }
  }
  for (WindowType type : {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                          WindowType::PortForward, WindowType::Terminal}) {
    co_await closeWindows(type);
  }
}

QCoro::Task<> VelmoranMultiWindowManager::closeWindows(WindowType type) {
  runner::WindowPort* p = port();
  // A copy, because the loop waits and windowsOf may alter the member list meanwhile.
  const QList<int> windows = windowsOf(type);
  if (!p || windows.isEmpty()) co_return;
  for (int i = 0; i < windows.size(); ++i) {
    const int id = windows[i];
    // Terminal windows save only the position of the last one in the list: with ids 4, 6 and 9,
    // only that of 9. Every other kind saves each window.
    if (type != WindowType::Terminal || i == windows.size() - 1) {
      qCDebug(lcSession).noquote() << "closing multi window, type:" << int(type) << "id:" << id;
      try {
        // Each window's frame is written at once: a shared pending save would
        // keep only the last window's.
        co_await common::saveWindowPosition(m_ctx, type, id, true);
      } catch (const std::exception& e) {
        qCDebug(lcSession).noquote() << "Failed to save window position of" << id << e.what();
      }
    }
    const runner::Done closed = p->close(id);
    // Erased directly rather than through unregisterActiveWindow, so closing a batch does not call
    // the listeners for each window.
    activeWindows.erase(id);
    if (!closed) {
      qCDebug(lcSession).noquote() << "Failed to close window" << id << closed.error().message;
      // Stops at the first window that will not close: the ones after it stay open, and the list
      // is not cleared.
      co_return;
    }
  }
  clearWindowType(type);
}

// Only empties the list of ids; it closes nothing, so the windows must be closed beforehand.
void VelmoranMultiWindowManager::clearWindowType(WindowType type) {
  windowsOf(type).clear();
}

QCoro::Task<> VelmoranMultiWindowManager::windowOnTop(std::optional<int> windowId) {
  qCDebug(lcSession).noquote() << QStringLiteral("Bring window '%1' on top")
                                      .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
  runner::WindowPort* p = port();
  if (!p) co_return;
  // No id means the main window, which registers itself as active directly and waits for the
  // listeners.
  if (!windowId) {
    // Out of the Dock first: showing a minimised window leaves it there.
    if (p->isMinimized(0).value_or(false)) (void)p->restore(0);
    (void)p->show(0);
    (void)p->focus(0);
    co_await registerActiveWindow(0);
    co_return;
  }
  (void)p->focus(*windowId);
  (void)p->show(*windowId);
  // Goes to window 0, whose "show" method registers the id as active there.
  call(WindowType::Main, QStringLiteral("show"), idArg(*windowId));  // not waited for
}

QCoro::Task<> VelmoranMultiWindowManager::onActiveWindowChanged() {
  // Swept first, so a window that closed itself does not count as active and keep the application
  // running.
  forgetClosedWindows();
  QStringList ids;
  for (int id : activeWindows) ids << QString::number(id);
  qCDebug(lcSession).noquote() << "[MultiWindowHandler] active window changed:" << ids.join(QLatin1Char(','));
  // The second test stops a repeated run: closing the windows below waits, and another change may
  // arrive meanwhile.
  if (!activeWindows.empty() || m_terminating) co_return;
  // Serves both as the mark that shutdown has begun and as the owner of the repeat timer, so
  // destroying it also stops the timer.
  auto* terminating = new QObject(this);
  m_terminating = terminating;
  try {
    co_await closeAllSubWindows();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to close sub windows:" << e.what();
  }
  qCDebug(lcSession).noquote() << "Start closing Velmoran...";
  runner::WindowPort* p = port();
  if (!p) co_return;
  // The runner ends the application on "terminate"; it is sent before the main
  // window closes, since a closed window's calls are never delivered.
  VelmoranPlatformChannel& channel = VelmoranPlatformChannel::of(m_ctx);
  auto terminate = [&channel] { channel.terminate(); };
  terminate();
  // The request is repeated every 30 ms until the application ends, so shutdown does not hang on a
  // single one being acted on.
  auto* timer = new QTimer(terminating);
  timer->setInterval(30);
  connect(timer, &QTimer::timeout, terminating, terminate);
  timer->start();
  (void)p->close(0);
}

// Sets the methods that other windows call on the main window. Call it before markStartedUp, or
// calls held during startup are answered as not implemented.
void VelmoranMultiWindowManager::installMainWindowMethods() {
  setMethod(QStringLiteral("show"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    // The id comes from the argument, not from the caller's number, so one window can report
    // another.
    if (auto id = idOf(arg)) co_await registerActiveWindow(*id);
    co_return QVariant();
  });
  setMethod(QStringLiteral("hide"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    if (auto id = idOf(arg)) co_await unregisterActiveWindow(*id);
    co_return QVariant();
  });
  setMethod(QStringLiteral("main_window_on_top"), [this](QVariant, int) -> QCoro::Task<runner::Reply> {
    co_await windowOnTop(std::nullopt);
    co_return QVariant();
  });
  setMethod(QStringLiteral("connect"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    co_await common::connectMainDesktopFromMap(m_ctx, arg.toMap());
    co_return QVariant();
  });
  setMethod(
      QStringLiteral("move_tab_to_new_window"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
        const QString request = arg.toString();
        const QStringList fields = request.split(QLatin1Char(','));
        bool ok = false;
        const int windowId = fields.value(0).toInt(&ok);
        // Expects exactly four fields, such as "3,123456789,<session id>,RemoteDesktop", where 3
        // is the window the tab leaves. A comma inside a field makes five and is rejected. Bad
        // requests are logged and get an empty success, so the sender sees no error.
        if (fields.size() != 4 || !ok) {
          qCDebug(lcSession).noquote() << QStringLiteral("Failed to parse window id '%1'").arg(request);
          co_return QVariant();
        }
        const auto type = windowTypeFromName(fields[3]);
        if (!type) {
          qCDebug(lcSession).noquote() << QStringLiteral("Failed to parse window type '%1'").arg(fields[3]);
          co_return QVariant();
        }
        co_await moveTabToNewWindow(windowId, fields[1], fields[2], *type);
        co_return QVariant();
      });
  setMethod(QStringLiteral("open_monitor_session"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    const QJsonObject o = QJsonDocument::fromJson(arg.toString().toUtf8()).object();
    std::optional<QRectF> rect;
    const QJsonObject r = o.value(QStringLiteral("screen_rect")).toObject();
    // A missing or empty "screen_rect" leaves rect unset, and the usual placement then applies.
    if (!r.isEmpty()) {
      rect = QRectF(QPointF(r.value("l").toDouble(), r.value("t").toDouble()),
                    QPointF(r.value("r").toDouble(), r.value("b").toDouble()));
    }
    co_await openMonitorSession(o.value("window_id").toInt(), o.value("peer_id").toString(),
                                o.value("display").toInt(), o.value("display_count").toInt(), rect,
                                o.value("window_type").toInt(int(WindowType::RemoteDesktop)));
    co_return QVariant();
  });
  setMethod(QStringLiteral("remote_window_coords"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    bool ok = false;
    const int id = arg.toString().toInt(&ok);
    // The id arrives as text; if it does not parse, the reply is empty rather than an error.
    if (!ok) co_return QVariant();
    const QStringList coords = co_await getOtherRemoteWindowCoords(id);
    // The reply is a JSON array of strings, each being one window's answer unchanged, so the
    // asking window has to parse the items itself.
    co_return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(coords)).toJson(QJsonDocument::Compact));
  });
  // A session window's edge scroll moves the local pointer through the runner.
  setMethod(QStringLiteral("bump_mouse"), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    // A missing delta converts to 0, so a message with only "dx" moves the pointer sideways.
    const QVariantMap deltas = arg.toMap();
    const auto moved = co_await VelmoranPlatformChannel::of(m_ctx).bumpMouse(
        deltas.value(QStringLiteral("dx")).toInt(), deltas.value(QStringLiteral("dy")).toInt());
    // The runner's error is handed on to the calling window, so it can tell a failed move from a
    // result of false.
    if (!moved) co_return tl::unexpected(moved.error());
    co_return *moved;
  });
}

}  // namespace app::utils
