// The cloud-backup download as the technician meets it: the runner's own save
// panel, the progress dialog, the file with the server's bytes, and what a
// failed or cancelled download leaves behind.
#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <standin_account/computer_dialogs_fixture.h>

#include "features/technician/model/backup_progress.h"
#include "kit/widgets/overlay.h"
#include "technician_support.h"
#include "viewer_menu_channel.h"

namespace technician_test {
namespace {

const QJsonObject kBackup{{"id", QString::fromLatin1(standin::kFixtureBackupSet)},
                          {"site_id", QString::fromLatin1(standin::kFixtureBackupSite)}};
// Must name the same site and set as kBackup, since the tests count requests and script answers
// under this path.
const std::string kDownloadPath = std::string("/api/modules/wrenfold/sites/") + standin::kFixtureBackupSite +
                                  "/backups/" + standin::kFixtureBackupSet + "/download";

// Runs one download at a time as a coroutine and plays the technician in the save panel. start()
// returns once the panel is answered, while the download may still be running; a test then waits
// for `done` or for a dialog, and reads the outcome from `failure` and the contents of `folder`.
class SaveBackup : public TechnicianPage {
 protected:
  SaveBackup() {
    viewerMenu = std::make_unique<runner::ViewerMenuChannel>(*host);
    host->serveChannel(
        QString::fromLatin1(runner::kViewerMenuChannel),
        [this](const QString& m, const QVariant& a, int c) { return viewerMenu->handle(m, a, c); });
    host->frame(0)->show();
  }
  ~SaveBackup() override { folder.remove(); }

  // Starts the download; `typed`: the name given in the panel, none to cancel it.
  void start(const std::optional<QString>& typed) {
    // Both results of the previous run are cleared before the next task starts, as a test may call
    // start() several times.
    done = false;
    failure.reset();
    running.emplace(downloading());
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          // The panel is a top-level window that the code under test creates, so it is found by
          // its type among the visible ones. Until it appears the wait goes on, for at most 10 s.
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) panel = d;
          return panel != nullptr;
        },
        10s));
    if (!typed) {
      panel->reject();
      return;
    }
    panel->setDirectory(folder.path());
    panel->findChild<QLineEdit*>("fileNameEdit")->setText(*typed);
    // accept() is protected in QFileDialog but still a slot, so it can be invoked by name.
    QMetaObject::invokeMethod(panel, "accept");
  }
  // Both kinds of error end up in `failure`, one as its message and the other as its code, so a
  // test can compare them as text. `done` is set last, when `failure` has its final value.
  QCoro::Task<void> downloading() {
    try {
      co_await model().downloadWrenfold(kBackup);
    } catch (const app::models::GlimmersteadError& e) {
      failure = e.message;
    } catch (const app::models::GlimmersteadPlatformError& e) {
      failure = e.code;
    }
    done = true;
  }
  // Looks through the open dialogs by object name; null when none has it, which the tests also use
  // to show that a dialog has closed.
  QWidget* dialogNamed(const char* name) {
    for (const QString& tag : ctx->dialogManager().tags())
      if (QWidget* d = ctx->dialogManager().dialogOf(tag); d && d->objectName() == QLatin1String(name))
        return d;
    return nullptr;
  }
  QStringList left() const { return QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }

  std::unique_ptr<runner::ViewerMenuChannel> viewerMenu;
  QTemporaryDir folder;
  // Kept as a member because the task outlives start().
  std::optional<QCoro::Task<void>> running;
  bool done = false;
  std::optional<QString> failure;
};

// The unit is 1048576 bytes: 5 * 1048576 + 524288 is 5.5 of them, and 13107200 is 12.5.
TEST(BackupProgressText, MebibytesWithOneDecimal) {
  EXPECT_EQ(app::technician::backupProgressText(0, 5 * 1048576 + 524288), "0.0 of 5.5 MB");
  EXPECT_EQ(app::technician::backupProgressText(13107200, 13107200), "12.5 of 12.5 MB");
}

TEST_F(SaveBackup, SavesTheServersBytesUnderTheChosenNameAndOpensItsFolder) {
  open();
  ASSERT_TRUE(signIn());
  // A cancelled panel sends nothing.
  start(std::nullopt);
  // Cancelling is an ordinary end: the task finishes without an error, no request reaches the
  // server and no dialog stays open.
  ASSERT_TRUE(waitUntil([&] { return done; }, 10s));
  EXPECT_FALSE(failure);
  EXPECT_EQ(server.count(kDownloadPath), 0u);
  EXPECT_TRUE(ctx->dialogManager().tags().isEmpty());

  start(QStringLiteral("saved"));
  // Waits for the dialog and not for `done`, which is awaited at the end, after Close has been
  // clicked.
  ASSERT_TRUE(waitUntil([&] { return dialogNamed("backupCompletedDialog") != nullptr; }, 20s));
  EXPECT_FALSE(dialogNamed("backupProgressDialog")) << "the progress dialog closed first";
  // The name typed was "saved", so the extension was added by the download.
  const QString path = folder.filePath("saved.zip");
  EXPECT_EQ(left(), QStringList{"saved.zip"}) << "no partial file and no Wrenfold- folder";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string zip = standin::fixtureBackupZip();
  // Comparing hashes keeps the output of a failure to 32 bytes a side instead of the whole
  // archive.
  EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
            QCryptographicHash::hash(QByteArray::fromStdString(zip), QCryptographicHash::Sha256));
  QWidget* completed = dialogNamed("backupCompletedDialog");
  EXPECT_EQ(completed->findChild<QLabel*>("backupSavedPath")->text(), path);

  QPushButton* openFolder = nullptr;
  for (QPushButton* b : completed->findChildren<QPushButton*>())
    if (b->text() == "Open Folder") openFolder = b;
  ASSERT_TRUE(openFolder);
  openFolder->click();
  ASSERT_EQ(opened.size(), 1);
  // The canonical path resolves symbolic links, which the temporary folder's path can contain on
  // macOS.
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(QFileInfo(folder.path()).canonicalFilePath()));
  // Moved away: the snack bar says so and the dialog stays.
  ASSERT_TRUE(QFile::rename(path, folder.filePath("elsewhere.zip")));
  openFolder->click();
  // Still 1: the second click opened nothing, because the file is no longer at the path shown.
  EXPECT_EQ(opened.size(), 1);
  auto* snack = content->findChild<QLabel*>(QStringLiteral("toast"));
  ASSERT_TRUE(snack);
  EXPECT_EQ(snack->text(), "Could not open the folder. The saved file location is shown above.");
  EXPECT_TRUE(dialogNamed("backupCompletedDialog"));
  for (QPushButton* b : completed->findChildren<QPushButton*>())
    if (b->text() == "Close") b->click();
  ASSERT_TRUE(waitUntil([&] { return done; }, 10s));
  EXPECT_FALSE(failure);
}

// Each case scripts one answer, starts a download and expects its message, no open dialog and an
// empty folder. The cases share one window and one folder, so a file left by one would also show
// in the next.
TEST_F(SaveBackup, ADownloadThatDoesNotFinishLeavesNothingAndClosesItsProgressFirst) {
  // Shortens the wait of the stalled case, which ends only when no more data arrives for this
  // long.
  downloadIdleLimit = 1500ms;
  open();
  ASSERT_TRUE(signIn());
  const std::int64_t size = 3 * 1048576;
  const char* unavailable = "Backup download is unavailable. Refresh and try again.";
  const char* unfinished = "Backup download did not finish. Please try again.";
  // What the test does while a download is held: end the sign-in or delete the page.
  enum class Then { nothing, signOut, closeWindow };
  struct Case {
    const char* name;
    standin::AccountAnswer answer;
    const char* message;
    Then then = Then::nothing;
  };
  auto streamed = [](std::optional<std::int64_t> length, const char* type = "application/zip") {
    standin::AccountAnswer a{200, "", type};
    a.streamLength = length;
    return a;
  };
  auto cut = streamed(size);
  // Both the cut and the stall come at byte 1572864, half of the 3 MB, so part of the file has
  // already arrived. `held` stops at byte 0 instead.
  cut.streamCut = size / 2;
  auto stalled = streamed(size);
  stalled.streamStall = size / 2;
  auto held = streamed(size);
  held.streamStall = 0;
  auto chunked = streamed(std::nullopt);
  chunked.body = std::string(1000, 'z');
  chunked.streamChunked = true;
  // The first four answers are refused outright, hence `unavailable`; the later ones break off
  // during the transfer, hence `unfinished`. 5368709121 is one byte more than 5 * 1073741824. The
  // window case must stay last, because it deletes the page that the others need, and it has no
  // message to compare.
  for (const Case& c : {
           Case{"type with parameters", streamed(size, "application/zip; x"), unavailable},
           Case{"no length", chunked, unavailable},
           Case{"above 5 GiB", streamed(5368709121), unavailable},
           Case{"not found", {404, R"({"error":"gone"})"}, unavailable},
           Case{"cut short", cut, unfinished},
           Case{"stalled", stalled, unfinished},
           Case{"sign-in changed", held, unfinished, Then::signOut},
           Case{"window closed", held, nullptr, Then::closeWindow},
       }) {
    server.answer("GET", kDownloadPath, c.answer);
    start(QStringLiteral("saved"));
    if (c.then != Then::nothing) {
      // Held at its first byte: the status counts from nothing of the total.
      ASSERT_TRUE(waitUntil(
          [&] {
            QWidget* d = dialogNamed("backupProgressDialog");
            auto* status = d ? d->findChild<QLabel*>("backupStatus") : nullptr;
            return status && status->text() == "0.0 of 3.0 MB";
          },
          10s))
          << c.name;
      if (c.then == Then::signOut) {
        auto forgetting = model().client()->forget();
      } else {
        delete page;
        // The page is deleted here by hand, so the pointer is cleared to keep it from being used
        // or deleted again.
        page = nullptr;
      }
      // Released only after the change, so the remaining bytes arrive when the sign-in or the page
      // is already gone.
      server.releaseStream();
    }
    if (c.then == Then::closeWindow) {
      // With the page gone only the folder is checked; neither `done` nor a message is expected.
      ASSERT_TRUE(waitUntil([&] { return left().isEmpty(); }, 20s)) << c.name;
      break;
    }
    ASSERT_TRUE(waitUntil([&] { return done; }, 20s)) << c.name;
    EXPECT_EQ(failure, QString::fromLatin1(c.message)) << c.name;
    EXPECT_TRUE(ctx->dialogManager().tags().isEmpty()) << c.name;
    EXPECT_EQ(left(), QStringList()) << c.name << ": nothing under the name, no partial, no Wrenfold- folder";
    if (c.then == Then::signOut) {
      // The next case needs a signed-in page again.
      ASSERT_TRUE(signIn());
    }
  }
}

}  // namespace
}  // namespace technician_test
