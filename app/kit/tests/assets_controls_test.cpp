// The program's pictures, the keyboard-layout chooser, the window's rebuild
// root and the notices that depend on the core's answers.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "kit/assets.h"
#include "kit/display.h"
#include "kit/tests/kit.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/kb_layout_type_chooser.h"
#include "kit/widgets/refresh_wrapper.h"
#include "testing/core.h"

namespace app::common {
namespace {

using kit_test::KitWindow;

TEST(Assets, PlatformsMapToTheirMarksAndEveryAssetDraws) {
  const struct {
    QString platform, asset;
  } cases[] = {{"Mac OS", "mac"},  {"Linux", "linux"}, {"Android", "android"},
               {"Windows", "win"}, {"iOS", "win"},     {"mac os", "win"}};
  // The name is matched by its exact text: "mac os" in lower case gives "win", just as "iOS" does.
  for (const auto& c : cases) EXPECT_EQ(platformAssetName(c.platform), c.asset) << c.platform.toStdString();
  for (const char* name : {"mac", "linux", "android", "win", "icon", "kb_layout_iso", "kb_layout_not_iso"}) {
    const QImage image = renderAsset(name, 40, 40);
    // A null image has no rows, so the scan below would only report it as unpainted. The assertion
    // ends the case here and tells the two failures apart.
    ASSERT_FALSE(image.isNull()) << name;
    // Something is drawn: not every pixel is transparent.
    bool painted = false;
    // Every pixel overwrites painted, so both loops must stop at the first hit; otherwise a
    // transparent last pixel would wipe out the result.
    for (int y = 0; y < image.height() && !painted; ++y)
      for (int x = 0; x < image.width() && !painted; ++x) painted = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(painted) << name;
  }
  EXPECT_TRUE(renderAsset("no such asset", 40, 40).isNull());
}

class Kit : public KitWindow {};

TEST_F(Kit, PlatformImageOfNoPlatformIsAnEmptySquare) {
  // An empty platform still yields a label of the asked size, so the layout keeps its place while
  // the pixmap stays null.
  std::unique_ptr<QWidget> none(getPlatformImage(QString(), 30));
  EXPECT_EQ(none->size(), QSize(30, 30));
  EXPECT_TRUE(static_cast<QLabel*>(none.get())->pixmap().isNull());
  std::unique_ptr<QWidget> mac(getPlatformImage("Mac OS"));
  EXPECT_EQ(mac->size(), QSize(50, 50));
  EXPECT_FALSE(static_cast<QLabel*>(mac.get())->pixmap().isNull());
}

TEST_F(Kit, HardDriveIconIsMadeOncePerWindowAt200Pixels) {
  const QImage& first = iconHardDrive(*ctx);
  EXPECT_EQ(first.size(), QSize(200, 200));
  // A ratio of 1 makes the 200 by 200 real pixels, not logical ones scaled for a screen.
  EXPECT_EQ(first.devicePixelRatio(), 1.0);
  // Comparing addresses proves that the image is kept: an equal copy would fail here. The
  // reference must therefore stay valid across later calls with the same context.
  EXPECT_EQ(&iconHardDrive(*ctx), &first);
  WindowContext other(7);
  EXPECT_NE(&iconHardDrive(other), &first);
}

// The setter decides: a layout it refuses, or fails to set, stays unchosen.
TEST_F(Kit, KeyboardLayoutChangesOnlyWhenTheSetterTakesIt) {
  // Shared with the chooser, which writes the accepted layout into it; the checks below read it
  // from here.
  auto current = std::make_shared<QProperty<QString>>(QStringLiteral("ISO"));
  bool take = false;
  QStringList asked;
  auto chooser = std::make_unique<KBLayoutTypeChooser>(*ctx, current, [&](QString type) -> QCoro::Task<bool> {
    // Recorded before the setter throws or answers, so the list counts attempts and not successes.
    asked << type;
    // The body is a coroutine, so the exception is kept in its task and comes out where the task
    // is awaited, not at the call.
    if (type == "boom") throw std::runtime_error("store failed");
    co_return take;
  });
  EXPECT_EQ(chooser->size(), QSize(360, 200));
  auto radios = chooser->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 2);
  EXPECT_TRUE(radios[0]->isChecked());
  EXPECT_FALSE(radios[1]->isChecked());

  QTest::mouseClick(chooser->findChild<QPushButton*>("kbNotIso"), Qt::LeftButton);
  runner_test::drain();
  EXPECT_EQ(current->value(), "ISO");
  EXPECT_FALSE(radios[1]->isChecked()) << "a refused layout is not shown ticked";

  take = true;
  // The same request as the refused one, now through the radio itself, with only the setter's
  // answer changed.
  radios[1]->click();
  runner_test::drain();
  EXPECT_EQ(current->value(), "Not ISO");
  EXPECT_TRUE(radios[1]->isChecked());
  EXPECT_FALSE(radios[0]->isChecked());

  EXPECT_TRUE(runner_test::finished(chooser->choose("boom")));
  EXPECT_EQ(current->value(), "Not ISO");
  // One entry each for the refused, the accepted and the throwing attempt; no request is dropped
  // or repeated.
  EXPECT_EQ(asked, QStringList({"Not ISO", "Not ISO", "boom"}));
}

TEST_F(Kit, RefreshWrapperMakesItsContentAnew) {
  int built = 0;
  auto wrapper = std::make_unique<RefreshWrapper>(*ctx, [&] {
    ++built;
    // Each build writes its own number, so the text tells which build is on screen.
    return new QLabel(QString::number(built));
  });
  QPointer<QWidget> first = wrapper->child();
  // A child of the built content, so it is deleted with that content and must not be used after
  // the rebuild.
  auto* inner = new QWidget(first);
  EXPECT_EQ(RefreshWrapper::of(inner), wrapper.get());
  EXPECT_EQ(RefreshWrapper::current(*ctx), wrapper.get());
  QWidget stray;
  EXPECT_EQ(RefreshWrapper::of(&stray), nullptr);

  wrapper->rebuild();
  // Deferred deletions wait for control to return to an event loop, so they are sent by hand
  // before the old content is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(built, 2);
  EXPECT_TRUE(first.isNull()) << "the old content goes";
  EXPECT_EQ(static_cast<QLabel*>(wrapper->child())->text(), "2");
  wrapper.reset();
  EXPECT_EQ(RefreshWrapper::current(*ctx), nullptr);
}

TEST_F(Kit, PoweredByFollowsTheBuiltInOption) {
  std::unique_ptr<QWidget> shown(loadPowered(*ctx));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(static_cast<QLabel*>(shown.get())->font().underline());
  // With "Y" the builder returns null, not a hidden widget, so a caller has to test the pointer
  // before adding it to a layout.
  app_test::configureCore({{"main_get_buildin_option", {{"value", "Y"}}}});
  EXPECT_EQ(loadPowered(*ctx), nullptr);
}

TEST_F(Kit, PresetPasswordWarningByTheCoresAnswer) {
  const struct {
    nlohmann::json preset;
    // Only "N" lets the warning appear: the second row has a preset password too, but its empty
    // answer keeps the warning away.
    std::string remove;
    bool warned;
    QString error;
  } cases[] = {
      {{{"value", true}}, "N", true, ""},
      {{{"value", true}}, "", false, ""},
      {{{"value", false}}, "N", false, ""},
      {{{"error", {{"code", "x"}, {"message", "no core"}, {"details", nullptr}}}}, "N", false, "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset.dump());
    app_test::configureCore(
        {{"is_preset_password", c.preset}, {"main_get_buildin_option", {{"value", c.remove}}}});
    std::unique_ptr<QWidget> box(buildPresetPasswordWarning(*ctx));
    // Checked before the event loop runs again, while the answer cannot yet have replaced the
    // spinner.
    EXPECT_NE(box->findChild<CircularProgressIndicator*>(), nullptr) << "a spinner while it waits";
    ASSERT_TRUE(runner_test::spinUntil([&] { return !box->findChild<CircularProgressIndicator*>(); }));
    EXPECT_EQ(box->findChild<QFrame*>("presetPasswordWarning") != nullptr, c.warned);
    QString texts;
    // Joined in the order the labels are found, so the error text must come first for the prefix
    // check to hold.
    for (auto* label : box->findChildren<QLabel*>()) texts += label->text();
    if (!c.error.isEmpty()) {
      EXPECT_TRUE(texts.startsWith(c.error)) << texts.toStdString();
    } else if (!c.warned) {
      EXPECT_TRUE(texts.isEmpty());
    }
  }
}

}  // namespace
}  // namespace app::common
