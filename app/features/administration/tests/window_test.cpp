// The Manage Users window: the main window's manager and its checks on every
// relay call, the sub-window's handshake and relay limits, and the window end
// to end against the stand-in: open, tick, save, closed.
#include <QAbstractItemView>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest/QTest>

#include "admin_support.h"
#include "features/administration/model/access_model.h"
#include "features/administration/view/access_grid.h"
#include "features/administration/view/manage_users_page.h"

namespace admin_test {
namespace {

using app::administration::ManageUsersNativePage;
using app::models::GlimmersteadManageUsersWindow;
using app::testing::LogCapture;

// Compared as a whole map, so a test fails if the flag is lost even though the text is right.
const QVariantMap kAccessEnded{{"error", "Access ended. Close this window and sign in again."},
                               {"signedOut", true}};

// Signs in and gives the manager a client that may manage users. Tests open the real sub-window
// through the manager, or call the manager directly with ask() to pose as any window.
class ManageUsersWindow : public AdminWindows {
 protected:
  ManageUsersWindow() {
    api = signedIn();
    manager().configure(api, true);
  }
  // Opens the window and waits for its page to have loaded.
  int openWindow() {
    // What is awaited here is the manager's open(); loadedPage() is what waits for the page to
    // finish reading the document.
    bool opened = false;
    auto opening = [&]() -> QCoro::Task<void> {
      co_await manager().open(false);
      opened = true;
    };
    auto running = opening();
    EXPECT_TRUE(waitUntil([&] { return opened; }, 10s));
    EXPECT_TRUE(manager().windowId());
    return manager().windowId().value_or(-1);
  }
  QVariantMap ask(int caller, const QVariant& arg) {
    // An optional keeps "no answer yet" apart from an answer that is an empty map.
    std::optional<QVariantMap> answer;
    auto asking = [&]() -> QCoro::Task<void> { answer = co_await manager().handle(caller, arg); };
    auto running = asking();
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
    return answer.value_or(QVariantMap());
  }
  app::administration::GlimmersteadManageUsers* loadedPage(int id) {
    // The root widget exists before its page does, as the page is made only after the handshake,
    // so each step is checked on every poll.
    EXPECT_TRUE(
        waitUntil([&] { return root(id) && root(id)->page() && !root(id)->page()->state().loading(); }, 10s));
    return root(id) ? root(id)->page() : nullptr;
  }
};

TEST_F(ManageUsersWindow, HandleChecksEveryCall) {
  const int id = openWindow();
  ASSERT_TRUE(loadedPage(id));
  const QVariantList list{1, 2};
  struct Case {
    const char* name;
    int caller;
    QVariant arg;
    QVariantMap answer;
  };
  // The caller is checked as well as the operation: id + 1 is turned away with a request that
  // succeeds when the open window sends it.
  const Case cases[] = {
      {"foreign window", id + 1, QVariantMap{{"operation", "ready"}}, kAccessEnded},
      {"not a map", id, QVariant(list), {{"error", "Invalid access request."}}},
      {"list body",
       id,
       QVariantMap{{"operation", "save"}, {"body", list}},
       {{"error", "Invalid access changes."}}},
      {"unknown operation", id, QVariantMap{{"operation", "delete"}}, {{"error", "Invalid access request."}}},
      {"ready", id, QVariantMap{{"operation", "ready"}}, {{"ready", true}}},
  };
  // None of these may reach the server, which the count of 1 below confirms.
  for (const Case& c : cases) EXPECT_EQ(ask(c.caller, c.arg), c.answer) << c.name;
  EXPECT_EQ(server.count("/api/group-user-access"), 1u);  // the page's own load
  const QVariantMap loaded = ask(id, QVariantMap{{"operation", "load"}});
  EXPECT_TRUE(loaded.value("data").toMap().contains("revision"));
  // After "closed" the manager no longer accepts this id, so the same load that just worked is
  // refused.
  EXPECT_EQ(ask(id, QVariantMap{{"operation", "closed"}}), (QVariantMap{{"ok", true}}));
  EXPECT_EQ(ask(id, QVariantMap{{"operation", "load"}}), kAccessEnded);
}

TEST_F(ManageUsersWindow, AGenerationChangedMidRequestEndsAccess) {
  const int id = openWindow();
  ASSERT_TRUE(loadedPage(id));
  // Held only after the page's own load, so the request caught here is the one the test sends: the
  // second on this path.
  server.hold("GET", "/api/group-user-access");
  std::optional<QVariantMap> answer;
  const QVariantMap load{{"operation", "load"}};
  auto asking = [&]() -> QCoro::Task<void> { answer = co_await manager().handle(id, load); };
  auto running = asking();
  ASSERT_TRUE(waitUntil([&] { return server.count("/api/group-user-access") == 2; }, 10s));
  // Another client, even one that may manage users, closes the window at once.
  manager().configure(signedIn(), true);
  // Checked without a wait: the manager forgets the window inside configure(), while the host
  // takes a little longer to remove it.
  EXPECT_FALSE(manager().windowId());
  EXPECT_TRUE(waitUntil([&] { return subWindows().isEmpty(); }, 10s));
  server.release("GET", "/api/group-user-access");
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
  // The server's answer was good, but it belongs to the earlier client, so the caller gets the
  // ended text and no data.
  EXPECT_EQ(*answer, kAccessEnded);
}

TEST_F(ManageUsersWindow, TwoOpensMakeOneWindowAndAClosedOneIsMadeAgain) {
  const int first = openWindow();
  // A second open while the window is there gives back the same id.
  EXPECT_EQ(openWindow(), first);
  EXPECT_EQ(subWindows().size(), 1);
  ASSERT_TRUE(host->close(first));
  ASSERT_TRUE(waitUntil([&] { return subWindows().isEmpty(); }, 10s));
  const int second = openWindow();
  // A window opened after the close gets a new id, so calls under the old one cannot be taken for
  // it.
  EXPECT_NE(second, first);
  EXPECT_EQ(subWindows(), QList<int>{second});
  EXPECT_EQ(host->frame(second)->windowTitle(), QString::fromUtf8(app::models::kManageUsersWindowTitle));
}

TEST_F(ManageUsersWindow, OpeningWithoutThePermissionFails) {
  manager().configure(api, false);
  std::optional<QString> failure;
  auto opening = [&]() -> QCoro::Task<void> {
    // Caught inside the coroutine, because the test body does not await it and would not see the
    // exception.
    try {
      co_await manager().open(false);
    } catch (const app::models::GlimmersteadError& e) {
      failure = e.message;
    }
  };
  auto running = opening();
  ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, 10s));
  EXPECT_EQ(*failure, "Sign in with an Admin or Group Admin account.");
  EXPECT_TRUE(subWindows().isEmpty());
}

// The handshake and relay with a sender of the test's own, on the fake clock.
class Relay : public AdminWindows {
 protected:
  // Completes without suspending, so a sender built on it has its answer ready when the call
  // returns.
  QCoro::Task<runner::Reply> reply(QVariant value) { co_return value; }
  QCoro::Task<runner::Reply> replyOf(runner::Reply value) { co_return value; }
  QCoro::Task<runner::Reply> never() {
    // Sleeps on the fake clock, which no test moves that far, so the caller's own time limit
    // always comes first.
    co_await app::models::CallScope(*clock).sleep(std::chrono::hours(1000));
    co_return QVariant(false);
  }
};

TEST_F(Relay, ReadyBeforeTheIdIsRecordedIsRetried) {
  int calls = 0;
  app::administration::ManageUsersSender sender = [&](QVariantMap message) {
    if (message.value("operation") != "ready") return reply(QVariant());
    // The first "ready" gets the ended answer, as when the main window has not yet noted the new
    // window's id. During the handshake that is not final: the page asks again after 100 ms. Other
    // operations return above and are not counted.
    return reply(++calls == 1 ? QVariant(kAccessEnded) : QVariant(QVariantMap{{"ready", true}}));
  };
  ManageUsersNativePage page(main(), sender);
  EXPECT_FALSE(page.ready());
  clock->advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return page.ready(); }, 10s));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(page.page());
}

TEST_F(Relay, TheHandshakeGivesUpAfterTwentyAttempts) {
  int calls = 0;
  // A bare number is an answer but not {"ready": true}, so each attempt fails.
  app::administration::ManageUsersSender sender = [&](QVariantMap) { return reply(QVariant(++calls)); };
  ManageUsersNativePage page(main(), sender);
  // Allows 25 steps for 20 attempts, so a page that kept trying would show in the count. The loop
  // ends as soon as the page gives up.
  for (int i = 0; i < 25 && !page.failed(); ++i) clock->advance(100ms);
  EXPECT_TRUE(page.failed());
  EXPECT_EQ(calls, 20);
  EXPECT_FALSE(page.ready());
}

TEST_F(Relay, RequestsFailWithTheWindowsTexts) {
  // A failed call, as opposed to an answer with an error text in it.
  const runner::Reply gone = tl::unexpected(runner::ChannelError{"window_gone", "gone", {}});
  struct Case {
    const char* name;
    std::function<QCoro::Task<runner::Reply>()> answer;
    QString message;
    bool signedOut;
  };
  const Case cases[] = {
      {"no answer within 20 s", [this] { return never(); },
       "The Viewer window is no longer available. Close and reopen Manage Users.", false},
      {"the call failed", [this, gone] { return replyOf(gone); },
       "The Viewer window is no longer available. Close and reopen Manage Users.", false},
      {"neither data nor text",
       [this] {
         // The data is no map and there is no error text, so the shorter message is used, without
         // the advice to reopen.
         return reply(QVariantMap{{"data", 3}});
       },
       "The Viewer window is no longer available.", false},
      {"access ended", [this] { return reply(kAccessEnded); },
       "Access ended. Close this window and sign in again.", true},
  };
  const QVariantMap load{{"operation", "load"}};
  for (const Case& c : cases) {
    app::administration::GlimmersteadManageUsersWindowApi relay(*clock,
                                                                [&](QVariantMap) { return c.answer(); });
    std::optional<app::models::GlimmersteadError> error;
    auto asking = [&]() -> QCoro::Task<void> {
      try {
        co_await relay.request(load);
      } catch (const app::models::GlimmersteadError& e) {
        error = e;
      }
    };
    auto running = asking();
    // One millisecond short of the 20 s limit: only the case without an answer may still be
    // waiting, and the next step ends it. The others fail without the clock moving.
    clock->advance(19999ms);
    // The name is made a std::string because comparing two char pointers would compare addresses.
    EXPECT_EQ(error.has_value(), std::string(c.name) != "no answer within 20 s") << c.name;
    clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }, 10s)) << c.name;
    EXPECT_EQ(error->message, c.message) << c.name;
    EXPECT_EQ(error->signedOut, c.signedOut) << c.name;
  }
}

TEST_F(ManageUsersWindow, TickSaveAndTheWindowCloses) {
  const int id = openWindow();
  auto* page = loadedPage(id);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->grids().size(), 2u);
  auto* office = page->findChild<app::administration::AccessGrid*>("access-table-g-office");
  ASSERT_TRUE(office);
  auto* table = office->table();
  // Hal gets the studio computer: a real click on its painted box.
  const QModelIndex cell = table->indexOfKey("access-g-office-u-hal-dev-studio");
  ASSERT_TRUE(cell.isValid());
  EXPECT_EQ(cell.data(Qt::AccessibleTextRole), "Hal Ito access to Studio Mac");
  // A cell outside the visible part has its rectangle outside the viewport too, and the click
  // would miss it.
  table->scrollTo(cell);
  const QRect box = table->visualRect(cell);
  // Sent to the viewport, whose coordinates visualRect() uses and which receives an item view's
  // mouse events.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(cell.data(Qt::CheckStateRole), Qt::Checked);
  auto* save = page->findChild<QPushButton*>("manageUsersSave");
  ASSERT_TRUE(save->isEnabled());
  save->click();
  // Nobody closes the window here: a save that went through does it.
  ASSERT_TRUE(waitUntil([&] { return subWindows().isEmpty(); }, 10s));
  EXPECT_FALSE(manager().windowId());
  // The server's document has the change.
  std::optional<QJsonObject> document;
  // Read again through the test's own client, so the check does not rest on what the page believes
  // it saved.
  auto reading = [&]() -> QCoro::Task<void> { document = co_await api->request("/api/group-user-access"); };
  auto running = reading();
  ASSERT_TRUE(waitUntil([&] { return document.has_value(); }, 10s));
  bool halHasStudio = false;
  for (const QJsonValue& u : document->value("groups").toArray()[0].toObject().value("users").toArray())
    if (u.toObject().value("id") == "u-hal")
      halHasStudio = u.toObject().value("computerIds").toArray().contains("dev-studio");
  EXPECT_TRUE(halHasStudio);
}

// The model's rules for a failed or running save, seen through the widgets and the host's close
// request.
TEST_F(ManageUsersWindow, AFailedSaveBlocksEditsAndTheCloseButtonWaitsForASave) {
  const int id = openWindow();
  auto* page = loadedPage(id);
  ASSERT_TRUE(page);
  server.answer("POST", "/api/group-user-access",
                {409, R"({"error":"Access changed since it was loaded."})"});
  server.hold("POST", "/api/group-user-access");
  auto* table = page->findChild<app::administration::AccessGrid*>("access-table-g-office")->table();
  const QModelIndex cell = table->indexOfKey("access-g-office-u-bo-dev-kiosk");
  // Ticks through the model, as the click itself is covered by the test above.
  ASSERT_TRUE(table->model()->setData(cell, Qt::Checked, Qt::CheckStateRole));
  page->findChild<QPushButton*>("manageUsersSave")->click();
  // Read straight after the click, before the event loop has run.
  EXPECT_EQ(page->findChild<QPushButton*>("manageUsersSave")->text(), "Saving…");
  ASSERT_TRUE(waitUntil([&] { return server.count("/api/group-user-access") == 2; }, 10s));
  // True means that the request was delivered, not that the window closed. Draining the events
  // gives a wrong close the chance to happen before the list is checked.
  ASSERT_TRUE(host->requestClose(id));
  runner_test::drain();
  EXPECT_EQ(subWindows(), QList<int>{id});
  server.release("POST", "/api/group-user-access");
  ASSERT_TRUE(waitUntil([&] { return !page->state().saving(); }, 10s));
  EXPECT_EQ(page->findChild<QLabel*>("manageUsersError")->text(), "Access changed since it was loaded.");
  EXPECT_FALSE(page->findChild<QPushButton*>("manageUsersSave")->isEnabled());
  // The failure locks the grid as well as the Save button.
  EXPECT_FALSE(cell.flags() & Qt::ItemIsEnabled);
  // The earlier request was not remembered, so closing has to be asked for again, and now it goes
  // through.
  ASSERT_TRUE(host->requestClose(id));
  ASSERT_TRUE(waitUntil([&] { return subWindows().isEmpty(); }, 10s));
}

TEST_F(ManageUsersWindow, GridsTakeTheirSizesAndKeepTheFirstColumn) {
  const int id = openWindow();
  auto* page = loadedPage(id);
  ASSERT_TRUE(page);
  auto* site = page->findChild<app::administration::AccessGrid*>("access-table-g-site");
  ASSERT_TRUE(site);
  // Four Warehouse computers in a roomy window: 64 + 4 × 52 + 16.
  EXPECT_EQ(site->table()->height(), 288);
  auto* office = page->findChild<app::administration::AccessGrid*>("access-table-g-office")->table();
  QScrollBar* sideways = office->horizontalScrollBar();
  EXPECT_EQ(sideways->objectName(), "users-scrollbar-g-office");
  // The office grid has more user columns than fit. Without something to scroll, the header check
  // below would prove nothing.
  EXPECT_GT(sideways->maximum(), 0);
  sideways->setValue(sideways->maximum());
  // At the far right the row header still sits at the frame's edge, so the computers stay readable
  // beside the last users.
  EXPECT_EQ(office->verticalHeader()->x(), office->frameWidth());
  // The names carry the group's id, which keeps lookups apart when several groups are on the page.
  EXPECT_TRUE(page->findChild<QScrollBar*>("computer-scrollbar-g-office"));
  EXPECT_TRUE(page->findChild<QWidget*>("groups-list"));
  EXPECT_TRUE(page->findChild<QWidget*>("group-card-g-site"));
}

}  // namespace
}  // namespace admin_test
