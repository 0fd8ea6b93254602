// The cloud-backup download against the stand-in account server: which
// answers it takes, where the file goes, and that a download that does not
// finish leaves nothing behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "session/tests/account/account_support.h"

namespace account_test {
namespace {

// Each download goes through one helper that keeps the outcome and the progress reports, and the
// tests compare these and the folder's contents with the answer the server was given. The first
// test names a target file; the second leaves the choice to the code and points HOME at a
// temporary directory. The request path is spelled out from the same two identities, so a prepared
// answer is met when both are passed unchanged. An answer has to be set before the download that
// is to receive it.
const QString kSite = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
const QString kBackup = QStringLiteral("aaaabbbb-cccc-4ddd-8eee-ffff00001111");
const std::string kPath =
    "/api/modules/wrenfold/sites/0f0e0d0c-0b0a-4908-8706-050403020100/backups/"
    "aaaabbbb-cccc-4ddd-8eee-ffff00001111/download";

struct Download {
  Outcome<QString> outcome;
  std::vector<std::pair<qint64, qint64>> progress;
};

// Runs one download to its end. The callback writes into the local record by reference, so the
// record has to live until run has handed back the outcome.
Download download(Account& account, const QString& site, const QString& backup, std::optional<QString> target,
                  std::function<void()> atStart = {}) {
  Download d;
  d.outcome = run(account.api->downloadWrenfold(site, backup, target, [&](qint64 received, qint64 total) {
    d.progress.emplace_back(received, total);
    // A report of zero received bytes marks the start, so the hook acts while the download is
    // still open. It is empty by default and has to be tested before the call.
    if (received == 0 && atStart) atStart();
  }));
  return d;
}

TEST(WrenfoldDownload, TakesOnlyAZipOfAnnouncedSizeAndWritesItWhereAsked) {
  QTemporaryDir dir;
  Account account;
  const QString target = dir.filePath("saved.zip");
  // Refused before anything is asked: no session, then identities of another form.
  EXPECT_EQ(download(account, kSite, kBackup, target).outcome.accountError()->message,
            "Sign in and select a valid backup.");
  ASSERT_TRUE(account.signIn());
  // The identity is the same apart from its letters, 0F0E0D0C for 0f0e0d0c, so upper case alone is
  // enough to be refused.
  EXPECT_EQ(download(account, kSite.toUpper(), kBackup, target).outcome.accountError()->message,
            "Sign in and select a valid backup.");
  EXPECT_EQ(account.server.count(kPath), 0u);

  // The bytes are no real archive: 300000 letters pass below, so the announced type and size
  // decide, not the content.
  const std::string zip(300000, 'z');
  struct Case {
    const char* name;
    standin::AccountAnswer answer;
  };
  // The type has to match exactly, since even an added charset parameter is refused. The four
  // failures share one message, so the name tells which case broke.
  for (const Case& c :
       {Case{"with parameters", {200, zip, "application/zip; charset=binary"}},
        Case{"another type", {200, zip, "application/octet-stream"}},
        Case{"empty", {200, "", "application/zip"}}, Case{"not found", {404, R"({"error":"x"})"}}}) {
    account.server.answer("GET", kPath, c.answer);
    EXPECT_EQ(download(account, kSite, kBackup, target).outcome.accountError()->message,
              "Backup download is unavailable. Refresh and try again.")
        << c.name;
    // AllEntries lists directories too, so a leftover temporary folder would show as well as a
    // partial file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList()) << c.name;
  }

  account.server.answer("GET", kPath, {200, zip, "application/zip"});
  const Download d = download(account, kSite, kBackup, target);
  ASSERT_TRUE(d.outcome.value);
  EXPECT_EQ(*d.outcome.value, target);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), zip);
  ASSERT_FALSE(d.progress.empty());
  // The total is known from the first report: it runs from 0 of 300000 to 300000 of 300000.
  EXPECT_EQ(d.progress.front(), std::make_pair(qint64(0), qint64(zip.size())));
  EXPECT_EQ(d.progress.back(), std::make_pair(qint64(zip.size()), qint64(zip.size())));
  // Only the file: its temporary folder is gone.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"saved.zip"});
  const auto request = account.server.requests().back();
  EXPECT_EQ(request.cookie, "__Host-qx_session=" + sessionToken());
  EXPECT_EQ(request.origin, account.server.origin());
}

TEST(WrenfoldDownload, WithoutATargetItGoesToDownloadsAndAStoppedOneLeavesNothing) {
  QTemporaryDir home;
  // HOME belongs to the whole process, so the old value is kept here and put back at the end.
  const QByteArray oldHome = qgetenv("HOME");
  ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  Account account;
  ASSERT_TRUE(account.signIn());
  // The answer itself is a good one; the error comes from the temporary home, which has no
  // Downloads folder yet.
  account.server.answer("GET", kPath, {200, std::string(1000, 'b'), "application/zip"});
  EXPECT_EQ(download(account, kSite, kBackup, std::nullopt).outcome.accountError()->message,
            "Downloads folder is unavailable.");

  const QDir downloads(home.filePath("Downloads"));
  ASSERT_TRUE(QDir().mkpath(downloads.path()));
  const Download d = download(account, kSite, kBackup, std::nullopt);
  ASSERT_TRUE(d.outcome.value);
  const QFileInfo saved(*d.outcome.value);
  EXPECT_EQ(saved.fileName(), "backup-" + kBackup + ".zip");
  EXPECT_TRUE(saved.dir().dirName().startsWith("Wrenfold-"));
  EXPECT_EQ(saved.dir().absolutePath(), downloads.filePath(saved.dir().dirName()));
  EXPECT_EQ(saved.size(), 1000);
  // Cleared away so that the empty listing at the end speaks for the stopped download alone.
  ASSERT_TRUE(QDir(saved.dir()).removeRecursively());

  // A sign-in change during the download stops it; neither the partial file
  // nor its folder stays, with or without a target.
  const Download stopped =
      download(account, kSite, kBackup, std::nullopt, [&] { auto forgetting = account.api->forget(); });
  // The session is forgotten at the report of 0 bytes, so a good answer of 1000 bytes still ends
  // in this error.
  EXPECT_EQ(stopped.outcome.accountError()->message, "Backup download did not finish. Please try again.");
  EXPECT_EQ(downloads.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
  ::setenv("HOME", oldHome.constData(), 1);
}

}  // namespace
}  // namespace account_test
