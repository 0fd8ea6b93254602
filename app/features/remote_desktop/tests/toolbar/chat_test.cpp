// The chat of a session: conversation keys, messages to and from the
// simulated computer, the input's Enter, the voice-call status, the server
// mode's routing, the chat window's overlay, and the chat page's view of it.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "session/chat_model.h"
#include "session/chat_page.h"
#include "session/peer_states.h"
#include "session/tests/session/session_support.h"
#include "testing/bridge_support.h"

namespace session_test {
namespace {

using app::models::ChatMessage;
using app::models::ChatModel;
using app::models::clientModeID;
using app::models::MessageKey;
using app::models::VoiceCallStatus;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Drives a session's ChatModel from three sides: messages and events from the simulated computer,
// input typed by the local user, and the connection manager's hooks, which the tests replace with
// lambdas. Results are read back from the stored conversations, from the calls the bridge recorded
// and from the widgets. Conversations keep their newest message first, while the page shows the
// oldest first. The session is built but not started by the fixture, so a test that needs the
// computer calls start() itself.
const QString kPeer = QStringLiteral("555000111");

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    // The username "anna" is what later tests expect as the chat user's name and as the author of
    // messages from this computer.
    const json fixture = {{"computers",
                           {{{"id", kPeer.toStdString()},
                             {"username", "anna"},
                             {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 64}, {"height", 48}}})},
                             {"files", dir.path().toStdString()}}}}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
    session = std::make_unique<Session>(window, kPeer);
  }
  void TearDown() override {
    if (session->ffi && !session->ffi->closed) (void)runner_test::finished(session->ffi->close());
    session.reset();
    standin_reset();
  }
  ChatModel& chat() { return *session->ffi->chatModel; }
  // Texts in stored order, newest first. An unknown conversation gives an empty list, just like
  // one without messages.
  QStringList texts(const MessageKey& key) {
    QStringList out;
    if (const auto* body = chat().conversation(key))
      for (const ChatMessage& m : body->messages) out << m.text;
    return out;
  }
  // Texts handed to the bridge in client mode, in call order; the connection manager's replies are
  // recorded under cm_send_chat instead.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const json& args : calls("session_send_chat")) out.push_back(args.value("text", ""));
    return out;
  }

  QTemporaryDir dir;
  SessionWindow window;
  std::unique_ptr<Session> session;
};

// Connection ids count just by whether they are clientModeID: 5 and 9 are equal for the same peer,
// 5 and clientModeID are not.
TEST(MessageKeys, ThePeerAndTheModeMakeAConversation) {
  const struct {
    MessageKey a, b;
    bool same;
  } cases[] = {
      {{"p", 5}, {"p", 9}, true},              // a reconnect keeps the conversation
      {{"p", clientModeID}, {"p", 5}, false},  // the session's chat is not a connection's
      {{"p", clientModeID}, {"p", clientModeID}, true},
      {{"p", 5}, {"q", 5}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.same) << c.a.peerId.toStdString() << c.a.connId << " " << c.b.connId;
    // Equal keys must hash alike or a hash lookup would miss them, so the hash cannot take in the
    // raw connection id. Unequal keys are allowed to collide and are not checked here.
    if (c.same) {
      EXPECT_EQ(qHash(c.a), qHash(c.b));
    }
  }
  EXPECT_NE(qHash(MessageKey{"p", 5}), qHash(MessageKey{"p", clientModeID}));
}

TEST_F(Chat, AReconnectedPeerContinuesItsConversationLast) {
  const ChatMessage m{{"x", "X"}, QDateTime::currentDateTime(), "one"};
  chat().insertMessage({"p", 5}, m);
  chat().insertMessage({"q", 6}, m);
  // This key equals {"p", 5}, so the message joins that conversation instead of opening a third.
  // The conversation moves behind "q" and its key takes on id 9.
  chat().insertMessage({"p", 9}, ChatMessage{{"x", "X"}, QDateTime::currentDateTime(), "two"});
  const auto& all = chat().conversations();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first.peerId, "q");
  EXPECT_EQ(all[1].first.peerId, "p");
  EXPECT_EQ(all[1].first.connId, 9) << "the conversation carries the new connection id";
  EXPECT_EQ(texts({"p", 9}), (QStringList{"two", "one"})) << "newest first";
  EXPECT_EQ(chat().currentKey().peerId, "p") << "the first key became the current one";
}

TEST_F(Chat, TheInputsEnterSendsTrimmedTextToTheComputer) {
  session->start();
  chat().changeCurrentKey({kPeer, clientModeID});
  EXPECT_EQ(chat().currentUser()->name, "anna") << "the user name the peer reported";
  const struct {
    const char* input;
    bool shift;
    bool handled;
    const char* left;  // the input after the key
  } keys[] = {
      {"", false, true, ""},          // nothing to send
      {"", true, true, ""},           //
      {"a\nb", true, false, "a\nb"},  // Shift: the field breaks the line
      {"   ", false, true, ""},       // spaces: cleared, nothing sent
      {"  hello ", false, true, ""},
  };
  // The model handles Enter itself in every row but the Shift one with text, where it returns
  // false and leaves the text alone. The last row sends "hello" without its spaces.
  for (const auto& k : keys) {
    chat().inputText = k.input;
    EXPECT_EQ(chat().onInputEnter(k.shift), k.handled) << k.input;
    EXPECT_EQ(chat().inputText, k.left) << k.input;
  }
  // A single entry shows that the other four rows stored nothing.
  EXPECT_EQ(texts({kPeer, clientModeID}), QStringList{"hello"});
  EXPECT_TRUE(runner_test::spinUntil([&] { return sent().size() == 1; }));
  EXPECT_EQ(sent(), std::vector<std::string>{"hello"});
  // What the computer received.
  char* log = standin_input_log(kPeer.toUtf8().constData());
  EXPECT_NE(std::string(log).find(R"("kind":"chat","text":"hello")"), std::string::npos) << log;
  // The log's text belongs to the caller and is released here, after the check above and its
  // failure message have read it.
  standin_free_text(log);
}

TEST_F(Chat, AMessageFromTheComputerOpensTheChatAndCountsUnreadBehindAnotherTab) {
  session->start();
  const char* act = R"({"act":"chat","text":"can you see my screen?"})";
  ASSERT_EQ(standin_computer(kPeer.toUtf8().constData(), act), 1);
  const MessageKey key{kPeer, clientModeID};
  // The message comes in through the core and not by a direct call, so the test waits for it to be
  // stored.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !texts(key).isEmpty(); }));
  EXPECT_EQ(texts(key), QStringList{"can you see my screen?"});
  const ChatMessage& m = chat().conversation(key)->messages.first();
  EXPECT_EQ(m.author.id, kPeer);
  EXPECT_EQ(m.author.name, "anna");
  // Exact equality holds because the message is stamped from the window's fake clock, not the
  // system's.
  EXPECT_EQ(m.createdAt, window.clock->now());
  EXPECT_EQ(chat().currentKey(), key);
  // No page draws it yet: the flags are set all the same.
  EXPECT_FALSE(chat().chatWindowShown());
  EXPECT_TRUE(chat().overlayState().middleBlocked());
  // No tabs here: nothing is unread.
  EXPECT_EQ(app::models::UnreadChatCountState::find(window.ctx.container(), kPeer)->value(), 0);

  // An empty text is dropped.
  session->event({{"name", "chat_client_mode"}, {"text", ""}});
  EXPECT_EQ(texts(key).size(), 1);
}

TEST_F(Chat, AnIncomingCallConcernsOnlyTheConnectionManager) {
  session->start();
  // Each row starts from the state the row before left. Outside the connection manager the
  // incoming event is ignored, so its expected value is the waitingForResponse carried over from
  // the first row.
  const struct {
    const char* event;
    VoiceCallStatus session, cm;
  } steps[] = {
      {"on_voice_call_waiting", VoiceCallStatus::waitingForResponse, VoiceCallStatus::waitingForResponse},
      {"on_voice_call_incoming", VoiceCallStatus::waitingForResponse, VoiceCallStatus::incoming},
      {"on_voice_call_started", VoiceCallStatus::connected, VoiceCallStatus::connected},
      {"on_voice_call_closed", VoiceCallStatus::notStarted, VoiceCallStatus::notStarted},
  };
  // The closing row returns the status to notStarted, so the second round begins as the first did.
  for (bool cm : {false, true}) {
    chat().isConnManager = cm;
    for (const auto& s : steps) {
      session->event({{"name", s.event}});
      EXPECT_EQ(chat().voiceCallStatus().value(), cm ? s.cm : s.session) << s.event << " cm " << cm;
    }
  }
}

TEST_F(Chat, AConnectionsMessageGoesToItsTabUnlessTheUserTypesElsewhere) {
  session->start();
  QStringList log;
  chat().isConnManager = true;
  // Knows connections 7 and 8, as peers "700" and "800". Any other id gives nullopt, which is how
  // the message for 9 gets dropped.
  chat().cm.clientById = [](qint64 id) -> std::optional<app::models::CmHooks::Client> {
    if (id == 7 || id == 8) return app::models::CmHooks::Client{id, id == 7 ? "700" : "800", "Bo", false};
    return std::nullopt;
  };
  chat().cm.selectedTabKey = [] { return QStringLiteral("7"); };
  chat().cm.jumpTo = [&log](qint64 id) { log << QStringLiteral("jump:%1").arg(id); };
  chat().cm.raiseUnread = [&log](qint64 id) { log << QStringLiteral("unread:%1").arg(id); };
  QPlainTextEdit typing;
  typing.show();
  auto receive = [&](const char* id, const char* text) {
    session->event({{"name", "chat_server_mode"}, {"id", id}, {"text", text}});
  };
  receive("8", "not typing");
  chat().inputNode = &typing;
  typing.activateWindow();
  QApplication::setActiveWindow(&typing);
  typing.setFocus();
  // Routing depends on whether the chat input has the focus, and focus may arrive late; without
  // this wait the next messages could be treated as if nobody were typing.
  ASSERT_TRUE(runner_test::spinUntil([&] { return typing.hasFocus(); }));
  receive("7", "its tab is selected");
  receive("8", "typing in another chat");
  receive("9", "no such connection");
  // Message by message: 8 jumps as nobody is typing, 7 jumps as its tab is the selected one, the
  // second for 8 is marked unread because the user types in 7, and 9 leaves no trace.
  EXPECT_EQ(log, (QStringList{"jump:8", "jump:7", "unread:8"}));
  EXPECT_EQ(texts({"800", 8}), (QStringList{"typing in another chat", "not typing"}));
  EXPECT_EQ(chat().currentKey(), (MessageKey{"800", 8})) << "the first conversation became current";

  // The local user answers connection 8.
  chat().changeCurrentKey({"800", 8});
  // The reply goes to the connection in the current key, hence connId 8 in the recorded call.
  chat().send(ChatMessage{chat().me(), QDateTime::currentDateTime(), "ok"});
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("cm_send_chat").size() == 1; }));
  EXPECT_EQ(calls("cm_send_chat")[0], (json{{"connId", 8}, {"msg", "ok"}}));
}

TEST_F(Chat, TheChatWindowFollowsTheOverlayAndGoesWithTheSession) {
  session->start();
  // Declared before the overlay, which keeps a pointer to it, so that it is destroyed after the
  // overlay.
  QProperty<bool> middleBlocked{false};
  QWidget page;
  app::models::BlockableOverlayState overlay(&middleBlocked);
  QPointF openedAt;
  // Stands in for the page's window factory: it notes the position asked for and returns a plain
  // widget owned by the page.
  overlay.insertChatWindow = [&](ChatModel&, QPointF pos) -> QWidget* {
    openedAt = pos;
    return new QWidget(&page);
  };
  overlay.applyFfi(*session->ffi);

  chat().toggleChatOverlay();
  ASSERT_TRUE(chat().chatWindowShown());
  EXPECT_EQ(openedAt, QPointF(20, 80)) << "where a chat window opens by default";
  EXPECT_TRUE(middleBlocked.value());
  EXPECT_TRUE(chat().isChatWindowActive.value());
  // A press beside it gives the session back; a press on it takes it again.
  middleBlocked = false;
  EXPECT_FALSE(chat().isChatWindowActive.value());
  // A count of 3 is planted so that the drop to 0 can be put down to the press on the window.
  app::models::UnreadChatCountState::trySet(window.ctx.container(), kPeer, 3);
  chat().onChatWindowPressed();
  EXPECT_TRUE(chat().isChatWindowActive.value());
  EXPECT_TRUE(middleBlocked.value());
  EXPECT_EQ(app::models::UnreadChatCountState::find(window.ctx.container(), kPeer)->value(), 0);

  chat().toggleChatOverlay();
  EXPECT_FALSE(chat().chatWindowShown());
  EXPECT_FALSE(middleBlocked.value());
  // Set while the window is hidden, as if it had been dragged there. The next opening still uses
  // (5, 6), and that start position does not replace the stored one: the later opening without an
  // argument lands on (300, 40).
  chat().setChatWindowPosition({300, 40});
  chat().toggleChatOverlay(QPointF(5, 6));
  EXPECT_EQ(openedAt, QPointF(5, 6)) << "a given start position first";
  // Two toggles: this one closes the window opened at (5, 6), the next opens it again without a
  // start position.
  chat().toggleChatOverlay();
  chat().toggleChatOverlay();
  EXPECT_EQ(openedAt, QPointF(300, 40)) << "else where it was dragged to";

  // The pointer turns null when the widget is destroyed, so the check after the close proves
  // deletion and not mere hiding.
  QPointer<QWidget> shown = chat().chatWindow();
  ASSERT_TRUE(runner_test::finished(session->ffi->close()));
  EXPECT_TRUE(shown.isNull()) << "closing the session closes its chat";
  EXPECT_FALSE(middleBlocked.value());
}

TEST_F(Chat, ThePageShowsTheConversationAndItsTimes) {
  using app::desktop::widgets::chatTimeText;
  // Hours are on the 24-hour clock without a leading zero, minutes always have two digits.
  EXPECT_EQ(chatTimeText(QDateTime(QDate(2026, 3, 2), QTime(9, 5))), "9:05");
  EXPECT_EQ(chatTimeText(QDateTime(QDate(2026, 3, 2), QTime(14, 30))), "14:30");

  chat().isConnManager = true;
  bool ended = false;
  // Holds ended by reference, so the test can end the connection later by changing the variable.
  chat().cm.clientById = [&ended](qint64 id) -> std::optional<app::models::CmHooks::Client> {
    return app::models::CmHooks::Client{id, "700", "Bo", ended};
  };
  chat().changeCurrentKey({"700", 7});
  app::desktop::widgets::ChatPage cmPage(window.ctx, chat(), app::desktop::widgets::ChatPageType::desktopCM);
  cmPage.resize(300, 400);
  // isVisible() is true just when the parents are shown too, so the page must be shown before the
  // input's visibility means anything.
  cmPage.show();
  EXPECT_TRUE(cmPage.shownTexts().isEmpty()) << "a conversation without messages";
  EXPECT_TRUE(cmPage.input()->isVisible());

  cmPage.input()->setPlainText("first");
  // One message goes by the button and the next by the Return key; both have to reach the same
  // send, giving two recorded calls.
  cmPage.sendButton()->click();
  QTest::keyClicks(cmPage.input(), "second");
  QTest::keyClick(cmPage.input(), Qt::Key_Return);
  EXPECT_EQ(cmPage.shownTexts(), (QStringList{"first", "second"})) << "oldest first";
  EXPECT_TRUE(cmPage.input()->toPlainText().isEmpty());
  EXPECT_EQ(calls("cm_send_chat").size(), 2u);
  QTest::keyClicks(cmPage.input(), "a");
  // With Shift the key is left to the field, which adds the line break; the text stays there
  // unsent, so the page still has two messages at the end.
  QTest::keyClick(cmPage.input(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(cmPage.input()->toPlainText(), "a\n");

  ended = true;
  // Changing a plain bool notifies nobody. Selecting the same key again is what gives the page
  // occasion to look the client up and turn read-only.
  chat().changeCurrentKey({"700", 7});
  EXPECT_TRUE(cmPage.readOnly());
  EXPECT_FALSE(cmPage.input()->isVisible()) << "an ended connection's chat takes no more messages";
  EXPECT_EQ(cmPage.shownTexts().size(), 2);
}

}  // namespace
}  // namespace session_test
