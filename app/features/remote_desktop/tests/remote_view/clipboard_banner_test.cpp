// The clipboard status banner: how each status shows, when it dismisses
// itself, and the session's banner asking the core to cancel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <chrono>

#include "features/remote_desktop/tests/remote_view/remote_support.h"
#include "features/remote_desktop/view/clipboard_banner.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "kit/theme.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "support/qt_app.h"

namespace remote_test {
namespace {

using namespace std::chrono_literals;
using app::desktop::widgets::GlimmersteadClipboardStatus;

// Builds a banner over a plain widget and counts its two callbacks. area is declared after window,
// so it is destroyed first, while the context handed to the banner still exists.
class ClipboardBanner : public ::testing::Test {
 protected:
  ClipboardBanner() {
    area.resize(800, 480);
    // A child widget counts as visible only when its ancestors are shown, so the isVisible checks
    // need this.
    area.show();
  }
  GlimmersteadClipboardStatus* make() {
    // The callbacks are passed in a fixed order, dismiss and then cancel; they have the same
    // shape, so swapping them would still compile.
    return new GlimmersteadClipboardStatus(
        window.ctx, [this] { ++dismissed; }, [this] { ++cancelled; }, &area);
  }

  session_test::SessionWindow window;
  QWidget area;
  int dismissed = 0;
  int cancelled = 0;
};

TEST_F(ClipboardBanner, EachStatusShowsItsMessageBarAndButton) {
  struct Case {
    QString status;
    int percent;
    QString message;
    QString tooltip;
    bool enabled;
    bool bar;
    bool indeterminate;
    QString percentText;
  };
  // The percent matters only while files move: -1 there means unknown and gives a bar without a
  // figure, and 150 is held to 100. A ready or sent status shows a full bar whatever percent comes
  // with it, and the failed and cancel statuses show none.
  const Case cases[] = {
      {"receiving", 12, "Receiving copied files. Wait until ready, then paste on this Mac.",
       "Cancel transfer", true, true, false, "12%"},
      {"sending", 37, "Sending copied files to the remote computer\u2026", "Cancel transfer", true, true,
       false, "37%"},
      {"sending", -1, "Sending copied files to the remote computer\u2026", "Cancel transfer", true, true,
       true, ""},
      {"sending", 150, "Sending copied files to the remote computer\u2026", "Cancel transfer", true, true,
       false, "100%"},
      {"ready", -1, "Ready to paste \u2014 switch to Finder or another Mac app and paste.", "Dismiss", true,
       true, false, "100%"},
      {"sent", 3, "Files sent. The destination app is finishing the paste.", "Dismiss", true, true, false,
       "100%"},
      {"failed", 50, "File copy could not finish. Copy the files again and retry.", "Dismiss", true, false,
       false, ""},
      {"cancelling", 50, "Cancelling file transfer\u2026", "Dismiss", false, false, false, ""},
      {"cancelled", 50, "File transfer cancelled.", "Dismiss", true, false, false, ""},
  };
  // One banner goes through all the cases, so each status must also undo what the one before it
  // left, such as the disabled button of cancelling.
  GlimmersteadClipboardStatus* banner = make();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.status + " " + QString::number(c.percent)).toStdString());
    banner->setStatus(c.status, c.percent);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->messageLabel()->text(), c.message);
    EXPECT_EQ(banner->button()->toolTip(), c.tooltip);
    EXPECT_EQ(banner->button()->isEnabled(), c.enabled);
    EXPECT_EQ(banner->progressBar()->isVisible(), c.bar);
    if (c.bar) {
      // A progress bar whose minimum and maximum are both 0 is Qt's busy indicator.
      EXPECT_EQ(banner->progressBar()->maximum() == 0, c.indeterminate);
    }
    EXPECT_EQ(banner->percentText(), c.percentText);
  }
  // Anything else shows nothing.
  for (const QString& status : {QString(), QStringLiteral("paused")}) {
    banner->setStatus(status, 10);
    EXPECT_FALSE(banner->isVisible());
  }
}

TEST_F(ClipboardBanner, SitsAtTheBottomCentreAndItsButtonCancelsOrDismisses) {
  GlimmersteadClipboardStatus* banner = make();
  banner->setStatus("sending", 40);
  EXPECT_EQ(banner->width(), 580);
  EXPECT_EQ(banner->geometry().left(), (800 - 580) / 2);
  // QRect's bottom is the last row inside the rectangle, hence the extra 1: a margin of 16 in a
  // height of 480 puts it at 463.
  EXPECT_EQ(banner->geometry().bottom(), 480 - 16 - 1);
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  EXPECT_EQ(cancelled, 1);
  banner->setStatus("failed", -1);
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  EXPECT_EQ(dismissed, 1);
  banner->setStatus("cancelling", -1);
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  // The button is disabled while cancelling, so the third click reaches neither callback and the
  // sum stays at one of each.
  EXPECT_EQ(cancelled + dismissed, 2);
  // A narrow view keeps 16 on each side.
  area.resize(400, 300);
  // The banner is placed again through events following the resize, so those are run first. The
  // width becomes 400 - 2 * 16 = 368 in place of 580.
  runner_test::drain();
  EXPECT_EQ(banner->geometry().left(), 16);
  EXPECT_EQ(banner->width(), 368);
}

TEST_F(ClipboardBanner, ALookChangedWhileShownMovesOver200Ms) {
  using app::common::ThemeMode;
  auto& theme = window.ctx.theme();
  // Start from a known look; the colours read below are compared again at the end of the test.
  ASSERT_TRUE(runner_test::finished(theme.changeDarkMode(ThemeMode::light)));
  auto* banner = make();
  banner->setStatus("sending", 40);
  const QColor lightCard = theme.tokens().surface;
  const QColor lightShadow = banner->shadowColor();
  ASSERT_EQ(banner->cardColor(), lightCard);

  ASSERT_TRUE(runner_test::finished(theme.changeDarkMode(ThemeMode::dark)));
  const QColor darkCard = theme.tokens().surface;
  // Guards the checks below: with equal card colours in both themes they would prove nothing.
  ASSERT_NE(darkCard, lightCard);
  EXPECT_EQ(banner->cardColor(), lightCard) << "the change starts from the look shown";
  // Halfway through the 200 ms, so the card must be at neither end.
  window.clock->advance(100ms);
  EXPECT_NE(banner->cardColor(), lightCard);
  EXPECT_NE(banner->cardColor(), darkCard);
  EXPECT_NE(banner->shadowColor(), lightShadow);
  window.clock->advance(100ms);
  EXPECT_EQ(banner->cardColor(), darkCard);
  EXPECT_NE(banner->shadowColor(), lightShadow);
  // A sending banner has no countdown to dismiss it, so a timer still pending here could only
  // belong to the colour change.
  EXPECT_EQ(window.clock->pending(), 0) << "and it stops there";

  // A hidden banner takes the look at once.
  banner->setStatus("", -1);
  ASSERT_TRUE(runner_test::finished(theme.changeDarkMode(ThemeMode::light)));
  // No time is advanced after the theme change, so a change still played out while hidden would
  // fail here.
  EXPECT_EQ(banner->cardColor(), lightCard);
  EXPECT_EQ(banner->shadowColor(), lightShadow);
}

TEST_F(ClipboardBanner, FinishedStatusesDismissThemselvesAfterFiveSeconds) {
  GlimmersteadClipboardStatus* banner = make();
  auto& clock = *window.clock;
  banner->setStatus("sending", 10);
  // Twice the countdown passes without a dismissal, since a transfer under way is no finished
  // status.
  clock.advance(10s);
  EXPECT_EQ(dismissed, 0);
  banner->setStatus("ready", -1);
  clock.advance(4s);
  // The percent changing is no new status: the countdown goes on.
  banner->setStatus("ready", 20);
  clock.advance(1s);
  // Four seconds and one more make five from the first ready. Had the percent restarted the
  // countdown, only one second would have passed.
  EXPECT_EQ(dismissed, 1);
  // A new status starts it again, and one that is no end stops it.
  banner->setStatus("sent", -1);
  clock.advance(3s);
  banner->setStatus("cancelled", -1);
  clock.advance(3s);
  // Six seconds after sent but only three after cancelled: the old countdown must have been
  // dropped, or it would have fired two seconds into the new status.
  EXPECT_EQ(dismissed, 1);
  clock.advance(2s);
  EXPECT_EQ(dismissed, 2);
  banner->setStatus("sent", -1);
  // Receiving comes before the countdown of sent has run, and must stop it for good.
  banner->setStatus("receiving", 5);
  clock.advance(10s);
  EXPECT_EQ(dismissed, 2);
}

// Runs the banner against a real session on the simulated core. That core's state is shared by the
// whole process, so it is reset before and after each test. dir is declared before window and so
// is deleted after it.
class SessionBanner : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useRemoteFixture(dir);
  }
  void TearDown() override { standin_reset(); }
  QTemporaryDir dir;
  session_test::SessionWindow window;
};

TEST_F(SessionBanner, FollowsTheSessionAndAsksTheCoreToCancel) {
  RemoteView v(window, kMac);
  v.start();
  app::models::FfiModel& model = *v.session.ffi->ffiModel;
  auto* banner = app::desktop::widgets::makeSessionClipboardBanner(window.ctx, *v.session.ffi, v.view);
  EXPECT_FALSE(banner->isVisible());
  model.setFileClipboard(QStringLiteral("receiving"), 64);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->percentText(), "64%");

  QTest::mouseClick(banner->button(), Qt::LeftButton);
  // The state changes at once on the click, before the core has answered, so the button is already
  // disabled against a second request.
  EXPECT_EQ(model.fileClipboardState().value(), "cancelling");
  // The call reaches the core later than the click. Waiting for it also makes back() valid on the
  // next line.
  ASSERT_TRUE(runner_test::spinUntil([] { return !calls("session_toggle_option").empty(); }));
  EXPECT_EQ(calls("session_toggle_option").back()["args"]["value"], "glimmerstead-cancel-file-clipboard");
  runner_test::drain();
  // A successful answer changes nothing by itself; the banner stays at cancelling until a new
  // status arrives.
  EXPECT_EQ(model.fileClipboardState().value(), "cancelling");

  // The core refusing shows as a failed copy, and dismissing clears the state.
  answer("session_toggle_option", {{"error", {{"code", "EXECUTE"}, {"message", "refused"}}}});
  // Puts the transfer back under way, since a banner left at cancelling would ignore the click.
  model.setFileClipboardState(QStringLiteral("sending"));
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return model.fileClipboardState().value() == "failed"; }));
  EXPECT_EQ(banner->status(), "failed");
  // The same button now dismisses, because the status is failed: the state becomes empty, and an
  // empty status hides the banner.
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  EXPECT_EQ(model.fileClipboardState().value(), "");
  EXPECT_FALSE(banner->isVisible());
}

}  // namespace
}  // namespace remote_test
