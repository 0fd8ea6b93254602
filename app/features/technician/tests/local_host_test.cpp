// This Mac's own Host, from stand-in agents under a root of the test's own:
// real child processes, time limits on a clock the test moves.
#include "features/technician/model/glimmerstead_local_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cerrno>

#include "core/call_scope.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"

namespace technician_test {
namespace {

using app::technician::GlimmersteadLocalHost;
using app::testing::waitUntil;
using namespace std::chrono_literals;

// A script body that notes its pid, then hangs.
const QByteArray kHang = "echo $$ > \"$(dirname \"$0\")/$(basename \"$0\").pid\"\nexec sleep 600\n";

// The host under test is given the temporary folder as its root, so the programs it finds are the
// scripts that put() writes there. Each test gets a fresh folder and clock.
class LocalHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }

  QString macos() const { return root.path() + "/Applications/GlimmersteadHost.app/Contents/MacOS"; }
  // The named program in the bundle; none: removed.
  void put(const QString& name, const std::optional<QByteArray>& body) {
    QDir().mkpath(macos());
    QFile f(macos() + "/" + name);
    f.remove();
    // The mark of an earlier run is cleared, so ran() speaks of this script alone.
    QFile::remove(macos() + "/" + name + ".ran");
    if (!body) return;
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The mark is made before the body runs, so a script that fails or hangs leaves it too.
    f.write("#!/bin/sh\ntouch \"$0.ran\"\n" + *body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  bool ran(const QString& name) const { return QFile::exists(macos() + "/" + name + ".ran"); }
  void startIdentity() {
    // An empty optional means no answer yet, an empty object an answer that knows nothing. Without
    // the reset, a wait could be met by the previous case's result.
    identity.reset();
    scope.start([this]() -> QCoro::Task<void> { identity = co_await host.identity(); }, "Test", "identity");
  }
  qint64 pidOf(const QString& name) {
    QFile f(macos() + "/" + name + ".pid");
    // The shell creates the file before echo fills it, so existence is not enough. The -1 after a
    // timeout fails the caller's check for a positive pid.
    if (!waitUntil([&] { return f.exists() && f.size() > 0; }, 10s)) return -1;
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().trimmed().toLongLong();
  }

  // Order matters: the host and the scope are built from members above them, and the scope, being
  // last, is destroyed first, while what its calls use still exists.
  QTemporaryDir root;
  app::models::FakeClock clock;
  GlimmersteadLocalHost host{clock, root.path()};
  std::optional<QJsonObject> identity;
  app::models::CallScope scope{clock};
};

QJsonObject object(const char* json) {
  return QJsonDocument::fromJson(json).object();
}

TEST_F(LocalHost, IdentityFromTheAgentAndTheHostsOwnId) {
  // Valid, but without a peer ID, so the Host program has to be asked for it.
  const QByteArray status = "echo '{\"enrolled\":true,\"deviceId\":\"dev-1\"}'\n";
  struct Case {
    const char* name;
    std::optional<QByteArray> agent, hostId;
    QJsonObject identity;
    bool hostAsked;
  };
  // An agent that names the peer ID settles the matter alone. One that exits with 1 or prints a
  // list loses its answer, but the Host is still asked; a missing agent or plain nonsense ends the
  // search with nothing. An ID of 5 or 17 digits is dropped, and the agent's own fields stay.
  const Case cases[] = {
      {"no agent", std::nullopt, "echo 123456789\n", {}, false},
      {"agent with the peer ID", "echo '{\"velmoranId\":\"123456789\",\"paused\":false}'\n", "echo 1\n",
       object(R"({"velmoranId":"123456789","paused":false})"), false},
      {"completed by --get-id", status, "echo '  123456789 '\n",
       object(R"({"enrolled":true,"deviceId":"dev-1","velmoranId":"123456789"})"), true},
      {"agent fails: the ID alone", "echo '{\"deviceId\":\"dev-1\"}'; exit 1\n", "echo 123456789\n",
       object(R"({"velmoranId":"123456789"})"), true},
      {"agent prints a list: the ID alone", "echo '[1]'\n", "echo 123456789\n",
       object(R"({"velmoranId":"123456789"})"), true},
      {"agent prints no JSON", "echo nonsense\n", "echo 123456789\n", {}, false},
      {"seventeen digits are no ID", status, "echo 12345678901234567\n",
       object(R"({"enrolled":true,"deviceId":"dev-1"})"), true},
      {"five digits are no ID", status, "echo 12345\n", object(R"({"enrolled":true,"deviceId":"dev-1"})"),
       true},
      {"--get-id fails", status, "echo 123456789; exit 2\n",
       object(R"({"enrolled":true,"deviceId":"dev-1"})"), true},
      {"no Host program", status, std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    put("ostlerwick-agent", c.agent);
    put("GlimmersteadHost", c.hostId);
    startIdentity();
    ASSERT_TRUE(waitUntil([&] { return identity.has_value(); }, 10s)) << c.name;
    EXPECT_EQ(*identity, c.identity) << c.name;
    // Where there is no Host program, there is no mark to look for.
    if (c.hostId) {
      EXPECT_EQ(ran("GlimmersteadHost"), c.hostAsked) << c.name;
    }
  }
}

TEST_F(LocalHost, AnAgentOrHostThatHangsIsKilledAndKnowsNothing) {
  // The agent hangs in the first pass. In the second it answers at once, and the Host program
  // hangs when asked for the ID.
  for (const bool agentHangs : {true, false}) {
    put("ostlerwick-agent", agentHangs ? kHang : QByteArray("echo '{}'\n"));
    put("GlimmersteadHost", agentHangs ? QByteArray("echo 123456789\n") : kHang);
    const QString hanging = agentHangs ? "ostlerwick-agent" : "GlimmersteadHost";
    startIdentity();
    // The clock stands still until the child is running. kHang uses exec, which keeps the pid, so
    // this is the sleeping process itself.
    const qint64 pid = pidOf(hanging);
    ASSERT_GT(pid, 0) << hanging.toStdString();
    clock.advance(4999ms);
    // Gives a limit that ran out too early the chance to show itself; the call may end at 5000 ms,
    // not at 4999.
    QCoreApplication::processEvents();
    EXPECT_FALSE(identity.has_value());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return identity.has_value(); }));
    // In the first pass the Host could have named an ID, yet a hanging agent yields nothing,
    // unlike one that merely fails.
    EXPECT_EQ(*identity, QJsonObject()) << hanging.toStdString();
    // Signal 0 only asks whether the process exists. A killed child that nobody had waited for
    // would still be found, so ESRCH proves both.
    EXPECT_TRUE(::kill(pid_t(pid), 0) != 0 && errno == ESRCH) << hanging.toStdString() << " was reaped";
    QFile::remove(macos() + "/" + hanging + ".pid");
  }
}

TEST_F(LocalHost, MatchesOnlyItsOwnPeerIdAndRefusesIt) {
  const QJsonObject mine = object(R"({"velmoranId":"1234567"})");
  // The ID has to end where the peer's does, or at @, / or ?, so one digit more or less is another
  // computer. An ID of 17 digits or stored as a number matches nothing, nor does a missing one
  // match an empty peer.
  const std::tuple<QJsonObject, QString, bool> cases[] = {
      {mine, "1234567@any.host", true},
      {mine, "1234567/r@relay.example:21216", true},
      {mine, "1234567?key=k", true},
      {mine, "1234567", true},
      {mine, "12345678", false},
      {mine, "123456", false},
      {object(R"({"velmoranId":"12345678901234567"})"), "12345678901234567", false},
      {object(R"({"velmoranId":1234567})"), "1234567", false},
      {QJsonObject(), "", false},
  };
  for (const auto& [identity, peer, matches] : cases)
    EXPECT_EQ(GlimmersteadLocalHost::matchesPeer(identity, peer), matches) << peer.toStdString();

  // No Host program is needed, since the agent names the ID itself.
  put("ostlerwick-agent", QByteArray("echo '{\"velmoranId\":\"1234567\"}'\n"));
  // The outer optional tells that the call has finished, the inner one holds the refusal, or
  // nothing for another computer.
  std::optional<std::optional<QString>> refusal;
  for (const QString peer : {"1234567/r@relay.example:21216", "7654321/r@relay.example:21216"}) {
    refusal.reset();
    scope.start([&, peer]() -> QCoro::Task<void> { refusal = co_await host.requireOtherComputer(peer); },
                "Test", "guard");
    ASSERT_TRUE(waitUntil([&] { return refusal.has_value(); }, 10s));
    EXPECT_EQ(*refusal, peer.startsWith("1234567")
                            ? std::optional<QString>(GlimmersteadLocalHost::kThisComputer)
                            : std::nullopt);
  }
  EXPECT_EQ(GlimmersteadLocalHost::kThisComputer,
            "This is your computer. Use a Viewer on another computer to control it.");
}

}  // namespace
}  // namespace technician_test
