// The chat of a remote session in real windows of the runner on the stand-in
// core: the simulated computer's user writes, the chat window opens over the
// session and counts what was not seen; the toolbar's "Text chat" shows and
// hides it, blocking the session view under it; it opens where the user left
// it, inside the window; messages reach the computer; it goes with the session.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/overlay_positions.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "kit/widgets/popup_menu.h"
#include "session/chat_model.h"
#include "session/chat_page.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_states.h"
#include "shell/tests/remote_windows.h"
#include "testing/bridge_support.h"

namespace {

using app::desktop::RemotePage;
using json = nlohmann::json;
using runner_test::spinUntil;

const QString kChatMac = QStringLiteral("100000011");
const QString kChatLinux = QStringLiteral("100000012");

class RemoteChat : public app_test::RemoteWindows {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(home.path()).mkpath("files"));
    const std::string files = home.filePath("files").toStdString();
    auto computer = [&files](const QString& id, const char* user) {
      return json{{"id", id.toStdString()},
                  {"files", files},
                  {"username", user},
                  {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}})},
                  {"fps", 10}};
    };
    const json fixture = {{"computers", {computer(kChatMac, "anna"), computer(kChatLinux, "ops")}}};
    ASSERT_TRUE(app::testing::useCoreFixture(home.path().toStdString(), fixture));
  }

  // Live with its toolbar, where the chat opens from, and past the first
  // image's own step, which lifts the session's block once it has run.
  bool ready(RemotePage* p) {
    if (!live(p) || !spinUntil([&] { return p->toolbar() && p->session()->ffiModel->peerInfo->isSet; }))
      return false;
    runner_test::drain();
    return true;
  }
  static app::models::ChatModel& chat(RemotePage* p) { return *p->session()->chatModel; }
  static app::desktop::widgets::ChatPage* chatPage(RemotePage* p) {
    QWidget* w = chat(p).chatWindow();
    return w ? w->findChild<app::desktop::widgets::ChatPage*>() : nullptr;
  }
  int unread(int id, const QString& peer) {
    return app::models::UnreadChatCountState::find(window(id).container(), peer)->value();
  }
  static void write(const QString& peer, const char* text) {
    ASSERT_EQ(
        standin_computer(peer.toUtf8().constData(), json{{"act", "chat"}, {"text", text}}.dump().c_str()), 1);
  }
  // "Text chat" of the toolbar's chat menu.
  static void textChat(RemotePage* p) {
    p->toolbar()->openMenu("chat");
    ASSERT_TRUE(spinUntil([&] { return p->toolbar()->openedMenu() != nullptr; }));
    QWidget* entry = nullptr;
    for (QWidget* w :
         p->toolbar()->openedMenu()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* label = w->findChild<QLabel*>("menuLabel");
      auto* button = w->findChild<QPushButton*>("menuEntry");
      if (label && label->text() == "Text chat") entry = w;
      if (button && button->text() == "Text chat") entry = button;
    }
    QTest::mouseClick(entry, Qt::LeftButton);
    runner_test::drain();
  }
};

TEST_F(RemoteChat, TheComputersMessageOpensTheChatAndCountsUntilSeen) {
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kChatMac);
  ASSERT_EQ(connect(main, kChatLinux), id);
  RemotePage* mac = page(id, kChatMac);
  ASSERT_TRUE(ready(mac));
  ASSERT_TRUE(ready(page(id, kChatLinux)));
  ASSERT_EQ(tabs(id)->keys().value(tabs(id)->selected()), kChatLinux);

  write(kChatMac, "are you there?");
  ASSERT_TRUE(spinUntil([&] { return chatPage(mac) && !chatPage(mac)->shownTexts().isEmpty(); }));
  EXPECT_EQ(chatPage(mac)->shownTexts(), QStringList{"are you there?"});
  EXPECT_EQ(unread(id, kChatMac), 1) << "its tab is behind another";
  write(kChatMac, "hello?");
  ASSERT_TRUE(spinUntil([&] { return chatPage(mac)->shownTexts().size() == 2; }));
  EXPECT_EQ(unread(id, kChatMac), 2);
  EXPECT_EQ(unread(id, kChatLinux), 0);

  // Its tab comes to the front: seen.
  tabs(id)->jumpToByKey(kChatMac);
  EXPECT_TRUE(spinUntil([&] { return unread(id, kChatMac) == 0; }));
  write(kChatMac, "now?");
  ASSERT_TRUE(spinUntil([&] { return chatPage(mac)->shownTexts().size() == 3; }));
  EXPECT_EQ(unread(id, kChatMac), 0) << "a message to the shown tab is seen";

  // Counted again behind another tab; a press into the window counts as seen.
  tabs(id)->jumpToByKey(kChatLinux);
  write(kChatMac, "still there?");
  ASSERT_TRUE(spinUntil([&] { return unread(id, kChatMac) == 1; }));
  QTest::mouseClick(chatPage(mac)->input(), Qt::LeftButton);
  EXPECT_EQ(unread(id, kChatMac), 0);
}

TEST_F(RemoteChat, TextChatTogglesTheWindowOverTheBlockedSession) {
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kChatMac);
  RemotePage* p = page(id, kChatMac);
  ASSERT_TRUE(ready(p));
  QWidget* block = p->view()->findChild<QWidget*>("middleBlock");
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(block->isVisible());

  textChat(p);
  QWidget* shown = chat(p).chatWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->size(), QSize(250, 350));
  EXPECT_EQ(chat(p).currentKey(), (app::models::MessageKey{kChatMac, app::models::clientModeID}));
  EXPECT_TRUE(p->middleBlocked.value());
  EXPECT_TRUE(block->isVisible()) << "the session view takes no pointer";
  // Under the chat button, 12 pixels down.
  QWidget* button = p->toolbar()->findChild<QWidget*>("toolbar_chat");
  const QPoint under = button->mapTo(p->window(), QPoint(0, 0)) + QPoint(0, 12);
  EXPECT_EQ(shown->pos(), under);
  QWidget* hit = p->view()->childAt(p->toolbar()->geometry().center());
  EXPECT_TRUE(hit == p->toolbar() || p->toolbar()->isAncestorOf(hit)) << "the toolbar stays above the block";

  // A press on the session gives it the pointer back; the chat stays, faded.
  QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(5, p->view()->height() - 5));
  EXPECT_FALSE(p->middleBlocked.value());
  EXPECT_FALSE(block->isVisible());
  EXPECT_FALSE(chat(p).isChatWindowActive.value());
  EXPECT_TRUE(chat(p).chatWindowShown());
  // A press on the chat takes the pointer again.
  QTest::mouseClick(shown->findChild<QWidget*>("chatTitleBar"), Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_TRUE(chat(p).isChatWindowActive.value());
  EXPECT_TRUE(p->middleBlocked.value());

  // Written and sent with Enter, the text reaches the computer.
  QPlainTextEdit* input = chatPage(p)->input();
  QTest::keyClicks(input, "on my way");
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(chatPage(p)->shownTexts(), QStringList{"on my way"});
  EXPECT_TRUE(spinUntil([&] {
    char* log = standin_input_log(kChatMac.toUtf8().constData());
    const bool got = std::string(log).find(R"("text":"on my way")") != std::string::npos;
    standin_free_text(log);
    return got;
  }));

  // The close button, then the menu again: hidden, and shown once more.
  QTest::mouseClick(shown->findChild<QToolButton*>("chatClose"), Qt::LeftButton);
  EXPECT_FALSE(chat(p).chatWindowShown());
  EXPECT_FALSE(p->middleBlocked.value());
  textChat(p);
  ASSERT_TRUE(chat(p).chatWindowShown());
  EXPECT_EQ(chatPage(p)->shownTexts(), QStringList{"on my way"}) << "the conversation stays";
  textChat(p);
  EXPECT_FALSE(chat(p).chatWindowShown());
  EXPECT_FALSE(p->middleBlocked.value());
}

TEST_F(RemoteChat, TheWindowOpensWhereItWasLeftInsideTheWindow) {
  app::WindowContext& main = mainWindow();
  ASSERT_TRUE(runner_test::finished(main.bind().setLocalUiOption("draggablePositionChat", "120,45")));
  const int id = connect(main, kChatMac);
  RemotePage* p = page(id, kChatMac);
  ASSERT_TRUE(ready(p));
  textChat(p);
  ASSERT_TRUE(chat(p).chatWindowShown());
  EXPECT_EQ(chat(p).chatWindow()->pos(), QPoint(120, 45)) << "the stored place, not the button's";

  // Dragged by its title bar: the place follows the pointer and is kept.
  QWidget* bar = chat(p).chatWindow()->findChild<QWidget*>("chatTitleBar");
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(100, 10));
  QTest::mouseMove(bar, QPoint(130, 30));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(130, 30));
  EXPECT_EQ(chat(p).chatWindow()->pos(), QPoint(150, 65));
  EXPECT_EQ(chat(p).chatWindowPosition(), QPointF(150, 65));
  textChat(p);

  // A place outside the window is brought inside it.
  app::models::DraggablePositions::of(window(id)).chat.update({5000, 5000});
  textChat(p);
  ASSERT_TRUE(chat(p).chatWindowShown());
  const QSize size = p->window()->size();
  EXPECT_EQ(chat(p).chatWindow()->pos(), QPoint(size.width() - 250, size.height() - 28 - 350));

  // Closing the tab ends the session and its chat.
  QPointer<QWidget> shown = chat(p).chatWindow();
  const QUuid sid = p->session()->sessionId;
  tabs(id)->closeBy(kChatMac);
  EXPECT_TRUE(settle([&] { return shown.isNull(); }));
  EXPECT_TRUE(settle([&] {
    for (const auto& call : app_test::callLog())
      if (call["op"] == "session_close" &&
          call["args"].value("sessionId", "") == sid.toString(QUuid::WithoutBraces).toStdString())
        return true;
    return false;
  }));
}

}  // namespace
