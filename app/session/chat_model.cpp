/*
 * Keeps the chat conversations of a session or of the connection manager, routes messages in and
 * out, and opens the place where they are shown. Incoming events reach receiveIn, which finds the
 * peer, opens the chat, marks unread messages and stores the text; send stores first and then
 * hands the text to the core. Both rely on m_currentKey, which names the conversation shown and
 * the connection that replies go to. After a suspension the session may be gone, so m_ffi is
 * tested again before it is used.
 */
#include "session/chat_model.h"

#include <QDebug>
#include <QHash>
#include <QUuid>
#include <QWidget>

#include "core/bridge/velmoran_impl.h"
#include "core/consts.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "kit/tab_controller.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/log.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_info.h"
#include "session/peer_states.h"

namespace app::models {

size_t qHash(const MessageKey& key, size_t seed) {
  // connId is left out because keys that differ only in it can compare equal, as updateConnIdOfKey
  // relies on, and equal keys must have equal hashes.
  return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231 : 1237);
}

// ---- BlockableOverlayState ---------------------------------------------------------

BlockableOverlayState::BlockableOverlayState(QProperty<bool>* middleBlocked, QObject* parent)
    : QObject(parent), m_middleBlocked(middleBlocked ? middleBlocked : &m_own) {
  m_follow = m_middleBlocked->addNotifier([this] { emit middleBlockedChanged(m_middleBlocked->value()); });
}

void BlockableOverlayState::setMiddleBlocked(bool blocked) {
  if (m_middleBlocked->value() != blocked) *m_middleBlocked = blocked;
}

void BlockableOverlayState::applyFfi(FFI& ffi) {
  ffi.chatModel->setOverlayState(this);
}

// ---- ChatModel ----------------------------------------------------------------------

ChatModel::ChatModel(FFI& ffi) : m_ffi(&ffi), m_scope(ffi.context()) {
  m_me.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Connects to the default overlay from the start, so isChatWindowActive follows it even if no
  // other state is ever set.
  setOverlayState(nullptr);
  // The session keeps the handlers below, and they may be called after this model has gone; the
  // weak pointer then turns them into no-ops.
  QPointer<ChatModel> self(this);
  ffi.setEventRoute(QStringLiteral("chat_client_mode"), [self](const QJsonObject& e) -> QCoro::Task<void> {
    if (self) co_await self->receive(clientModeID, e.value("text").toString());
  });
  ffi.setEventRoute(QStringLiteral("chat_server_mode"), [self](const QJsonObject& e) -> QCoro::Task<void> {
    bool ok = false;
    // The id comes as text; a message whose id is no number is dropped.
    const qint64 id = e.value("id").toString().toLongLong(&ok);
    if (self && ok) co_await self->receive(id, e.value("text").toString());
  });
  // The voice-call status is the session's; an incoming call concerns only
  // the connection manager.
  voiceCallModelOf(ffi);
  ffi.setEventRoute(QStringLiteral("on_voice_call_incoming"),
                    [self](const QJsonObject&) -> QCoro::Task<void> {
                      if (self && self->isConnManager) self->voiceCallStatus() = VoiceCallStatus::incoming;
                      co_return;
                    });
  ffi.siblings.chatResetClientMode = [self] {
    if (self) self->resetClientMode();
  };
  ffi.siblings.chatClose = [self] {
    if (self) self->close();
  };
}

ChatModel::~ChatModel() {
  delete m_entry;
}

const ChatUser& ChatModel::me() const {
  // Named on first use: most containers never chat.
  if (m_me.name.isEmpty() && m_ffi) m_me.name = common::translate(m_ffi->context(), QStringLiteral("Me"));
  return m_me;
}

QProperty<VoiceCallStatus>& ChatModel::voiceCallStatus() {
  // Stands in when the session is gone, so that callers still get a valid reference. It is one
  // object shared by all models.
  static QProperty<VoiceCallStatus> gone{VoiceCallStatus::notStarted};
  return m_ffi ? voiceCallModelOf(*m_ffi).status : gone;
}

MessageBody* ChatModel::find(const MessageKey& key) {
  for (auto& [k, body] : m_messages)
    if (k == key) return &body;
  return nullptr;
}

const MessageBody* ChatModel::conversation(const MessageKey& key) const {
  return const_cast<ChatModel*>(this)->find(key);
}

std::optional<ChatUser> ChatModel::currentUser() const {
  if (const MessageBody* body = conversation(m_currentKey)) return body->chatUser;
  return std::nullopt;
}

QString ChatModel::peerUserName() const {
  return m_ffi ? m_ffi->ffiModel->peerInfo->username : QString();
}

void ChatModel::send(ChatMessage message) {
  message.text = message.text.trimmed();
  if (message.text.isEmpty()) return;
  // Copied before the message is moved into the list, as the text is still needed for sending.
  const QString text = message.text;
  insertMessage(m_currentKey, std::move(message));
  if (m_ffi) {
    generated_bridge::VelmoranImpl& bind = m_ffi->bind();
    // A key of the connection manager is answered by its connection id, a session's own key by the
    // session id.
    if (!m_currentKey.isOut())
      m_scope.start([&] { return bind.cmSendChat(int(m_currentKey.connId), text); }, "Chat", "cm_send_chat");
    else
      m_scope.start([&] { return bind.sessionSendChat(m_ffi->sessionId, text); }, "Chat",
                    "session_send_chat");
  }
  // Without a container a session's message has nowhere to go; it stays in the list.
  emit changed();
  if (inputNode) inputNode->setFocus();
}

void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  MessageBody* body = find(key);
  if (!body) {
    // The first message's author becomes the conversation's user; changeCurrentKey can set a
    // better name later.
    m_messages.push_back({key, MessageBody{message.author, {}}});
    body = &m_messages.back().second;
  }
  body->insert(std::move(message));
}

void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
    // The same peer may come back under a new connection id. With 3 stored and 5 coming in, the
    // entry is taken out and added again under 5 with its messages, which also moves it to the end
    // of the list.
    if (it->first == key && it->first.connId != key.connId) {
      MessageBody body = std::move(it->second);
      m_messages.erase(it);
      m_messages.push_back({key, std::move(body)});
      // The erase and the append can invalidate the iterator, so the loop must not go on.
      break;
    }
  }
  // The current key takes over the new connection id too; otherwise send would still address the
  // old connection. An empty current key accepts the first conversation that comes.
  if (m_currentKey == key || m_currentKey.peerId.isEmpty()) m_currentKey = key;
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  QString name;
  if (key.isOut()) {
    name = peerUserName();
  } else if (m_ffi && cm.clientByPeerId) {
    if (auto client = cm.clientByPeerId(key.peerId)) name = client->name;
  }
  if (MessageBody* body = find(key)) {
    // An unknown name does not overwrite one that was found earlier.
    if (!name.isEmpty()) body->chatUser.name = name;
  } else {
    m_messages.push_back({key, MessageBody{ChatUser{key.peerId, name}, {}}});
  }
  m_currentKey = key;
  emit changed();
}

void ChatModel::resetClientMode() {
  for (auto& [key, body] : m_messages)
    if (key.isOut()) body.clear();
  emit changed();
}

QCoro::Task<void> ChatModel::showChatPage(MessageKey key) {
  if (isConnManager) {
    // A side page that is already open is left alone, since the toggle would close it.
    if (!m_isShowCMSidePage) co_await toggleCMChatPage(key);
  } else if (!chatWindowShown()) {
    toggleChatOverlay();
  }
}

QCoro::Task<void> ChatModel::receive(qint64 id, QString text) {
  return m_scope.run([=, this] { return receiveIn(id, text); });
}

QCoro::Task<void> ChatModel::receiveIn(qint64 id, QString text) {
  if (!m_ffi) {
    qCDebug(lcSession).noquote() << "Failed to receive msg, session state is null";
    co_return;
  }
  if (text.isEmpty()) co_return;
  WindowContext& ctx = m_ffi->context();
  if (ctx.boot().windowDesktopType == DesktopType::cm && cm.showWindow) {
    // The connection manager's window is shown first, before the message is looked up and stored.
    co_await cancellable(cm.showWindow());
    if (!m_ffi) co_return;
  }
  std::optional<QString> peerId;
  if (id == clientModeID) {
    peerId = m_ffi->id;
  } else if (cm.clientById) {
    if (auto client = cm.clientById(id)) peerId = client->peerId;
  }
  if (!peerId) {
    qCDebug(lcSession).noquote() << "Failed to receive msg, peerId is null";
    co_return;
  }
  const MessageKey key{*peerId, id};
  co_await showChatPage(key);
  if (!m_ffi) co_return;

  ChatUser author;
  if (id == clientModeID) {
    author = {*peerId, peerUserName()};
    if (auto* tabs = ctx.container().find<desktop::DesktopTabController>()) {
      const int index = tabs->indexOf(m_ffi->id);
      // A tab that is not found has index -1 and does not count as another tab. With tab 0
      // selected and the session on tab 2, a minimized window comes up and jumps to 2; otherwise
      // tab 2 gets one more unread message.
      const bool otherTab = index >= 0 && index != tabs->selected();
      if (ctx.stateGlobal().minimized) {
        m_scope.start([&] { return ctx.winManager().windowOnTop(ctx.windowId()); }, "Chat",
                      "bringing the window up");
        if (otherTab) tabs->jumpTo(index);
      } else if (otherTab) {
        if (auto* unread = UnreadChatCountState::find(ctx.container(), m_ffi->id))
          unread->setValue(unread->value() + 1);
      }
    }
  } else {
    // Looked up afresh, because the client may have left while the steps above were waiting.
    const std::optional<CmHooks::Client> client = cm.clientById ? cm.clientById(id) : std::nullopt;
    if (!client) {
      qCDebug(lcSession).noquote() << "Failed to receive msg, client is null";
      co_return;
    }
    if (cm.windowOnTop) cm.windowOnTop();
    const bool selected = cm.selectedTabKey && cm.selectedTabKey() == QString::number(id);
    // The view jumps to the sender unless the user is typing to someone else; then the sender is
    // only marked as unread.
    if (selected || !(inputNode && inputNode->hasFocus())) {
      if (cm.jumpTo) cm.jumpTo(id);
    } else if (cm.raiseUnread) {
      cm.raiseUnread(id);
    }
    author = {client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{author, ctx.clock().now(), text});
  // A message to the connection manager does not take the current conversation away from the user.
  if (id == clientModeID || m_currentKey.peerId.isEmpty()) m_currentKey = key;
  emit changed();
}

QCoro::Task<void> ChatModel::toggleCMSidePage() {
  return m_scope.run([this] { return toggleSidePage(); });
}

QCoro::Task<void> ChatModel::toggleSidePage() {
  // The resize below suspends, so a second toggle could come in between; it is ignored until the
  // first one ends.
  if (m_sidePageToggling) co_return;
  m_sidePageToggling = true;
  struct Done {
    bool& flag;
    // The destructor clears the flag on every way out, including an exception, so the page cannot
    // stay locked.
    ~Done() { flag = false; }
  } done{m_sidePageToggling};
  if (m_isShowCMSidePage) {
    // Closing hides the page before the window shrinks to 300, while opening widens it to 700
    // before the page appears, so the page is not shown in the narrow window.
    m_isShowCMSidePage = false;
    emit changed();
    if (cm.resizeWindow) co_await cancellable(cm.resizeWindow(300));
  } else {
    if (cm.clearUnread && cm.selectedTabKey) cm.clearUnread(cm.selectedTabKey());
    requestChatInputFocus();
    if (cm.resizeWindow) co_await cancellable(cm.resizeWindow(700));
    m_isShowCMSidePage = true;
    emit changed();
  }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(const MessageKey& key) {
  // Equality alone does not notice a changed connection id, hence the second comparison.
  if (!(m_currentKey == key) || m_currentKey.connId != key.connId) changeCurrentKey(key);
  return toggleCMSidePage();
}

bool ChatModel::onInputEnter(bool leftShift) {
  // True means the key has been dealt with: Enter on an empty input does nothing. False, for left
  // Shift, leaves the key to the input.
  if (inputText.isEmpty()) return true;
  if (leftShift) return false;
  const QDateTime now = m_ffi ? m_ffi->clock().now() : QDateTime::currentDateTime();
  const QString text = inputText;
  // Cleared before sending. A text of blanks is cleared as well, but send trims it to nothing and
  // drops it.
  inputText.clear();
  send(ChatMessage{me(), now, text});
  return true;
}

void ChatModel::requestChatInputFocus() {
  if (!m_ffi) return;
  m_focusTimer = m_scope.singleShot(std::chrono::milliseconds(100), [this] {
    // The input may have been destroyed or hidden during the 100 ms.
    if (!inputNode) return;
    QWidget* input = inputNode;
    if (input->isVisible() && input->focusPolicy() != Qt::NoFocus) input->setFocus(Qt::OtherFocusReason);
  });
}

// ---- the chat window ----------------------------------------------------------------

void ChatModel::setChatWindowPosition(QPointF pos) {
  m_chatWindowPosition = pos;
  emit changed();
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindowShown())
    hideChatWindowOverlay();
  else
    showChatWindowOverlay(chatInitPos);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindowShown()) return;
  isChatWindowActive = true;
  BlockableOverlayState& overlay = overlayState();
  overlay.setMiddleBlocked(true);
  if (!overlay.insertChatWindow) return;
  m_entry = overlay.insertChatWindow(*this, chatInitPos.value_or(m_chatWindowPosition));
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  if (!m_entry) return;
  // Unblocking also sets isChatWindowActive to false, through the connection made in
  // setOverlayState.
  overlayState().setMiddleBlocked(false);
  delete m_entry;
  m_entry = nullptr;
}

void ChatModel::onChatWindowPressed() {
  if (m_ffi) UnreadChatCountState::trySet(m_ffi->context().container(), m_ffi->id, 0);
  // A click elsewhere may have unblocked the middle and made the window inactive; pressing the
  // window takes both back.
  if (!isChatWindowActive.value()) {
    isChatWindowActive = true;
    overlayState().setMiddleBlocked(true);
  }
}

void ChatModel::setOverlayState(BlockableOverlayState* state) {
  // The former overlay must be let go first, or its changes would still switch this window to
  // inactive.
  disconnect(m_overlayFollow);
  m_overlay = state;
  m_overlayFollow =
      connect(&overlayState(), &BlockableOverlayState::middleBlockedChanged, this, [this](bool blocked) {
        if (!blocked) isChatWindowActive = false;
      });
}

void ChatModel::close() {
  hideChatWindowOverlay();
  emit changed();
}

}  // namespace app::models
