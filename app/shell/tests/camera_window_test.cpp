// The camera window in real runner windows: camera tabs that show the
// computer's test card, the remote window's calls answered from them, the tab
// menu, and a tab that moves to a window of its own with its session.
#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>

#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_tab_page.h"
#include "features/remote_desktop/view/view_camera_page.h"
#include "kit/widgets/popup_menu.h"
#include "session/connect.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "shell/screens/desktop_view_camera_screen.h"
#include "testing/bridge_support.h"
#include "testing/runner_windows.h"

namespace {

using app::desktop::ViewCameraPage;
using runner_test::spinUntil;

// Peer ids of the three fixture computers. The first two connect without a password; kLocked has
// one, so its session stays without peer info in the tests.
constexpr const char* kFront = "700800901";
constexpr const char* kDesk = "700800902";
constexpr const char* kLocked = "700800903";

// Counts the logged calls of one operation for one session. Ids are compared without braces, and a
// call without a "sessionId" reads as "" and is not counted.
int callsOf(const std::string& op, const QUuid& session) {
  int n = 0;
  const std::string sid = session.toString(QUuid::WithoutBraces).toStdString();
  for (const auto& call : app_test::callLog())
    if (call["op"] == op && call["args"].value("sessionId", "") == sid) ++n;
  return n;
}

class CameraWindow : public app_test::RunnerWindows {
 protected:
  // The "files" folder is created first because the fixture's computers refer to it. Each computer
  // gets a single 320x180 camera, the size the first test expects of the session's display.
  void SetUp() override {
    ASSERT_TRUE(QDir(home.path()).mkpath("files"));
    auto computer = [](const char* id, const char* camera, const char* password = "") {
      return nlohmann::json{{"id", id},
                            {"files", "files"},
                            {"password", password},
                            {"fps", 20},
                            {"cameras", {{{"name", camera}, {"width", 320}, {"height", 180}}}}};
    };
    const nlohmann::json fixture = {
        {"computers",
         {computer(kFront, "front"), computer(kDesk, "desk"), computer(kLocked, "door", "secret")}}};
    ASSERT_TRUE(app::testing::useCoreFixture(home.path().toStdString(), fixture));
  }
  // Null when the window is gone or its frame does not hold a camera screen yet, so page() can be
  // polled while windows open and close.
  app::desktop::DesktopViewCameraScreen* screen(int id) {
    QWidget* frame = host->frame(id);
    return frame ? frame->findChild<app::desktop::DesktopViewCameraScreen*>() : nullptr;
  }
  ViewCameraPage* page(int id, const QString& peer) {
    auto* s = screen(id);
    return s ? s->cameraPage(peer) : nullptr;
  }
  // Returns the sub-window that holds the peer's page, or -1 after a recorded failure. This may be
  // a window that was already open: the move test relies on a second camera joining the first
  // one's window.
  int open(app::WindowContext& main, const QString& peer) {
    EXPECT_TRUE(runner_test::await(app::common::connect(main, {.id = peer, .isViewCamera = true})));
    int found = -1;
    EXPECT_TRUE(settle([&] {
      for (int w : subWindows())
        if (page(w, peer)) found = w;
      return found >= 0;
    }));
    return found;
  }
  // Counts 0 for a null page, a page without a session or a picture of another kind, so callers
  // can compare counts without checking first.
  static std::uint64_t frames(ViewCameraPage* p) {
    auto* picture =
        p && p->session() ? dynamic_cast<app::models::SessionPicture*>(&p->session()->picture()) : nullptr;
    return picture ? picture->image().framesShown() : 0;
  }
  // Waits for a counted frame and for the page to report its image ready. The pointer is fixed for
  // the whole wait, so the page must not be replaced meanwhile.
  static bool live(ViewCameraPage* p) {
    return spinUntil([&] { return p && frames(p) > 0 && p->imageReady(); });
  }
  // Two things can fail: the wait itself, and the reply, which may hold an error. Either one fails
  // the test and yields an empty QVariant, which converts to false or "".
  QVariant call(app::WindowContext& main, int id, const char* method, const QVariant& arg = {}) {
    auto reply = runner_test::await(main.host()->invokeMethod(id, method, arg));
    EXPECT_TRUE(reply && *reply) << method;
    return reply && *reply ? **reply : QVariant();
  }
  // Entries that are not buttons are skipped, so the expected lists hold button texts alone.
  static QStringList menuTexts(app::desktop::ConnectionTabPage& tabs, const QString& key) {
    QStringList out;
    for (const auto& e : tabs.tabMenuEntries(key, [] {}))
      if (auto* b = dynamic_cast<app::common::MenuEntryButton*>(e.get())) out << b->text;
    return out;
  }
};

TEST_F(CameraWindow, TabsShowTheTestCardAndASecondRequestSelectsTheOpenTab) {
  app::WindowContext& main = mainWindow();
  const int id = open(main, kFront);
  ASSERT_GE(id, 0);
  ViewCameraPage* front = page(id, kFront);
  ASSERT_TRUE(live(front));
  // value(0) gives a default Display if the list is empty, so the size check fails instead of
  // reading out of range.
  const app::models::Display shown = front->session()->ffiModel->peerInfo->displays.value().value(0);
  EXPECT_EQ(QSize(shown.width, shown.height), QSize(320, 180)) << "the camera is the session's display";

  call(main, id, "new_view_camera", QStringLiteral(R"({"id":"%1"})").arg(kDesk));
  ASSERT_TRUE(settle([&] { return keysOf(id) == QStringList({kFront, kDesk}); }));
  EXPECT_EQ(tabs(id)->selected(), 1);
  // Hidden first, so that the window being visible afterwards shows that the repeated request
  // raised it.
  host->frame(id)->hide();
  call(main, id, "new_view_camera", QStringLiteral(R"({"id":"%1"})").arg(kFront));
  EXPECT_TRUE(settle([&] { return host->frame(id)->isVisible(); })) << "the window comes up";
  EXPECT_EQ(tabs(id)->selected(), 0);
  // The same pointer means that the open tab was selected and its page not built again.
  EXPECT_EQ(page(id, kFront), front);
  EXPECT_EQ(keysOf(id).size(), 2);

  // The remote window's calls.
  ASSERT_TRUE(live(page(id, kDesk)));
  EXPECT_EQ(call(main, id, "get_remote_list").toString(), QStringLiteral("%1,%2").arg(kFront, kDesk));
  // The format is "peer,session;peer,session" in tab order, with the session ids written without
  // braces.
  EXPECT_EQ(call(main, id, "get_session_id_list").toString(),
            QStringLiteral("%1,%2;%3,%4")
                .arg(kFront, front->session()->sessionId.toString(QUuid::WithoutBraces), kDesk,
                     page(id, kDesk)->session()->sessionId.toString(QUuid::WithoutBraces)));
  EXPECT_TRUE(call(main, id, "active_session", QString(kDesk)).toBool());
  EXPECT_FALSE(call(main, id, "active_session", QString("100200300")).toBool());
  EXPECT_TRUE(
      call(main, id, "active_display_session", QStringLiteral(R"({"id":"%1","display":0})").arg(kFront))
          .toBool());

  // Requests of the wrong shape add no tab.
  for (const char* bad :
       {"not json", R"({"session_id":"not-a-uuid"})", R"({"id":"100200300","session_id":"x"})"}) {
    // Here the wait must succeed while the reply inside it holds an error. The last text has a
    // usable id but a malformed session id, so a valid id does not rescue the request.
    auto reply = runner_test::await(main.host()->invokeMethod(id, "new_view_camera", QString(bad)));
    EXPECT_TRUE(reply && !*reply) << bad;
  }
  EXPECT_EQ(keysOf(id).size(), 2);
}

TEST_F(CameraWindow, TheTabMenuOffersMovingOnlyWithTwoTabsAndNothingBeforePeerInfo) {
  app::WindowContext& main = mainWindow();
  const int id = open(main, kFront);
  ASSERT_TRUE(live(page(id, kFront)));
  app::desktop::ConnectionTabPage& tabs = screen(id)->tabPage();
  EXPECT_EQ(menuTexts(tabs, kFront), QStringList({"Hide Toolbar", "Copy Fingerprint", "Close"}));

  // The computer asks for a password: its tab has no peer info and no menu.
  call(main, id, "new_view_camera", QStringLiteral(R"({"id":"%1"})").arg(kLocked));
  // Waits for the session and not for a picture: without the password no frame would come and
  // live() would run out.
  ASSERT_TRUE(settle([&] { return page(id, kLocked) && page(id, kLocked)->session(); }));
  EXPECT_EQ(tabs.showTabMenu(kLocked, QPoint(10, 10)), nullptr);
  // The locked tab counts as the second one: the move entry appears for kFront although the other
  // tab never connected fully.
  EXPECT_EQ(menuTexts(tabs, kFront),
            QStringList({"Hide Toolbar", "Move tab to new window", "Copy Fingerprint", "Close"}));
}

TEST_F(CameraWindow, AMovedTabKeepsItsSessionAndItsPictureInANewWindow) {
  app::WindowContext& main = mainWindow();
  const int id = open(main, kFront);
  ASSERT_EQ(open(main, kDesk), id);
  ViewCameraPage* desk = page(id, kDesk);
  ASSERT_TRUE(live(desk));
  // Copied before the move, because the page in the giving window goes away with its tab.
  const QUuid sid = desk->session()->sessionId;

  app::common::MenuEntryButton* move = nullptr;
  // The list must outlive the call to proc(), since `move` points into it.
  const auto entries = screen(id)->tabPage().tabMenuEntries(kDesk, [] {});
  for (const auto& e : entries)
    if (auto* b = dynamic_cast<app::common::MenuEntryButton*>(e.get());
        b && b->text == "Move tab to new window")
      move = b;
  ASSERT_NE(move, nullptr);
  move->proc();
  int moved = -1;
  ASSERT_TRUE(settle([&] {
    // The giving window is left out, as it may still hold the tab while the new one opens.
    for (int w : subWindows())
      if (w != id && page(w, kDesk)) moved = w;
    return moved >= 0;
  }));
  EXPECT_TRUE(settle([&] { return !keysOf(id).contains(kDesk); })) << "the giving window let its tab go";
  EXPECT_EQ(call(main, id, "get_remote_list").toString(), QString(kFront));
  ViewCameraPage* there = page(moved, kDesk);
  ASSERT_TRUE(spinUntil([&] { return there->session() != nullptr; }));
  EXPECT_EQ(there->session()->sessionId, sid) << "the same session, not a new one";
  // More than one further frame is required: from 5, the count must reach 7. A single frame drawn
  // again on arrival would not prove that the stream goes on.
  const std::uint64_t before = frames(there);
  EXPECT_TRUE(spinUntil([&] { return frames(there) > before + 1; })) << "frames go on in the new window";
  // Moving hands the session over, so no close may have been sent for it; the close at the end of
  // the test must be the first.
  EXPECT_EQ(callsOf("session_close", sid), 0);

  // Its last tab gone, the new window closes itself.
  tabs(moved)->closeBy(QString(kDesk));
  EXPECT_TRUE(settle([&] { return !host->windowIds().contains(moved); }));
  EXPECT_TRUE(settle([&] { return callsOf("session_close", sid) == 1; }));
}

}  // namespace
