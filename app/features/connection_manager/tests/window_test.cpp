// The connection manager's window on the offscreen platform against the
// stand-in core's incoming connections: a connection accepted, chatted with
// both ways, its permissions, the click guard, the layout by width, and every
// way the window closes.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "features/connection_manager/view/connection_card.h"
#include "features/connection_manager/view/desktop_server_page.h"
#include "features/connection_manager/view/file_log_page.h"
#include "kit/display.h"
#include "session/chat_page.h"
#include "session/cm_file_model.h"
#include "session/tabbar_widget.h"
#include "session/tests/cm/cm_support.h"

namespace cm_view_test {
namespace {

using cm_test::client;
using cm_test::json;
using session_test::calls;
using namespace std::chrono_literals;

class CmPage : public ::testing::Test {
 protected:
  void open(const json& fixture) {
    w = std::make_unique<cm_test::CmWindow>(fixture);
    ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "")));
    page = new app::cm::DesktopServerPage(w->ctx);
    page->resize(300, 490);
    page->show();
    runner_test::drain();
  }
  void TearDown() override {
    delete page;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.reset();
  }
  app::models::ServerModel& server() { return w->server(); }
  app::cm::ConnectionPage* tabPage(int id) {
    return qobject_cast<app::cm::ConnectionPage*>(server().tabController.widget(QString::number(id)));
  }
  QPushButton* button(int id, const char* text) {
    auto* page = tabPage(id);
    if (!page || !page->card()->panel()) return nullptr;
    return qobject_cast<QPushButton*>(page->card()->panel()->button(text));
  }
  // A click through the guard: its wait of 120 ms on the window's clock.
  void click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    const size_t asked = calls("cm_get_click_time").size();
    b->click();
    ASSERT_TRUE(runner_test::spinUntil([&] {
      w->tick(10ms);
      return calls("cm_get_click_time").size() > asked;
    }));
    runner_test::drain();
  }

  std::unique_ptr<cm_test::CmWindow> w;
  app::cm::DesktopServerPage* page = nullptr;
};

TEST_F(CmPage, ConnectAcceptChatAndDisconnect) {
  open({{"computers", json::array()}});
  EXPECT_TRUE(page->body()->waiting());
  standin_incoming(client(7, "700").dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(7) != nullptr; }));
  EXPECT_FALSE(page->body()->waiting());
  app::cm::CmHeader* header = tabPage(7)->card()->header();
  EXPECT_EQ(header->statusText(), "Request access to your device...");
  EXPECT_FALSE(header->sidePageButton()->isVisibleTo(header)) << "no side page while waiting";
  w->tick(5s);
  EXPECT_EQ(header->elapsedSeconds(), 0) << "no time while waiting";

  click(button(7, "Accept"));
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_login_res").size() == 1; }));
  EXPECT_EQ(calls("cm_login_res")[0], (json{{"connId", 7}, {"res", true}}));
  EXPECT_EQ(w->count("minimise"), 1) << "Accept minimises the window";
  ASSERT_NE(button(7, "Disconnect"), nullptr) << "the connected form";
  const int before = header->elapsedSeconds();
  w->tick(3s);
  EXPECT_EQ(header->elapsedSeconds(), before + 3);
  EXPECT_TRUE(header->statusText().startsWith("Connected"));
  EXPECT_TRUE(header->statusText().endsWith(app::common::formatDurationToTime(before + 3)));

  // The technician writes: the side page opens with the message.
  standin_inject_global_event(
      "cm", json{{"name", "chat_server_mode"}, {"id", "7"}, {"text", "hello"}}.dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return w->count("resize:700") == 1; }));
  page->resize(700, 490);
  runner_test::drain();
  auto* chat = qobject_cast<app::desktop::widgets::ChatPage*>(tabPage(7)->sideContent());
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(runner_test::spinUntil([&] { return chat->shownTexts() == QStringList{"hello"}; }));
  chat->input()->setPlainText("hi there");
  chat->sendButton()->click();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_send_chat").size() == 1; }));
  EXPECT_EQ(calls("cm_send_chat")[0], (json{{"connId", 7}, {"msg", "hi there"}}));

  // A permission tile: the core is told, the tile turns.
  QToolButton* clipboard = tabPage(7)->card()->board()->tile("clipboard");
  ASSERT_NE(clipboard, nullptr);
  click(clipboard);
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_switch_permission").size() == 1; }));
  EXPECT_EQ(calls("cm_switch_permission")[0],
            (json{{"connId", 7}, {"name", "clipboard"}, {"enabled", false}}));
  EXPECT_TRUE(tabPage(7)->card()->board()->tile("clipboard")->toolTip().endsWith(": OFF"));

  // Disconnect: the core removes it, the last tab goes, the window closes its connections.
  click(button(7, "Disconnect"));
  ASSERT_TRUE(runner_test::spinUntil([&] { return server().clients().empty(); }));
  EXPECT_TRUE(page->body()->waiting());
}

TEST_F(CmPage, ATechniciansClickIsDroppedUnlessRemoteWorkIsAllowed) {
  open({{"computers", json::array()}});
  json c = client(3, "300");
  // 2026-01-01 12:00 local: the window's fake clock.
  c["click_time"] = double(w->clock->now().toMSecsSinceEpoch() - 50);
  standin_incoming(c.dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return button(3, "Accept") != nullptr; }));
  click(button(3, "Accept"));
  EXPECT_TRUE(calls("cm_login_res").empty()) << "within 120 ms of the technician's click";
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "Y")));
  const size_t checked = calls("cm_check_click_time").size();
  button(3, "Accept")->click();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_login_res").size() == 1; }));
  EXPECT_EQ(calls("cm_check_click_time").size(), checked) << "no check when allowed";
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "")));
}

TEST_F(CmPage, SidePageAndCardShareTheWidth) {
  open({{"computers", json::array()}, {"incoming", {client(1, "100", true), [] {
                                                      json f = client(2, "200", true);
                                                      f["is_file_transfer"] = true;
                                                      return f;
                                                    }()}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(1) && tabPage(2); }));
  const struct {
    int width, side, card;
  } cases[] = {{700, 400, 300}, {680, 400, 280}, {720, 420, 300}, {300, 0, 300}, {280, 0, 280}};
  for (int id : {1, 2}) {
    // A tab's page on its own, at the width the tab frame would give it.
    app::cm::ConnectionPage own(w->ctx, server().clientById(id));
    own.show();
    app::cm::ConnectionPage* p = &own;
    for (const auto& c : cases) {
      p->resize(c.width, 400);
      runner_test::drain();
      EXPECT_EQ(p->sidePage()->isVisibleTo(p) ? p->sidePage()->width() : 0, c.side) << c.width;
      EXPECT_EQ(p->card()->parentWidget() == p ? p->card()->width() : p->card()->parentWidget()->width(),
                c.card)
          << c.width;
    }
  }
  EXPECT_NE(qobject_cast<app::desktop::widgets::ChatPage*>(tabPage(1)->sideContent()), nullptr);
  EXPECT_NE(qobject_cast<app::cm::FileTransferLogPage*>(tabPage(2)->sideContent()), nullptr)
      << "a file transfer's side page is its log";
  EXPECT_EQ(tabPage(2)->card()->board(), nullptr);
}

TEST_F(CmPage, UnreadTabSelectedOpensItsChatAndEveryCloseClosesAll) {
  open({{"computers", json::array()}, {"incoming", {client(1, "100", true), client(2, "200", true)}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return server().clients().size() == 2; }));
  server().clientById(1)->unreadCount = 2;
  server().tabController.jumpTo(0);
  w->tick(0ms);
  EXPECT_EQ(server().clientById(1)->unreadCount.value(), 0);
  ASSERT_TRUE(runner_test::spinUntil([&] { return w->count("resize:700") == 1; })) << "its chat opens";

  // The window's close button with two tabs asks first; the answer here is no.
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("enable-confirm-closing-tabs", "N")));
  ASSERT_TRUE(runner_test::finished(page->body()->tabs()->onWindowClose()));
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_close_connection").size() == 2; }))
      << "closing the window closes every connection";
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("enable-confirm-closing-tabs", "")));
}

TEST_F(CmPage, TheTechniciansFileActsHappenHereAndShowInTheLog) {
  QTemporaryDir folder;
  json f = client(2, "200", true);
  f["is_file_transfer"] = true;
  open({{"computers", json::array()}, {"incoming", {f}}, {"cm", {{"files", folder.path().toStdString()}}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(2) != nullptr; }));
  w->tick(0ms);
  auto act = [](const json& a) { return standin_technician(2, a.dump().c_str()); };
  auto* log = qobject_cast<app::cm::FileTransferLogPage*>(tabPage(2)->sideContent());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(act({{"act", "file"}, {"op", "send"}, {"path", "a.txt"}, {"size", 3000}, {"id", 1}}), 1);
  EXPECT_EQ(act({{"act", "file"},
                 {"op", "send"},
                 {"path", "b.bin"},
                 {"size", 100},
                 {"form", "progress"},
                 {"id", 2}}),
            1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "create_dir"}, {"path", "new"}, {"id", 3}}), 1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "rename"}, {"path", "a.txt"}, {"new_name", "c.txt"}}), 1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "delete"}, {"path", "new"}, {"id", 4}}), 1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "send"}, {"path", "../out.txt"}}), -1) << "outside the folder";
  const auto& rows = app::models::CmFileModel::of(w->ctx).currentJobTable();
  ASSERT_TRUE(runner_test::spinUntil([&] { return rows.size() == 5; }));
  EXPECT_EQ(QFileInfo(folder.filePath("c.txt")).size(), 3000) << "written for real, then renamed";
  EXPECT_FALSE(QFileInfo::exists(folder.filePath("new")));
  EXPECT_EQ(rows[0].state, app::models::JobState::done);
  EXPECT_EQ(rows[1].state, app::models::JobState::inProgress);
  EXPECT_TRUE(rows[3].fileName.endsWith("a.txt -> c.txt"));
  EXPECT_EQ(rows[4].action, app::models::CmFileAction::remove);
  w->tick(0ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return log->rowCount() == 5; }));

  // The technician's pointer here: the core's mouse time is what the blocks check.
  EXPECT_EQ(standin_technician(2, json{{"act", "pointer"}, {"at_ms", 1234}}.dump().c_str()), 1);
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainCheckMouseTime()));
  EXPECT_EQ(runner_test::await(w->ctx.bind().mainGetMouseTime()), std::optional<double>(1234));
}

}  // namespace
}  // namespace cm_view_test
