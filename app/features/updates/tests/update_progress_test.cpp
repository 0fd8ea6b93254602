// The in-app update path on the stand-in core, whose downloader fetches the
// installer from a loopback release host the test paces; a fake clock drives
// the 300 ms polls.
#include <httplib.h>

#include <QDirIterator>
#include <future>
#include <thread>

#include "features/updates/view/update_progress.h"
#include "kit/widgets/overlay.h"
#include "testing/core.h"
#include "updates_support.h"

namespace updates_test {
namespace {

using app::updates::handleUpdate;
using app::updates::UpdateProgress;
using json = nlohmann::json;

// Serves /installer.pkg: its first half at once, the rest once released.
class ReleaseHost {
 public:
  explicit ReleaseHost(std::string body) : m_body(std::move(body)) {
    m_server.Get("/installer.pkg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(m_body.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 const size_t half = m_body.size() / 2;
                                 if (offset < half) return sink.write(m_body.data(), half);
                                 m_released.wait_for(std::chrono::seconds(30));
                                 return sink.write(m_body.data() + offset, m_body.size() - offset);
                               });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~ReleaseHost() {
    release();
    m_server.stop();
    m_thread.join();
  }
  void release() {
    if (!m_done) m_release.set_value();
    m_done = true;
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/installer.pkg").arg(m_port); }

 private:
  std::string m_body;
  std::promise<void> m_release;
  std::shared_future<void> m_released = m_release.get_future().share();
  bool m_done = false;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

class ProgressDialog : public UpdateWindow {
 public:
  // The bar of the progress dialog on show, else none.
  UpdateProgress* bar() const {
    QWidget* dialog = ctx->dialogManager().dialogOf(QString::fromLatin1(app::updates::kProgressTag));
    return dialog ? dialog->findChild<UpdateProgress*>() : nullptr;
  }
  bool shown(const QString& tag) const { return ctx->dialogManager().existing(tag); }
  QStringList tags() const { return ctx->dialogManager().tags(); }
  // Polls of the bar: the fake clock moved by 300 ms, then the core's answers.
  void poll(int times = 1) {
    for (int i = 0; i < times; ++i) tick(std::chrono::milliseconds(300));
  }
  std::vector<std::string> commonCalls(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& args : home_test::calls("main_set_common"))
      if (args["key"] == key) out.push_back(args["value"]);
    return out;
  }
  // Starts the path and waits for the progress dialog's bar.
  void startDownload(const QString& url) {
    handleUpdate(*ctx, url);
    ASSERT_TRUE(pumpUntil([&] { return bar() && !commonCalls("download-new-version").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return bar()->polling(); }));
  }
  QString textOf(const QString& tag) const {
    QWidget* d = ctx->dialogManager().dialogOf(tag);
    QStringList all;
    if (d)
      for (auto* l : d->findChildren<QLabel*>()) all << l->text();
    return all.join('\n');
  }

  ReleaseHost release{std::string(200000, 'x')};
};

TEST_F(ProgressDialog, TheBarFollowsTheBytesAndTheReadyBoxPressesItself) {
  startDownload(release.url());
  EXPECT_EQ(commonCalls("download-new-version"), std::vector<std::string>{release.url().toStdString()});
  EXPECT_TRUE(pumpUntil([&] {
    poll();
    return bar() && bar()->fraction() == 0.5;
  }));
  release.release();
  // The ready box in place of the progress dialog.
  ASSERT_TRUE(waitUntil([&] {
    poll();
    return !bar() && tags().size() == 1;
  }));
  EXPECT_TRUE(textOf(tags()[0]).contains("Update")) << textOf(tags()[0]).toStdString();
  EXPECT_EQ(commonCalls("remove-downloader").size(), 1u);
  // The box's "OK" counts down from 5 s, then presses itself: the stand-in
  // core cannot install and says so.
  ASSERT_TRUE(waitUntil([&] { return !commonCalls("update-me").empty(); }, 20s));
  EXPECT_EQ(commonCalls("update-me"), std::vector<std::string>{release.url().toStdString()});
  ASSERT_TRUE(waitUntil([&] {
    tick();
    return textOf(tags().value(0)).contains("Installing an update is not possible on this computer");
  }));
}

TEST_F(ProgressDialog, ClosingTheVerifyingDialogFirstEndsThePath) {
  // The core keeps the verification waiting.
  app_test::configureCore({{"main_get_common", {{"posts", json::array()}}}});
  handleUpdate(*ctx, release.url());
  ASSERT_TRUE(shown(app::updates::kVerifyingTag));
  ctx->dialogManager().dismissByTag(app::updates::kVerifyingTag);
  tick();
  tick();
  EXPECT_TRUE(tags().isEmpty());
  EXPECT_TRUE(commonCalls("download-new-version").empty());
}

TEST_F(ProgressDialog, AnAddressTheCoreRefusesShowsItsError) {
  handleUpdate(*ctx, QStringLiteral("ftp://127.0.0.1/installer.pkg"));
  ASSERT_TRUE(waitUntil([&] {
    tick();
    return !tags().isEmpty() && !shown(app::updates::kVerifyingTag);
  }));
  EXPECT_TRUE(textOf(tags().value(0)).contains("Not a download address: ftp://127.0.0.1/installer.pkg"));
  EXPECT_TRUE(commonCalls("download-new-version").empty());
}

// Progress answers that fail the download: at once, or after three unreadable ones.
TEST_F(ProgressDialog, BadProgressAnswersShowTheFailedDownloadBox) {
  const struct {
    const char* answer;
    int pollsBeforeFailure;
  } cases[] = {
      {"error:Downloader not found", 0},
      {R"({"total_size":10,"downloaded_size":4,"finished":false,"error":"disk full"})", 0},
      {R"({"total_size":0,"downloaded_size":0,"finished":true,"error":null})", 0},
      {"not json", 3},
      {"[1,2]", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ctx->dialogManager().dismissAll();
    tick();
    app_test::configureCore({{"main_get_common_sync", nullptr}});
    startDownload(release.url());
    app_test::configureCore({{"main_get_common_sync", {{"value", c.answer}}}});
    poll(c.pollsBeforeFailure);
    EXPECT_TRUE(bar()) << "still downloading";
    poll();
    EXPECT_FALSE(bar());
    EXPECT_TRUE(shown(app::updates::kDownloadFailedTag));
    EXPECT_EQ(tags().size(), 1);
  }
}

TEST_F(ProgressDialog, CancelWaitsForTheCoreToDropTheDownloadAtMostThreeSeconds) {
  startDownload(release.url());
  auto* cancel = ctx->dialogManager()
                     .dialogOf(QString::fromLatin1(app::updates::kProgressTag))
                     ->findChild<QAbstractButton*>(QStringLiteral("downloadCancel"));
  ASSERT_TRUE(cancel);
  cancel->click();
  tick();
  EXPECT_EQ(commonCalls("cancel-downloader").size(), 1u);
  // The stand-in drops it at once: the first query after 300 ms ends the wait.
  poll();
  tick();
  EXPECT_TRUE(tags().isEmpty());
  QDirIterator files(home.path(), {QStringLiteral("download-*")}, QDir::Files, QDirIterator::Subdirectories);
  EXPECT_FALSE(files.hasNext()) << files.next().toStdString();

  // A core that never lets go: ten queries, 300 ms apart, then the dialog closes.
  startDownload(release.url());
  app_test::configureCore({{"main_get_common", {{"value", "{}"}}}});
  const size_t before = home_test::calls("main_get_common").size();
  ctx->dialogManager()
      .dialogOf(QString::fromLatin1(app::updates::kProgressTag))
      ->findChild<QAbstractButton*>(QStringLiteral("downloadCancel"))
      ->click();
  tick();
  poll(9);
  EXPECT_FALSE(tags().isEmpty());
  poll();
  tick();
  EXPECT_TRUE(tags().isEmpty());
  EXPECT_EQ(home_test::calls("main_get_common").size() - before, 10u);
}

// A run that names the release feed: the core's GLIMMERSTEAD_STANDIN_* values.
class FeedNamed {
 public:
  FeedNamed(const QString& release, const QString& log) {
    ::setenv("GLIMMERSTEAD_STANDIN_RELEASE", release.toUtf8().constData(), 1);
    ::setenv("GLIMMERSTEAD_STANDIN_OPEN", GLIM_FAKE_OPEN, 1);
    ::setenv("GLIM_FAKE_LOG", log.toUtf8().constData(), 1);
  }
  ~FeedNamed() {
    for (const char* name : {"GLIMMERSTEAD_STANDIN_RELEASE", "GLIMMERSTEAD_STANDIN_OPEN", "GLIM_FAKE_LOG"})
      ::unsetenv(name);
  }
};

TEST_F(ProgressDialog, TheFeedsPackageGoesToTheInstallerAndNoOtherAddressIsVerified) {
  QTemporaryDir log;
  FeedNamed feed(release.url(), log.path());
  handleUpdate(*ctx, QStringLiteral("http://127.0.0.1:1/installer.pkg"));
  ASSERT_TRUE(waitUntil([&] {
    tick();
    return !tags().isEmpty() && !shown(app::updates::kVerifyingTag);
  }));
  EXPECT_TRUE(textOf(tags().value(0)).contains("Not a release of the update feed"));
  EXPECT_TRUE(commonCalls("download-new-version").empty());
  ctx->dialogManager().dismissAll();

  startDownload(release.url());
  release.release();
  ASSERT_TRUE(waitUntil([&] {
    poll();
    return !bar() && tags().size() == 1;
  }));
  // The ready box presses itself; the fake `open` gets the downloaded package.
  const QString calls = log.filePath("calls.log");
  ASSERT_TRUE(waitUntil([&] { return readFile(calls).startsWith("open\t"); }, 20s));
  const QString package = QString::fromUtf8(readFile(calls).trimmed().mid(5));
  EXPECT_EQ(readFile(package), QByteArray(200000, 'x'));
  tick();
  EXPECT_TRUE(tags().isEmpty()) << "handed over: no error box";
}

}  // namespace
}  // namespace updates_test
