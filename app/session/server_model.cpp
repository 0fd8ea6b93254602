/*
 * Keeps the window's picture of the service and its incoming connections in step with the core,
 * and emits `changed` for the interface. Two sources feed it: a repeating poll, which reads
 * status, passwords and, in the connection manager window, the client list, and the events routed
 * from the global container. `m_clients` and the tabs of `tabController` are kept in the same
 * order, since one index addresses both. Work that waits on the core runs in `m_scope`.
 */
#include "session/server_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "session/chat_model.h"
#include "session/ffi_model.h"
#include "session/log.h"
#include "session/model.h"

namespace app::models {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(500);
constexpr auto kMinimiseDelay = std::chrono::seconds(3);

// Throws on a missing or non-text field; the event handlers that use it catch this, log it and
// drop the event.
QString textOf(const QJsonObject& e, const char* key) {
  const QJsonValue v = e.value(QLatin1String(key));
  if (!v.isString()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return v.toString();
}

// The field holds JSON as a text, so it is parsed a second time before the client is read from it.
std::shared_ptr<Client> clientOfEvent(const QJsonObject& e) {
  const QJsonDocument doc = QJsonDocument::fromJson(textOf(e, "client").toUtf8());
  if (!doc.isObject()) throw std::invalid_argument("\"client\" is not a JSON object");
  return Client::fromJson(doc.object());
}

}  // namespace

// The placeholder stays until `updatePasswordModel` has a password or a dash to show. Without a
// global container no events are attached.
ServerModel::ServerModel(WindowContext& ctx) : m_ctx(ctx), m_scope(ctx) {
  m_temporaryPassword = common::translate(ctx, QStringLiteral("Generating ..."));
  if (FFI* global = ctx.globalFFI()) attach(*global);
}

ServerModel::~ServerModel() = default;

// Creates the model on first use and leaves it to the window's container; `find` only looks and
// may return null.
ServerModel& ServerModel::of(WindowContext& ctx) {
  if (ServerModel* model = find(ctx)) return *model;
  return ctx.container().put(std::make_shared<ServerModel>(ctx));
}

ServerModel* ServerModel::find(WindowContext& ctx) {
  return ctx.container().find<ServerModel>();
}

bool ServerModel::isCm() const {
  return m_ctx.boot().windowDesktopType == DesktopType::cm;
}

// An empty or unknown option reads as both passwords. The raw text stays in the member, where the
// poll compares it with the next reading.
QString ServerModel::verificationMethod() const {
  if (m_verificationMethod == QLatin1String("use-temporary-password") ||
      m_verificationMethod == QLatin1String("use-permanent-password"))
    return m_verificationMethod;
  return QStringLiteral("use-both-passwords");
}

// Anything but 6, 8 or 10 reads as 6, including the empty value before the first poll.
QString ServerModel::temporaryPasswordLength() const {
  if (m_passwordLength == QLatin1String("6") || m_passwordLength == QLatin1String("8") ||
      m_passwordLength == QLatin1String("10"))
    return m_passwordLength;
  return QStringLiteral("6");
}

// ---- the global container's events and the chat's view of the connections ----------

void ServerModel::attach(FFI& global) {
  // The routes and hooks below are stored outside this object and may be called after it is gone;
  // the guarded pointer then turns them into no-ops.
  QPointer<ServerModel> self(this);
  // Wraps a plain member function as the coroutine that an event route has to be, with the check
  // for a living model in one place.
  auto guarded = [self](void (ServerModel::*handler)(const QJsonObject&)) -> EventRoute {
    return [self, handler](const QJsonObject& e) -> QCoro::Task<void> {
      if (self) (self->*handler)(e);
      co_return;
    };
  };
  global.setEventRoute(QStringLiteral("add_connection"), guarded(&ServerModel::addConnection));
  global.setEventRoute(QStringLiteral("on_client_remove"), guarded(&ServerModel::onClientRemove));
  global.setEventRoute(QStringLiteral("update_voice_call_state"),
                       guarded(&ServerModel::updateVoiceCallState));
  global.setEventRoute(QStringLiteral("show_elevation"), [self](const QJsonObject& e) -> QCoro::Task<void> {
    // Going through text accepts both a JSON true and the string "true".
    if (self) self->setShowElevation(e.value(QLatin1String("show")).toVariant().toString() == "true");
    co_return;
  });
  CmHooks& cm = global.chatModel->cm;
  // The chat gets a small value with four fields instead of a pointer to the record.
  auto view = [](const Client& c) { return CmHooks::Client{c.id, c.peerId, c.name, c.disconnected}; };
  cm.clientById = [self, view](qint64 id) -> std::optional<CmHooks::Client> {
    std::shared_ptr<Client> c = self ? self->clientById(id) : nullptr;
    if (!c) return std::nullopt;
    return view(*c);
  };
  cm.clientByPeerId = [self, view](const QString& peerId) -> std::optional<CmHooks::Client> {
    if (!self) return std::nullopt;
    // The first record in list order wins if a peer has more than one connection.
    for (const auto& c : self->m_clients)
      if (c->peerId == peerId) return view(*c);
    return std::nullopt;
  };
  cm.selectedTabKey = [self]() -> QString {
    if (!self) return {};
    const auto& tabs = self->tabController.tabs();
    const int i = self->tabController.selected();
    // The selection may lie outside the list, for instance with no tabs; the key is then empty.
    return i >= 0 && i < int(tabs.size()) ? tabs[i]->key : QString();
  };
  cm.jumpTo = [self](qint64 id) {
    if (self) self->jumpTo(id);
  };
  cm.raiseUnread = [self](qint64 id) {
    if (!self) return;
    if (auto c = self->clientById(id)) c->unreadCount = c->unreadCount.value() + 1;
  };
  cm.clearUnread = [self](const QString& tabKey) {
    if (!self) return;
    bool ok = false;
    // Tab keys are client IDs written as decimal numbers by `addTab`; a key that does not parse
    // changes nothing.
    const qint64 id = tabKey.toLongLong(&ok);
    if (auto c = ok ? self->clientById(id) : nullptr) c->unreadCount = 0;
  };
  cm.showWindow = [self]() -> QCoro::Task<void> {
    if (self && self->window.show) co_await self->window.show();
  };
  cm.windowOnTop = [self] {
    if (self && self->window.onTop) self->window.onTop();
  };
  cm.resizeWindow = [self](int width) -> QCoro::Task<void> {
    if (self && self->window.resize) co_await self->window.resize(width);
  };
}

std::shared_ptr<Client> ServerModel::clientById(qint64 id) const {
  for (const auto& c : m_clients)
    if (c->id == id) return c;
  return nullptr;
}

// The result also serves as the tab's index, -1 when the ID is unknown.
int ServerModel::indexOfClient(qint64 id) const {
  for (size_t i = 0; i < m_clients.size(); ++i)
    if (m_clients[i]->id == id) return int(i);
  return -1;
}

// The same ID gives the same tag, "LOGIN7" for 7, which is how `dismissLogin` finds the dialog
// again.
QString ServerModel::getLoginDialogTag(qint64 id) {
  return QStringLiteral("LOGIN") + QString::number(id);
}

void ServerModel::dismissLogin(qint64 id) {
  if (FFI* global = m_ctx.globalFFI()) global->dialogManager().dismissByTag(getLoginDialogTag(id));
}

// Does nothing outside the connection manager, while `hideCm` is set, or before the window has
// supplied its hook. `startHide` does not look at `hideCm`.
void ServerModel::startShow() {
  if (!isCm() || hideCm || !window.show) return;
  m_scope.start([this] { return window.show(); }, "CM", "showing the window");
}

void ServerModel::startHide() {
  if (!isCm() || !window.hide) return;
  m_scope.start([this] { return window.hide(); }, "CM", "hiding the window");
}

// ---- the poll -----------------------------------------------------------------------

void ServerModel::startPolling() {
  // A second call while the timer runs starts nothing.
  if (m_pollTimer.active()) return;
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        // The immediate poll is skipped if the options are not synced yet; the repeating timer
        // runs either way.
        const bool synced = co_await m_ctx.bind().optionSynced();
        if (synced) co_await poll();
      },
      "CM", "the first poll");
  m_pollTimer = m_scope.repeat(kPollPeriod, [this] {
    // A poll still waiting on the core is not joined by another.
    if (m_polling) return;
    m_scope.start([this] { return poll(); }, "CM", "polling the core");
  });
}

QCoro::Task<void> ServerModel::poll() {
  m_polling = true;
  // Clears the flag in its destructor, so a poll that throws does not block all later ones.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_polling};
  co_await m_scope.run([this] { return pollOnce(); });
}

QCoro::Task<void> ServerModel::pollOnce() {
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  const QString status = co_await bind.mainGetConnectStatus();
  const QJsonValue num = QJsonDocument::fromJson(status.toUtf8()).object().value(QLatin1String("status_num"));
  // An unreadable status has no number, and the last known one is kept.
  if (num.isDouble() && num.toInt() != m_connectStatus) {
    m_connectStatus = num.toInt();
    emit changed();
  }
  if (isCm()) {
    // Any value means that the core's list differs from ours in length; its text is not used. The
    // list is then read again without holding up this poll.
    const std::optional<QString> mismatch = co_await bind.cmCheckClientsLength(m_clients.size());
    if (mismatch) {
      qCDebug(lcSession).noquote() << "clients not match!";
      m_scope.start([this] { return updateClientState(); }, "CM", "updateClientState");
    } else if (!m_clients.empty()) {
      m_emptyPollCount = 0;
      startShow();
    } else {
      if (window.hide) co_await window.hide();
      // The count is compared before it is raised, so the 13th empty poll closes the window, about
      // 6 seconds after the first one at 500 ms each. Later counts are past 12 and do not close it
      // again. A poll with clients starts the count over.
      if (m_emptyPollCount++ == 12 && window.close) window.close();
    }
  }
  // Started in every kind of window, not just the connection manager.
  m_scope.start([this] { return updatePasswordModel(); }, "CM", "updatePasswordModel");
}

// Reads the options one after the other, takes over what differs and emits at most one signal for
// all of it.
QCoro::Task<void> ServerModel::updatePasswordModel() {
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  const QString password = co_await bind.mainGetTemporaryPassword();
  const QString method = co_await bind.mainGetOption(QStringLiteral("verification-method"));
  const QString length = co_await bind.mainGetOption(QStringLiteral("temporary-password-length"));
  const QString approve = co_await bind.mainGetOption(QStringLiteral("approve-mode"));
  const bool numeric =
      co_await common::mainGetBoolOption(m_ctx, QStringLiteral("allow-numeric-one-time-password"));
  bool changed = false;
  if (approve != m_approveMode) {
    m_approveMode = approve;
    changed = true;
  }
  const bool stopped = co_await common::mainGetBoolOption(m_ctx, QStringLiteral("stop-service"));
  if (stopped != m_serviceStopped) {
    m_serviceStopped = stopped;
    changed = true;
  }
  const QString before = m_temporaryPassword;
  // A dash stands for a password that cannot be used now: the service is stopped, only the
  // permanent one is accepted, or connections are approved by click. Otherwise an empty reading
  // leaves the shown text alone.
  if (stopped || method == QLatin1String("use-permanent-password") || m_approveMode == QLatin1String("click"))
    m_temporaryPassword = QStringLiteral("-");
  else if (!password.isEmpty() && password != m_temporaryPassword)
    m_temporaryPassword = password;
  if (m_temporaryPassword != before) changed = true;
  if (method != m_verificationMethod) {
    m_verificationMethod = method;
    changed = true;
  }
  // The first reading fills an empty member and is no change; going from "6" to "8" later is.
  if (length != m_passwordLength) {
    // Every window reads the change; only the main window has the password made anew.
    if (!m_passwordLength.isEmpty() && m_ctx.boot().windowDesktopType == DesktopType::main)
      m_scope.start([&bind] { return bind.mainUpdateTemporaryPassword(); }, "Server",
                    "main_update_temporary_password");
    m_passwordLength = length;
    changed = true;
  }
  if (numeric != m_allowNumeric) {
    m_allowNumeric = numeric;
    changed = true;
  }
  // Needs `this->` because the local flag hides the signal of the same name.
  if (changed) emit this->changed();
}

QCoro::Task<void> ServerModel::fetchID() {
  const QString id = co_await m_ctx.bind().mainGetMyId();
  if (id == serverId.id()) co_return;
  serverId.setId(id);
  emit changed();
}

QCoro::Task<void> ServerModel::startService() {
  // Set and announced before the core is asked, so the interface does not wait for the call.
  m_serviceStarted = true;
  emit changed();
  if (FFI* global = m_ctx.globalFFI()) global->ffiModel->updateEventListener(global->sessionId, QString());
  co_await m_ctx.bind().mainStartService();
  m_scope.start([this] { return updateClientState(); }, "Server", "updateClientState");
}

// Writes the option only. The member follows when the next `updatePasswordModel` reads it back,
// which also emits `changed`; the other option setters work the same way.
QCoro::Task<void> ServerModel::setVerificationMethod(const QString& value) {
  return m_ctx.bind().mainSetOption(QStringLiteral("verification-method"), value);
}

QCoro::Task<void> ServerModel::setTemporaryPasswordLength(const QString& value) {
  return m_ctx.bind().mainSetOption(QStringLiteral("temporary-password-length"), value);
}

QCoro::Task<void> ServerModel::setApproveMode(const QString& value) {
  return m_ctx.bind().mainSetOption(QStringLiteral("approve-mode"), value);
}

QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword() {
  return common::mainSetBoolOption(m_ctx, QStringLiteral("allow-numeric-one-time-password"), !m_allowNumeric);
}

// ---- the connections ----------------------------------------------------------------

QCoro::Task<void> ServerModel::updateClientState() {
  return m_scope.run([this] { return readClients(); });
}

QCoro::Task<void> ServerModel::readClients() {
  const QString text = co_await m_ctx.bind().cmGetClientsState();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  // Unreadable text leaves the present list and its tabs untouched.
  if (!doc.isArray()) {
    const QString why =
        error.error == QJsonParseError::NoError ? QStringLiteral("not a list") : error.errorString();
    qCDebug(lcSession).noquote() << "Failed to decode clientsJson: '" + text + "', error " + why;
    co_return;
  }
  const size_t before = m_clients.size();
  std::vector<std::shared_ptr<Client>> read;
  for (const QJsonValue& element : doc.array()) {
    // Caught for each element, so one unreadable client is logged and left out while the others
    // are kept.
    try {
      if (!element.isObject()) throw ClientReadError("not an object");
      read.push_back(Client::fromJson(element.toObject()));
    } catch (const std::exception& e) {
      // A JSON document takes only a list or an object at the top, so the element is wrapped in a
      // list and its brackets are cut off for the log: "[5]" becomes "5".
      const QString shown =
          QString::fromUtf8(QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact));
      qCDebug(lcSession).noquote() << "Failed to decode clientJson '" + shown.mid(1, shown.size() - 2) +
                                          "', error " + QString::fromUtf8(e.what());
    }
  }
  // Order counts as well as content: 3, 5 against 5, 3 is a difference and rebuilds the list.
  bool sameIds = read.size() == m_clients.size();
  for (size_t i = 0; sameIds && i < read.size(); ++i) sameIds = read[i]->id == m_clients[i]->id;
  if (sameIds) {
    // The same connections in the same order: their records and pages stay, with the core's values.
    for (size_t i = 0; i < read.size(); ++i) m_clients[i]->assign(*read[i]);
  } else {
    // List and tabs are emptied and refilled together, which keeps their positions equal.
    m_clients.clear();
    tabController.clear();
    for (const auto& client : read) {
      m_clients.push_back(client);
      addTab(client);
    }
  }
  if (isCm()) {
    if (m_clients.empty())
      startHide();
    else
      startShow();
  }
  if (m_clients.size() != before || sameIds) emit changed();
}

void ServerModel::addTab(const std::shared_ptr<Client>& client) {
  auto tab = std::make_shared<desktop::TabInfo>();
  tab->key = QString::number(client->id);
  tab->label = client->name;
  tab->closable = false;
  // A page is built only for a key that has no tab yet, so the lookup has to come before `add`.
  if (tabController.indexOf(tab->key) < 0 && buildConnectionCard) tab->page = buildConnectionCard(client);
  tabController.add(tab);
  // A delay of zero lets the current handler finish before the window is raised.
  if (!hideCm && window.onTop) m_scope.singleShot(std::chrono::milliseconds(0), [this] { window.onTop(); });
  if (client->authorized) {
    // `hideCm` is read when the timer fires, since it can change during the 3 seconds.
    // `cancelCmHiddenTimer` can stop the minimising until then.
    m_cmHiddenTimer = m_scope.singleShot(kMinimiseDelay, [this] {
      if (!hideCm && window.minimise) window.minimise();
      m_cmHiddenTimer.reset();
    });
  }
  if (FFI* global = m_ctx.globalFFI())
    global->chatModel->updateConnIdOfKey(MessageKey{client->peerId, client->id});
}

void ServerModel::cancelCmHiddenTimer() {
  if (!m_cmHiddenTimer) return;
  m_cmHiddenTimer->cancel();
  m_cmHiddenTimer.reset();
  qCDebug(lcSession).noquote() << "CM hidden timer has been canceled";
}

// Takes the record and its tab away together; an index outside the list is ignored.
void ServerModel::removeAt(int index) {
  if (index < 0 || index >= int(m_clients.size())) return;
  m_clients.erase(m_clients.begin() + index);
  tabController.remove(index);
}

// Sorts an event by whether the client is authorized and already listed. A repeat for a listed
// client just refreshes its privacy mode; a new client, or a waiting one that is now authorized,
// goes on to its tab and to showing the window.
void ServerModel::addConnection(const QJsonObject& event) {
  try {
    std::shared_ptr<Client> client = clientOfEvent(event);
    std::shared_ptr<Client> listed = clientById(client->id);
    if (client->authorized) {
      dismissLogin(client->id);
      if (!listed) {
        m_clients.push_back(client);
      } else if (listed->authorized) {
        listed->privacyMode = client->privacyMode;
        emit changed();
        return;
      } else {
        // The listed record is updated rather than replaced, because its page was built from that
        // object.
        listed->authorized = true;
        listed->privacyMode = client->privacyMode;
      }
    } else if (listed) {
      listed->privacyMode = client->privacyMode;
      emit changed();
      return;
    } else {
      m_clients.push_back(client);
    }
    addTab(listed ? listed : client);
    // A new connection takes the place of one that the same peer left behind: with 4 disconnected
    // and 9 arriving, the tab of 4 goes. The loop ends at once because erasing shifts the indexes.
    for (size_t i = 0; i < m_clients.size(); ++i) {
      if (m_clients[i]->disconnected && m_clients[i]->peerId == client->peerId) {
        removeAt(int(i));
        break;
      }
    }
    startShow();
    emit changed();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to call loginRequest,error:" + QString::fromUtf8(e.what());
  }
}

void ServerModel::onClientRemove(const QJsonObject& event) {
  try {
    bool ok = false;
    const qint64 id = textOf(event, "id").toLongLong(&ok);
    if (!ok) throw std::invalid_argument("\"id\" is not a number");
    const bool close = textOf(event, "close") == QLatin1String("true");
    const int index = indexOfClient(id);
    if (index >= 0) {
      // Without `close` the record and its tab stay, marked as disconnected, until the peer
      // connects again or the list is rebuilt.
      if (close)
        removeAt(index);
      else
        m_clients[index]->disconnected = true;
      dismissLogin(id);
    }
    if (isCm() && m_clients.empty()) startHide();
    emit changed();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "onClientRemove failed,error:" + QString::fromUtf8(e.what());
  }
}

void ServerModel::setShowElevation(bool show) {
  if (show == m_showElevation) return;
  m_showElevation = show;
  emit changed();
}

void ServerModel::updateVoiceCallState(const QJsonObject& event) {
  try {
    std::shared_ptr<Client> client = clientOfEvent(event);
    std::shared_ptr<Client> listed = clientById(client->id);
    // Call states are taken over for listed clients only; this event does not add one.
    if (!listed) return;
    listed->inVoiceCall = client->inVoiceCall;
    listed->incomingVoiceCall = client->incomingVoiceCall;
    if (client->incomingVoiceCall && window.onTop)
      m_scope.singleShot(std::chrono::milliseconds(0), [this] { window.onTop(); });
    emit changed();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "updateVoiceCallState failed: " + QString::fromUtf8(e.what());
  }
}

void ServerModel::sendLoginResponse(const std::shared_ptr<Client>& client, bool res) {
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  // Copied so that the call does not depend on the client record, which a refusal removes below.
  const qint64 id = client->id;
  m_scope.start([&bind, id, res] { return bind.cmLoginRes(int(id), res); }, "CM", "cm_login_res");
  if (res) {
    // Marked without waiting for the core. An authorized `add_connection` event that follows finds
    // the client already authorized and refreshes only its privacy mode.
    client->authorized = true;
    emit changed();
    return;
  }
  for (size_t i = 0; i < m_clients.size(); ++i) {
    // Compares the object, not the ID, so the caller has to pass the listed record itself.
    if (m_clients[i] == client) {
      tabController.remove(int(i));
      m_clients.erase(m_clients.begin() + i);
      return;
    }
  }
}

QCoro::Task<void> ServerModel::closeAll(bool byOperator) {
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  std::vector<QCoro::Task<void>> calls;
  for (const auto& c : m_clients)
    calls.push_back(byOperator ? bind.cmCloseConnection(int(c->id))
                               : bind.cmCloseConnectionWindow(int(c->id)));
  // The calls are gathered first, so `m_clients` is not being walked while this coroutine waits
  // and events may change it. The lists are emptied only after all calls have finished.
  for (QCoro::Task<void>& call : calls) co_await std::move(call);
  m_clients.clear();
  tabController.clear();
}

void ServerModel::jumpTo(qint64 id) {
  // Relies on list and tabs sharing one order.
  tabController.jumpTo(indexOfClient(id));
}

}  // namespace app::models
