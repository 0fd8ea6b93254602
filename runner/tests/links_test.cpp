// Links a later launch hands to the app that runs: the lock and socket in a
// private folder, real second Velmoran processes, and the channel that gives
// the links to the main window once it listens.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

#include "link_socket.h"
#include "runner.h"
#include "support/qt_app.h"
#include "window_port/channels.h"

namespace {

using namespace runner;
using runner_test::spinUntil;

// The viewer app's scheme.
const QString kScheme = "glimmersteadviewer";

// A function static rather than a fixture member, because the message handler that fills it is a
// plain function pointer and can capture nothing.
QStringList& logLines() {
  static QStringList lines;
  return lines;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. On failure the test
// fails and the zeroed struct gives mode 0, which matches no expected mode.
mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode;
}

TEST(LinkArguments, OnlyALinkOfTheAppsSchemeWithinTheLimitIsHandedOver) {
  const QString head = kScheme + "://connect/";
  // The prefix is 29 ASCII characters, so filling with kMaxLinkBytes - 29 digits lands exactly on
  // the limit and one more digit passes it. U+00E9 takes two bytes in UTF-8: half the limit in
  // characters already fills it, and the prefix pushes it over, although the character count stays
  // below.
  const struct {
    QString text;
    bool acceptable;
  } cases[] = {
      {head + "123456789?password=x&relay", true},
      {"GlimmersteadViewer://connect/123", true},  // a scheme in any case
      {head + QString(kMaxLinkBytes - head.size(), QChar('1')), true},
      {head + QString(kMaxLinkBytes - head.size() + 1, QChar('1')), false},
      {head + QString(kMaxLinkBytes / 2, QChar(0x00e9)), false},  // the limit counts UTF-8 bytes
      {"velmoran://connect/123", false},
      {"https://example.com/connect/123", false},
      {kScheme + ":/connect/123", false},
      {head + "1\n--password", false},
      {head + "1\t", false},
      {head + "1" + QChar(0x7f), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(60).toStdString());
    EXPECT_EQ(acceptableLink(c.text, kScheme), c.acceptable);
    // The argument parser has to agree with the plain check on every text, so both run over the
    // same table.
    EXPECT_EQ(linkArgument({c.text}, kScheme).has_value(), c.acceptable);
  }
  EXPECT_FALSE(linkArgument({"--connect", head + "1"}, kScheme)) << "only a first argument is a link";
  EXPECT_FALSE(acceptableLink(head + "1", ""));

  const struct {
    QStringList args;
    bool main;
  } windows[] = {
      {{}, true},
      {{"--connect", "123"}, true},
      {{head + "1"}, true},
      {{"--cm"}, false},
      {{"--install"}, false},
      {{"--tray", "--install"}, false},
      {{"multi_window", "1", "{}"}, false},
  };
  for (const auto& w : windows) EXPECT_EQ(opensMainWindow(w.args), w.main) << w.args.join(' ').toStdString();
}

// Gives each test a private folder of its own and captures Qt's log. The test process plays the
// running app through listening(); exchange() talks to its socket directly, and launch() starts a
// real second process on the same folder.
class LinkHandover : public ::testing::Test {
 protected:
  LinkHandover() {
    runner_test::ensureApp();
    EXPECT_TRUE(dir.isValid());
    logLines().clear();
    // From here on Qt's messages land in logLines() instead of being printed, until the destructor
    // puts the former handler back.
    previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logLines() << text; });
  }
  ~LinkHandover() override { qInstallMessageHandler(previous); }

  QString folder() const { return dir.path(); }
  QString socketPath() const { return linkSocketPath(folder(), kScheme); }

  std::unique_ptr<LinkSocket> listening() {
    // A failed claim gives null, and the && keeps listen() from being called on it. The
    // expectation does not stop the test, so callers assert on the pointer before using it.
    auto links = LinkSocket::claim(folder(), kScheme);
    EXPECT_TRUE(links && links->listen());
    return links;
  }

  // What the running app answers to `bytes` sent as another launch would.
  QByteArray exchange(const QByteArray& bytes) {
    QLocalSocket peer;
    peer.connectToServer(socketPath());
    // Both ends of the socket live in this process, so waiting has to turn the event loop: a
    // blocking wait would keep the listening side from answering.
    EXPECT_TRUE(spinUntil([&] { return peer.state() == QLocalSocket::ConnectedState; }));
    peer.write(bytes);
    QByteArray reply;
    spinUntil([&] {
      // Reads before looking at the state, so that an answer followed at once by a disconnect is
      // still collected. The answer may come in pieces, hence the +=.
      reply += peer.readAll();
      return reply.endsWith('\n') || peer.state() == QLocalSocket::UnconnectedState;
    });
    return reply;
  }

  // A launch of the viewer app with `args`, as the user would start it.
  std::unique_ptr<QProcess> launch(const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GLIMMERSTEAD_APP", "viewer");
    // The same folder that listening() claims, which is how the new process finds this one's
    // socket.
    env.insert("XDG_RUNTIME_DIR", folder());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(GLIM_VELMORAN_BIN, args);
    return process;
  }
  static bool ends(QProcess& process) {
    // The limit only stops a hung launch: a loaded machine may take long to start one.
    return spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(25));
  }

  // QTemporaryDir creates the folder for its owner alone, which claim() requires; the shared
  // folder in the first test shows the refusal.
  QTemporaryDir dir;
  QtMessageHandler previous;
};

TEST_F(LinkHandover, OneProcessHoldsAnAppsLinksInAPrivateFolder) {
  std::unique_ptr<LinkSocket> first = listening();
  ASSERT_TRUE(first);
  EXPECT_FALSE(LinkSocket::claim(folder(), kScheme)) << "held already";
  EXPECT_TRUE(LinkSocket::claim(folder(), "velmoran")) << "another app's links are its own";
  EXPECT_TRUE(S_ISSOCK(modeOf(socketPath())));
  // The mask drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky, so none of those may be set either.
  EXPECT_EQ(modeOf(socketPath()) & 07777, 0600u);
  EXPECT_EQ(modeOf(socketPath() + ".lock") & 07777, 0600u);
  first.reset();
  EXPECT_FALSE(QFileInfo::exists(socketPath()));
  EXPECT_TRUE(LinkSocket::claim(folder(), kScheme)) << "free once its holder has gone";

  QTemporaryDir shared;
  // Opens the folder to group and others for reading and entering, which is enough to make it
  // unfit for both claiming and handing over.
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
  EXPECT_FALSE(privateFolder(shared.path()));
  EXPECT_FALSE(LinkSocket::claim(shared.path(), kScheme));
  EXPECT_EQ(handOver(shared.path(), kScheme, kScheme + "://connect/1", std::chrono::milliseconds(0)),
            Handover::NobodyListens);
  EXPECT_FALSE(LinkSocket::claim("", kScheme));
}

TEST_F(LinkHandover, ASocketLeftByADeadHolderGivesWay) {
  // Binding creates the socket file and closing does not remove it, as after a crash. No lock is
  // held, so the claim succeeds, but binding to the existing path would fail unless the leftover
  // is cleared first.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, QFile::encodeName(socketPath()).constData());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  std::unique_ptr<LinkSocket> links = listening();
  ASSERT_TRUE(links);
  EXPECT_EQ(exchange((kScheme + "://connect/1\n").toUtf8()), "ok\n");
}

TEST_F(LinkHandover, TheRunningAppTakesOnlyLinksOfItsScheme) {
  std::unique_ptr<LinkSocket> links = listening();
  ASSERT_TRUE(links);
  QStringList received;
  QObject::connect(links.get(), &LinkSocket::received, [&](const QString& link) { received << link; });
  const QByteArray good = (kScheme + "://connect/123456789?password=first-secret").toUtf8();
  // The third text holds bytes that are not valid UTF-8. The last has no newline and is 29 bytes
  // over the limit, so the refusal has to come without waiting for the line to end.
  const struct {
    QByteArray sent;
    QByteArray reply;
  } cases[] = {
      {good + "\n", "ok\n"},
      {"https://example.com/?password=second-secret\n", "refused\n"},
      {kScheme.toUtf8() + "://connect/\xff\xfe?password=third-secret\n", "refused\n"},
      {"\n", "refused\n"},
      {kScheme.toUtf8() + "://connect/" + QByteArray(kMaxLinkBytes, '1'), "refused\n"},  // no end in sight
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.sent), c.reply) << c.sent.left(60).toStdString();
  EXPECT_EQ(received, QStringList{QString::fromUtf8(good)});
  // Five exchanges, one accepted: four refusals, one log line for each.
  EXPECT_EQ(logLines().filter("refused a link").size(), 4) << logLines().join('\n').toStdString();
  // Each password sent contains "secret", so this covers the accepted link as well as the refused
  // ones.
  EXPECT_TRUE(logLines().filter("secret").isEmpty()) << logLines().join('\n').toStdString();
}

TEST_F(LinkHandover, ALaterLaunchHandsItsLinkToTheMainWindowOnceItListens) {
  // Declared before the runner, whose callbacks hold references to both, so they outlive it.
  std::vector<QVariant> delivered;
  WindowPort* main = nullptr;
  Runner runner({RunnerSettings{App::Viewer},
                 [&](WindowPort& port, const QStringList&) {
                   if (port.windowId() == 0) main = &port;
                   return std::shared_ptr<void>();
                 },
                 nullptr, [] {}, "1.0", listening()});
  runner.host().openMainWindow({});
  ASSERT_TRUE(spinUntil([&] { return main != nullptr; }));
  // Set before "listen" is invoked, because links held back until then arrive through this
  // handler.
  main->setChannelHandler(kLinksChannel, [&](const QString& method, const QVariant& arg, int) {
    EXPECT_EQ(method, "link");
    delivered.push_back(arg);
    return []() -> QCoro::Task<Reply> { co_return QVariant(); }();
  });
  const auto initial = runner_test::await(main->invokeChannel(kLinksChannel, "initialLink", {}));
  // Two checks: an answer came in time, and it is a value rather than an error.
  ASSERT_TRUE(initial && *initial);
  EXPECT_TRUE((*initial)->isNull()) << "a launch link comes among the arguments";

  const QString first = kScheme + "://connect/123456789?password=pw";
  auto later = launch({first});
  ASSERT_TRUE(ends(*later));
  const QByteArray output = later->readAll();
  EXPECT_EQ(later->exitCode(), 0) << output.toStdString();
  EXPECT_FALSE(output.contains("initializing FFI")) << "it handed the link over and started nothing";
  // Lets anything already queued run first; without it an empty list could just mean that the
  // delivery had not had its turn.
  runner_test::drain();
  EXPECT_TRUE(delivered.empty()) << "held back until the main window listens";

  ASSERT_TRUE(runner_test::await(main->invokeChannel(kLinksChannel, "listen", {})));
  ASSERT_TRUE(spinUntil([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0], QVariant(first));

  const QString second = kScheme + "://file-transfer/987654321";
  // With the window listening, the link arrives without another "listen", and the extra argument
  // after it changes nothing.
  auto another = launch({second, "--ignored"});
  ASSERT_TRUE(ends(*another));
  EXPECT_EQ(another->exitCode(), 0);
  ASSERT_TRUE(spinUntil([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered[1], QVariant(second));
}

}  // namespace
