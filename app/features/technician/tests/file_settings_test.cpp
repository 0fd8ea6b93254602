// The File settings page against the stand-in core's local options: the
// Downloads folder fills a blank field, saving writes both options, and a
// failing write shows its text and keeps the page usable.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>

#include "features/technician/tests/technician_support.h"
#include "features/technician/view/file_settings_page.h"
#include "session/glimmerstead_folders.h"
#include "testing/bridge_support.h"

namespace technician_test {
namespace {

using app::technician::GlimmersteadFileSettings;

// Runs the folder settings page on stored local options and checks how stored values are shown,
// how edits are written back and what a failed write leaves behind. Options a test needs are
// stored before the page opens, because the page reads them while it loads. Bridge calls are
// asynchronous, so the helpers start them as coroutines and wait until a result shows up.
const QString kLocal = QStringLiteral("glimmerstead-file-local-folder");
const QString kRemote = QStringLiteral("glimmerstead-file-remote-folder");

class FileSettings : public TechnicianPage {
 protected:
  // Runs before the base fixture is torn down, so the page goes while the context it refers to
  // still exists. Deleting null is harmless for a test that never opened the page.
  ~FileSettings() override { delete settings; }
  // Hides the base fixture's open(): only this page is built, without signing in. It returns once
  // loading has ended, so tests do not read fields that are not filled yet.
  GlimmersteadFileSettings& open() {
    settings = new GlimmersteadFileSettings(*ctx, content);
    settings->resize(560, 420);
    settings->show();
    EXPECT_TRUE(waitUntil([&] { return !settings->loading(); }));
    return *settings;
  }
  template <class W>
  W* part(const char* name) {
    return settings->findChild<W*>(QString::fromLatin1(name));
  }
  QString stored(const QString& key) { return ctx->bind().mainGetLocalOption(key); }
  void store(const QString& key, const QString& value) {
    bool done = false;
    // The coroutine uses the lambda's captures after it suspends, so the lambda has to stay a
    // named local until done is set; a temporary would leave the captures dangling.
    auto write = [&]() -> QCoro::Task<void> {
      co_await ctx->bind().mainSetLocalOption(key, value);
      done = true;
    };
    auto writing = write();
    EXPECT_TRUE(waitUntil([&] { return done; }));
  }
  QString downloads() {
    QString path;
    auto resolve = [&]() -> QCoro::Task<void> { path = co_await app::models::glimmersteadLocalDownloads(); };
    auto resolving = resolve();
    // The path doubles as the finished flag: it stays empty until the coroutine has its result.
    EXPECT_TRUE(waitUntil([&] { return !path.isEmpty(); }));
    return path;
  }

  GlimmersteadFileSettings* settings = nullptr;
};

TEST_F(FileSettings, BlankLocalFieldShowsTheDownloadsFolderAndStoredChoicesShowAsRead) {
  // Blanks only: replaced by the full Downloads path; a remote value with blanks reads trimmed.
  store(kLocal, QStringLiteral("   "));
  store(kRemote, QStringLiteral("  Desktop "));
  open();
  EXPECT_EQ(part<QLineEdit>("fileSettingsLocal")->text(), downloads());
  EXPECT_EQ(part<QComboBox>("fileSettingsRemote")->currentText(), "Desktop");
  EXPECT_TRUE(part<QPushButton>("fileSettingsSave")->isEnabled());
  EXPECT_TRUE(part<QLineEdit>("fileSettingsLocal")->isEnabled());
}

TEST_F(FileSettings, AStoredFolderStaysAndAnUnknownRemoteValueReadsAsDownloads) {
  // Blanks around real text are shown as stored; only a value made of nothing but blanks gives way
  // to the Downloads path.
  store(kLocal, QStringLiteral(" Projects/Work "));
  store(kRemote, QStringLiteral("downloads"));
  open();
  EXPECT_EQ(part<QLineEdit>("fileSettingsLocal")->text(), " Projects/Work ");
  EXPECT_EQ(part<QComboBox>("fileSettingsRemote")->currentText(), "Downloads");
}

TEST_F(FileSettings, SaveWritesBothOptionsTrimmedAndMarksSaved) {
  GlimmersteadFileSettings& page = open();
  part<QLineEdit>("fileSettingsLocal")->setText(QStringLiteral("  /Volumes/Data  "));
  part<QComboBox>("fileSettingsRemote")->setCurrentText(QStringLiteral("Documents"));
  part<QPushButton>("fileSettingsSave")->click();
  EXPECT_TRUE(page.saving());
  EXPECT_EQ(part<QPushButton>("fileSettingsSave")->text(), "Saving…");
  EXPECT_FALSE(part<QPushButton>("fileSettingsSave")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return page.saved(); }));
  EXPECT_EQ(stored(kLocal), "/Volumes/Data");
  EXPECT_EQ(stored(kRemote), "Documents");
  EXPECT_FALSE(part<QLabel>("fileSettingsSaved")->isHidden());
  EXPECT_EQ(part<QPushButton>("fileSettingsSave")->text(), "Save folders");

  // An emptied field is stored empty: later it means the Downloads folder again.
  part<QLineEdit>("fileSettingsLocal")->clear();
  part<QPushButton>("fileSettingsSave")->click();
  // The click takes the earlier mark away at once, so the wait below sees the second save and not
  // the first.
  EXPECT_TRUE(part<QLabel>("fileSettingsSaved")->isHidden());
  ASSERT_TRUE(waitUntil([&] { return page.saved(); }));
  EXPECT_EQ(stored(kLocal), "");
}

TEST_F(FileSettings, AFailingWriteShowsItsTextAndTheNextSaveMayWork) {
  GlimmersteadFileSettings& page = open();
  // Makes the option write fail from here on, after the page has loaded normally.
  app::testing::configureCore(
      {{"main_set_local_option", {{"error", {{"code", "io"}, {"message", "disk full"}}}}}});
  part<QPushButton>("fileSettingsSave")->click();
  auto* error = part<QLabel>("fileSettingsError");
  // Waits for saving to end, not for saved(), which stays false when the write fails.
  ASSERT_TRUE(waitUntil([&] { return !page.saving(); }));
  EXPECT_FALSE(page.saved());
  EXPECT_FALSE(error->isHidden());
  // The page shows its own fixed sentence; the core's "disk full" does not reach the user.
  EXPECT_EQ(error->text(), "Could not save settings. Please try again.");
  EXPECT_TRUE(part<QPushButton>("fileSettingsSave")->isEnabled());

  // A null entry takes the scripted error away, so the same page can save without being opened
  // again.
  app::testing::configureCore({{"main_set_local_option", nullptr}});
  part<QPushButton>("fileSettingsSave")->click();
  ASSERT_TRUE(waitUntil([&] { return page.saved(); }));
  EXPECT_TRUE(error->isHidden());
}

TEST_F(FileSettings, TheChosenFolderGoesIntoTheField) {
  open();
  std::function<void(QString)> hand;
  // Replaces the folder picker with one that only keeps the callback. No system dialog opens, and
  // the test can answer when it likes, even twice.
  settings->chooseFolder = [&](QWidget*, std::function<void(QString)> chosen) { hand = std::move(chosen); };
  part<QToolButton>("fileSettingsBrowse")->click();
  ASSERT_TRUE(hand);
  hand(QStringLiteral("/srv/share"));
  EXPECT_EQ(part<QLineEdit>("fileSettingsLocal")->text(), "/srv/share");
  // Cancelled: nothing changes.
  hand(QString());
  EXPECT_EQ(part<QLineEdit>("fileSettingsLocal")->text(), "/srv/share");
}

}  // namespace
}  // namespace technician_test
