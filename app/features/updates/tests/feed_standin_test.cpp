// The release feed `make run` starts, as the updater tool (its test-key build)
// meets it: the newer release it offers is found and staged.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "support/qt_app.h"
#include "updates_support.h"

namespace updates_test {
namespace {

// The feed prints its facts as lines of a key, a space and a value. The test turns them into
// environment variables that lead the updater tool to the feed, then runs check and stage as
// separate processes that share one temporary home and root.
TEST(FeedStandIn, OffersANewerReleaseTheToolStages) {
  runner_test::ensureApp();
  QTemporaryDir dir;
  QProcess feed;
  feed.start(QStringLiteral(GLIM_FEED_STANDIN_BIN), {dir.filePath("feed"), dir.filePath("root")});
  QByteArray out;
  // Reading drains the pipe, so the pieces are joined in out until the version line shows up; the
  // same text is parsed below.
  ASSERT_TRUE(waitUntil(
      [&] {
        out += feed.readAllStandardOutput();
        return out.contains("\nversion ");
      },
      20s))
      << out.toStdString();
  QMap<QString, QString> facts;
  // Splits at the first space, so a value may hold spaces of its own: "version 2.1.0" gives
  // facts["version"] = "2.1.0". Lines without a space, or starting with one, are passed over.
  for (const QByteArray& line : out.split('\n')) {
    const int space = line.indexOf(' ');
    if (space > 0) facts[QString::fromUtf8(line.left(space))] = QString::fromUtf8(line.mid(space + 1));
  }
  EXPECT_TRUE(QDir(dir.filePath("root/Applications/GlimmersteadTechnician.app")).exists())
      << "the installed app the update replaces";
  EXPECT_TRUE(facts["release"].startsWith(facts["origin"] + "/")) << "the core's address lies on the feed";

  // The tool keeps the caller's environment apart from these four variables. HOME moves into dir
  // so that staging writes there, which the last check on the stage path relies on.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", dir.filePath("home"));
  env.insert("GLIM_TEST_ROOT", dir.filePath("root"));
  env.insert("GLIM_TEST_CA", facts["ca"]);
  env.insert("GLIM_TEST_CONNECT_TO", facts["connect_to"]);
  // Each call is a new process, so nothing passes from check to stage in memory. Output that is
  // not a JSON object gives an empty object here, and the phase checks then fail.
  auto tool = [&](const char* command) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GLIM_UPDATER_TESTKEY_BIN), {QString::fromLatin1(command), "technician"});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << command;
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  };
  const QJsonObject checked = tool("check");
  EXPECT_EQ(checked["phase"].toString(), "available");
  EXPECT_EQ(checked["version"].toString(), facts["version"]);
  const QJsonObject staged = tool("stage");
  EXPECT_EQ(staged["phase"].toString(), "ready");
  EXPECT_TRUE(staged["stage"].toString().startsWith(dir.filePath("home")));
  // The feed works in dir, so it is ended and waited for before dir is removed at the end of the
  // test.
  feed.terminate();
  EXPECT_TRUE(feed.waitForFinished(10000));
}

}  // namespace
}  // namespace updates_test
