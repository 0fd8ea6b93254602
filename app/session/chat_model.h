// The text chat between the two ends of a connection, and the session's voice
// call status. Every session container owns one (FFI::chatModel).
//
// Two modes, told apart by the connection id of a conversation's key:
//   client mode (connId == clientModeID): this program controls the peer; one
//     conversation per session, sent with session_send_chat, received as the
//     session event "chat_client_mode", shown in a floating window over the
//     session page (drawn into the page's BlockableOverlayState);
//   server mode: the connection manager of the controlled side; one
//     conversation per incoming connection, sent with cm_send_chat, received
//     as "chat_server_mode". The connection manager's window reaches the model
//     through CmHooks.
#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/call_scope.h"
#include "core/clock.h"
#include "session/voice_call_status.h"

class QWidget;

namespace app::models {

class FFI;
class ChatModel;

// The connection id of the conversation with the peer of a session.
inline constexpr qint64 clientModeID = -1;

struct MessageKey {
  QString peerId;
  qint64 connId = -2;
  bool isOut() const { return connId == clientModeID; }
  // The connection id takes no other part: a peer that reconnects with a new
  // one finds its earlier conversation.
  friend bool operator==(const MessageKey& a, const MessageKey& b) {
    return a.peerId == b.peerId && a.isOut() == b.isOut();
  }
};
size_t qHash(const MessageKey& key, size_t seed = 0);

struct ChatUser {
  QString id;
  QString name;
};

struct ChatMessage {
  ChatUser author;
  QDateTime createdAt;
  QString text;
};

// One conversation: the other side and its messages, newest first.
struct MessageBody {
  ChatUser chatUser;
  QList<ChatMessage> messages;
  void insert(ChatMessage message) { messages.prepend(std::move(message)); }
  void clear() { messages.clear(); }
};

// The overlay layer of a page: the middle layer (the session view) is blocked
// while the flag is set, and the chat window is drawn over it.
class BlockableOverlayState : public QObject {
  Q_OBJECT
 public:
  // `middleBlocked`: the page's flag, which must outlive this; none: its own.
  explicit BlockableOverlayState(QProperty<bool>* middleBlocked = nullptr, QObject* parent = nullptr);
  bool middleBlocked() const { return m_middleBlocked->value(); }
  void setMiddleBlocked(bool blocked);
  // Draws the chat window of `model` at `pos` into the page; none when there
  // is no page to draw into.
  std::function<QWidget*(ChatModel& model, QPointF pos)> insertChatWindow;
  // The session's chat draws into this overlay from now on.
  void applyFfi(FFI& ffi);

 signals:
  void middleBlockedChanged(bool blocked);

 private:
  QProperty<bool> m_own{false};
  QProperty<bool>* m_middleBlocked;
  QPropertyNotifier m_follow;
};

// What server mode needs of the connection manager's window.
struct CmHooks {
  struct Client {
    qint64 id = 0;
    QString peerId;
    QString name;
    bool disconnected = false;
  };
  std::function<std::optional<Client>(qint64 id)> clientById;
  std::function<std::optional<Client>(const QString& peerId)> clientByPeerId;
  // The key of the selected connection tab (the connection id in decimal).
  std::function<QString()> selectedTabKey;
  std::function<void(qint64 id)> jumpTo;
  std::function<void(qint64 id)> raiseUnread;
  // Brings a hidden window back.
  std::function<QCoro::Task<void>()> showWindow;
  std::function<void()> windowOnTop;
  // The unread count of the connection whose tab has this key goes to 0.
  std::function<void(const QString& tabKey)> clearUnread;
  // Shows the window at this width (300: no side page; 700: with it).
  std::function<QCoro::Task<void>(int width)> resizeWindow;
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  explicit ChatModel(FFI& ffi);
  ~ChatModel() override;

  // ---- conversations
  const MessageKey& currentKey() const { return m_currentKey; }
  // The local user: a random id, named "Me".
  const ChatUser& me() const;
  // In the order they were made (a moved one goes last).
  const std::vector<std::pair<MessageKey, MessageBody>>& conversations() const { return m_messages; }
  const MessageBody* conversation(const MessageKey& key) const;
  // The other side of the current conversation; none without one.
  std::optional<ChatUser> currentUser() const;

  // Sends a message the local user wrote to the current conversation.
  void send(ChatMessage message);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void updateConnIdOfKey(const MessageKey& key);
  void changeCurrentKey(const MessageKey& key);
  QCoro::Task<void> receive(qint64 id, QString text);
  // Empties every client-mode conversation; a new session starts.
  void resetClientMode();

  // ---- the input line
  // The text being typed; kept while the chat window is closed.
  QString inputText;
  // The focus of the input field, set by the chat page that shows it.
  QPointer<QWidget> inputNode;
  // The input's Enter (with the left Shift key or not): answers whether the
  // key is taken; a text is sent and `inputText` emptied.
  bool onInputEnter(bool leftShift);
  // 100 ms later, the input takes the keyboard focus when it can.
  void requestChatInputFocus();

  // ---- the chat window over the session
  QProperty<bool> isChatWindowActive{true};
  QPointF chatWindowPosition() const { return m_chatWindowPosition; }
  void setChatWindowPosition(QPointF pos);
  bool chatWindowShown() const { return m_entry != nullptr; }
  QWidget* chatWindow() const { return m_entry; }
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos);
  void hideChatWindowOverlay();
  // A pointer press on the chat window: it becomes the active layer again.
  void onChatWindowPressed();
  void setOverlayState(BlockableOverlayState* state);
  BlockableOverlayState& overlayState() { return m_overlay ? *m_overlay : m_ownOverlay; }
  // The container closes: the chat window goes.
  void close();

  // ---- voice call (the toolbar and the shortcut read it)
  QProperty<VoiceCallStatus>& voiceCallStatus();

  // ---- connection manager
  bool isConnManager = false;
  CmHooks cm;
  bool isShowCMSidePage() const { return m_isShowCMSidePage; }
  // Opens the side page when it is closed and closes it otherwise; a toggle
  // while one runs does nothing.
  QCoro::Task<void> toggleCMSidePage();
  // The conversation of `key` becomes current first.
  QCoro::Task<void> toggleCMChatPage(const MessageKey& key);
  QCoro::Task<void> toggleCMFilePage() { return toggleCMSidePage(); }

 signals:
  void changed();

 private:
  MessageBody* find(const MessageKey& key);
  QCoro::Task<void> showChatPage(MessageKey key);
  QCoro::Task<void> receiveIn(qint64 id, QString text);
  QString peerUserName() const;
  QCoro::Task<void> toggleSidePage();
  bool m_isShowCMSidePage = false;
  bool m_sidePageToggling = false;

  QPointer<FFI> m_ffi;
  std::vector<std::pair<MessageKey, MessageBody>> m_messages;
  MessageKey m_currentKey;
  mutable ChatUser m_me;
  QPointF m_chatWindowPosition{20, 80};
  QPointer<QWidget> m_entry;
  BlockableOverlayState m_ownOverlay;
  QPointer<BlockableOverlayState> m_overlay;
  QMetaObject::Connection m_overlayFollow;
  Timer m_focusTimer;
  CallScope m_scope;
};

}  // namespace app::models
