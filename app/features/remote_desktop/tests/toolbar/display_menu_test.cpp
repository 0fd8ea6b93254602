// The display menu's custom image quality dialog (its sliders by peer version
// and connection, the values it opens at, what it sends and when) and the
// scroll-style radios that follow whether the picture overflows the view.
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "features/remote_desktop/view/display_menu.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "kit/widgets/popup_menu.h"
#include "session/cached_peer_data.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using namespace app::desktop::widgets;

// Drives the image quality dialog and the toolbar's display menu of a test session, and checks
// slider values, the bridge calls logged for the session and the enabled state of the scroll
// radios. The dialog tests first fix a peer version and connection kind with connection(), then
// open the dialog and move its sliders; the quiet time before a value goes out is run by advancing
// the window's clock by hand. sent() reads the call log from an index taken beforehand, which
// keeps calls made by earlier steps out of the expected lists. The scroll test builds a toolbar
// instead, which TearDown deletes.
class DisplayMenu : public SessionWidgets {
 protected:
  void SetUp() override {
    SessionWidgets::SetUp();
    // Tests start from quality 50 and 30 frames per second, the values the sending test expects
    // back when no slider was moved.
    EXPECT_TRUE(runner_test::finished(bind().sessionSetCustomImageQuality(sid(), 50)));
    EXPECT_TRUE(runner_test::finished(bind().sessionPeerOption(sid(), "custom-fps", "30")));
  }
  void TearDown() override {
    // connection() may have left a custom server in this option, so it is emptied again while the
    // session fixture is still up.
    EXPECT_TRUE(runner_test::finished(bind().mainSetOption("custom-rendezvous-server", "")));
    // The toolbar was built on *state, so it goes before the state does. The QPointer is null when
    // a test built no toolbar, and deleting null does nothing.
    delete toolbar;
    state.reset();
    SessionWidgets::TearDown();
  }
  // Sets the three inputs that decide which controls the dialog shows. An empty server option
  // stands for the public server, so connection("1.2.2", true, true) clears the option and marks
  // the peer as not direct.
  void connection(const char* version, bool publicServer, bool relayed) {
    session.ffi->ffiModel->peerInfo->version = version;
    EXPECT_TRUE(runner_test::finished(
        bind().mainSetOption("custom-rendezvous-server", publicServer ? "" : "127.0.0.1:21116")));
    app::models::ConnectionTypeState::find(window.ctx.container(), session.peerId)->setDirect(!relayed);
  }
  // Opens the dialog and answers its content once shown.
  QWidget* open() {
    // Started in the window's call scope and not waited for, because the test has to go on and use
    // the dialog while its task runs.
    window.ctx.scope().start(
        [&] { return customImageQualityDialog(session.ffi.get(), session.peerId, dialogs.get()); }, "test",
        "dialog");
    QWidget* content = nullptr;
    // The dialog shows some event loop turns later, so it and its named child are looked up anew
    // on each try. If it never comes, content stays null and the callers stop at their
    // ASSERT_TRUE.
    EXPECT_TRUE(runner_test::spinUntil([&] {
      QWidget* d = onlyDialog();
      content = d ? d->findChild<QWidget*>("customImageQuality") : nullptr;
      return content != nullptr;
    }));
    return content;
  }
  // Pending events are run after the dismissal, so that onlyDialog() in the next open() finds the
  // new dialog and not the one just closed.
  void closeAll() {
    dialogs->dismissAll();
    runner_test::drain();
  }
  // Collects the integer argument `key` of the calls to `op` logged at index `from` and later.
  // With from = 3 and five calls logged it answers the values of calls 3 and 4; with nothing new
  // it is empty.
  std::vector<int> sent(const std::string& op, const char* key, size_t from) {
    std::vector<int> out;
    const auto all = calls(op);
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i][key].get<int>());
    return out;
  }

  std::unique_ptr<app::models::ToolbarState> state;
  QPointer<RemoteToolbar> toolbar;
};

// The rows sit on the borders: the frame rate slider is missing at 1.1.9 and there from 1.2.0, the
// qualityMore box from 1.2.2. A public server together with a relayed connection removes both even
// at 1.2.2, while either one alone does not.
TEST_F(DisplayMenu, TheQualityDialogsSlidersFollowThePeerAndTheConnection) {
  const struct {
    const char* version;
    bool publicServer, relayed, fps, more;
  } rows[] = {
      {"1.1.9", false, false, false, false}, {"1.2.0", false, false, true, false},
      {"1.2.1", false, false, true, false},  {"1.2.2", false, false, true, true},
      {"1.2.2", true, false, true, true},    {"1.2.2", false, true, true, true},
      {"1.2.2", true, true, false, false},   {"1.2.0", true, true, false, false},
  };
  for (const auto& row : rows) {
    connection(row.version, row.publicServer, row.relayed);
    QWidget* content = open();
    ASSERT_TRUE(content) << row.version;
    EXPECT_EQ(content->findChild<QSlider*>("fpsSlider") != nullptr, row.fps)
        << row.version << " public " << row.publicServer << " relayed " << row.relayed;
    EXPECT_EQ(content->findChild<QCheckBox*>("qualityMore") != nullptr, row.more)
        << row.version << " public " << row.publicServer << " relayed " << row.relayed;
    closeAll();
  }
}

// Values out of range fall back to a default and are not moved to the nearest limit: a stored
// quality of 5 opens at 50, and frame rates 0 and 240 both open at 30. The upper quality limit
// depends on the peer, so 150 opens at 50 for 1.2.1 but is kept for 1.2.2.
TEST_F(DisplayMenu, TheQualityDialogOpensAtSaneValues) {
  const struct {
    const char* version;
    int stored;
    const char* fps;
    int quality, fpsShown;
  } rows[] = {{"1.2.1", 150, "60", 50, 60},
              {"1.2.2", 150, "60", 150, 60},
              {"1.2.2", 5, "0", 50, 30},
              {"1.2.2", 80, "240", 80, 30}};
  for (const auto& row : rows) {
    connection(row.version, false, false);
    // Both values have to be stored before open(), since the dialog takes its starting values from
    // them.
    EXPECT_TRUE(runner_test::finished(bind().sessionSetCustomImageQuality(sid(), row.stored)));
    EXPECT_TRUE(runner_test::finished(bind().sessionPeerOption(sid(), "custom-fps", row.fps)));
    QWidget* content = open();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->findChild<QSlider*>("qualitySlider")->value(), row.quality)
        << row.version << " " << row.stored;
    EXPECT_EQ(content->findChild<QSlider*>("fpsSlider")->value(), row.fpsShown) << row.fps;
    closeAll();
  }
}

TEST_F(DisplayMenu, TheQualityDialogSendsBothValuesFirstThenEachChange) {
  connection("1.3.8", false, false);
  // Close at once: the initial values.
  size_t q0 = calls("session_set_custom_image_quality").size(), f0 = calls("session_set_custom_fps").size();
  ASSERT_TRUE(open());
  QTest::mouseClick(button(onlyDialog(), "Close"), Qt::LeftButton);
  // Waiting for the frame rate alone is enough only if the quality call is logged by then; the
  // quality is read below without another wait.
  EXPECT_TRUE(runner_test::spinUntil([&] { return !sent("session_set_custom_fps", "fps", f0).empty(); }));
  EXPECT_TRUE(dialogs->tags().isEmpty());
  EXPECT_EQ(sent("session_set_custom_image_quality", "value", q0), std::vector<int>{50});
  EXPECT_EQ(sent("session_set_custom_fps", "fps", f0), std::vector<int>{30});

  // A quality move, after its quiet second, goes with the initial frame rate; later moves alone.
  q0 = calls("session_set_custom_image_quality").size();
  f0 = calls("session_set_custom_fps").size();
  QWidget* content = open();
  ASSERT_TRUE(content);
  auto* quality = content->findChild<QSlider*>("qualitySlider");
  quality->setValue(70);
  // One millisecond short of the quiet second. The drain gives a send that came too early the
  // chance to reach the log before the list is checked as empty.
  window.clock->advance(999ms);
  runner_test::drain();
  EXPECT_TRUE(sent("session_set_custom_image_quality", "value", q0).empty()) << "still in its quiet time";
  window.clock->advance(1ms);
  EXPECT_TRUE(runner_test::spinUntil([&] { return sent("session_set_custom_fps", "fps", f0).size() == 1; }));
  EXPECT_EQ(sent("session_set_custom_image_quality", "value", q0), std::vector<int>{70});
  EXPECT_EQ(sent("session_set_custom_fps", "fps", f0), std::vector<int>{30});
  quality->setValue(80);
  window.clock->advance(1s);
  EXPECT_TRUE(runner_test::spinUntil([&] {
    return sent("session_set_custom_image_quality", "value", q0) == std::vector<int>{70, 80};
  }));
  // Still one frame rate call: it went out with the 70 and is not repeated with the 80.
  EXPECT_EQ(sent("session_set_custom_fps", "fps", f0).size(), 1u);

  // A move just before Close still reaches the session after the dialog went.
  quality->setValue(90);
  QTest::mouseClick(button(onlyDialog(), "Close"), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return dialogs->tags().isEmpty(); }));
  // The clock moves only once the dialog is gone, so the quiet second of the 90 ends with no
  // dialog left to hold it.
  window.clock->advance(1s);
  EXPECT_TRUE(runner_test::spinUntil([&] {
    return sent("session_set_custom_image_quality", "value", q0) == std::vector<int>{70, 80, 90};
  }));
}

// Two sends are in play after Close: the initial values at once, and the 70 when its quiet second
// ends. The session is marked closed between them, so only the second is dropped.
TEST_F(DisplayMenu, ALateMoveToAClosedSessionIsDropped) {
  connection("1.3.8", false, false);
  QWidget* content = open();
  ASSERT_TRUE(content);
  const size_t f0 = calls("session_set_custom_fps").size();
  content->findChild<QSlider*>("qualitySlider")->setValue(70);
  QTest::mouseClick(button(onlyDialog(), "Close"), Qt::LeftButton);
  // Close sends the initial values at once.
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("session_set_custom_fps").size() > f0; }));
  // Counted after the initial values went out, so only the late move could still raise the number.
  const size_t q0 = calls("session_set_custom_image_quality").size();
  session.ffi->closed = true;
  window.clock->advance(1s);
  runner_test::drain();
  EXPECT_EQ(calls("session_set_custom_image_quality").size(), q0);
  session.ffi->closed = false;
}

TEST_F(DisplayMenu, ScrollStylesAreEnabledWhileThePictureOverflows) {
  EXPECT_TRUE(runner_test::finished(bind().sessionSetViewStyle(sid(), "original")));
  auto& canvas = app::models::installSessionPicture(*session.ffi).canvas();
  session.picture = nullptr;
  runner_test::drain();
  state = std::make_unique<app::models::ToolbarState>(window.ctx);
  toolbar = new RemoteToolbar(*session.ffi, *state, session.peerId, *dialogs, content.get());
  toolbar->inlineMenus = true;
  ASSERT_TRUE(runner_test::spinUntil([&] { return toolbar->isVisible() && toolbar->bar(); }));
  canvas.imageOverflow = false;
  toolbar->openMenu("display");
  ASSERT_TRUE(runner_test::spinUntil([&] { return toolbar->openedMenu() != nullptr; }));
  // Finds a style by its label text and answers the label's parent, whose enabled state is what
  // the test checks. It searches the menu open at the time of the call and answers null until the
  // label exists.
  auto radio = [&](const QString& text) -> QWidget* {
    for (auto* l : toolbar->openedMenu()->findChildren<QLabel*>("menuLabel"))
      if (l->text() == text) return l->parentWidget();
    return nullptr;
  };
  const char* const styles[] = {"Scroll automatically", "Scroll bars", "Scroll at the edges"};
  // The labels can come later than the menu itself, so the first one is awaited before the loops
  // use all three.
  ASSERT_TRUE(runner_test::spinUntil([&] { return radio(styles[0]) != nullptr; }));
  for (const char* text : styles) EXPECT_FALSE(radio(text)->isEnabled()) << text;
  // The menu stays open and no events are run between this assignment and the check, so the radios
  // have to follow the canvas at once and not just when the menu opens.
  canvas.imageOverflow = true;
  for (const char* text : styles) EXPECT_TRUE(radio(text)->isEnabled()) << text;
  canvas.imageOverflow = false;
  EXPECT_FALSE(radio(styles[1])->isEnabled());
}

}  // namespace
}  // namespace session_test
