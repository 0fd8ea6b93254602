// The Host page in window 0 of a runner's host that serves "glimmerstead/host"
// over the Linux machine in a root of the test's own, with a stand-in agent
// beside the page's executable answering from files; a fake clock.
#include <standin_core/test_control.h>
#include <window_port/channels.h>
#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/updates/view/mac_host_page.h"
#include "glimmerstead_host_channel.h"
#include "support/qt_app.h"
#include "testing/host_machine_fixture.h"
#include "updates_support.h"
#include "window_host.h"

namespace updates_test {
namespace {

using app::updates::GlimmersteadMacHostPage;
using app::updates::MacHostState;

// answers/<command words joined by "-">, else exit 1; every run noted.
const QByteArray kHostAgent = R"(d=${0%/*}
key="$1${2:+-$2}"
echo "$key" >> "$d/calls.log"
if [ -f "$d/answers/$key" ]; then exec cat "$d/answers/$key"; fi
exit 1
)";

// A test first sets what the machine and the agent report, then calls open(), and after later
// changes calls tick() to have the page read them again. Machine state comes from fixture through
// the channel, agent state from files under agentDir.
class HostPage : public ::testing::Test {
 protected:
  HostPage() {
    runner_test::ensureApp();
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    machine = fixture.machine(inApplications);
    // The window host calls this when it makes the window, not here. The host holds the returned
    // context; ctx and content are plain pointers into that window and are good only as long as
    // the host lives.
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList&) {
      auto context = std::make_shared<app::WindowContext>(
          port.windowId(), app::generated_bridge::processSymbolLookup(), &port);
      context->setClock(clock);
      ctx = context.get();
      content = port.content();
      return std::shared_ptr<void>(context);
    });
    writeScript(agentDir.path() + "/ostlerwick-agent", kHostAgent);
  }
  // The page works on *ctx, so it goes before the host lets go of the context. A test that never
  // opened a page has a null pointer here, which delete accepts.
  ~HostPage() override {
    delete page;
    host.reset();
    runner_test::drain();
    standin_reset();
  }
  // The order matters: the channel is served before the window opens, the window brings the
  // context, and the context's core is initialised before the page is built on it. The page is
  // created with its first refresh already awaited, so a test can check labels straight after.
  void open() {
    channel = std::make_unique<runner::GlimmersteadHostChannel>(*host, *machine, QStringLiteral("3.2.1"));
    // The member is looked up on each call, so a test can replace channel later without serving it
    // again.
    host->serveChannel(
        QString::fromLatin1(runner::kGlimmersteadHostChannel),
        [this](const QString& m, const QVariant& a, int c) { return channel->handle(m, a, c); });
    host->openMainWindow({});
    ASSERT_TRUE(runner_test::spinUntil([&] { return ctx != nullptr; }));
    ASSERT_TRUE(runner_test::finished(ctx->platformFFI().init(QStringLiteral("main"))));
    app::updates::MacHostOptions o;
    o.executablePath = agentDir.path() + "/GlimmersteadHost";
    // Stands in for the phone setup dialog and only counts how often the page asks for it.
    o.showPhoneSetup = [this]() -> QCoro::Task<void> {
      ++setUps;
      co_return;
    };
    page = new GlimmersteadMacHostPage(*ctx, o, content);
    page->resize(900, 800);
    page->show();
    settle();
  }
  MacHostState& state() { return page->state(); }
  // Lets the refresh or action under way end.
  void settle() {
    // A timeout is recorded as a failure but does not stop the test, as this is called from
    // helpers as well as from test bodies.
    EXPECT_TRUE(waitUntil([&] { return !state().refreshing() && !state().busy(); }, 20s));
  }
  // Three seconds on the fake clock bring the page's next refresh, which picks up answers and
  // machine state changed since the last one.
  void tick() {
    clock->advance(3s);
    settle();
  }
  // The key is the command words joined by a dash. The answer holds for later runs too, until it
  // is overwritten or its file removed.
  void agentSays(const QString& key, const QJsonObject& answer) {
    writeFile(agentDir.path() + "/answers/" + key, QJsonDocument(answer).toJson());
  }
  QStringList calls() const {
    return QString::fromUtf8(readFile(agentDir.path() + "/calls.log")).split('\n', Qt::SkipEmptyParts);
  }
  // A hidden or absent label reads as an empty string, so a test that expects "" accepts either.
  QString label(const char* name) const {
    auto* l = visible<QLabel>(name);
    return l ? l->text() : QString();
  }
  // Several rows use the same object name, so this returns the first match that is not hidden
  // within the page. A label looked up this way can belong to the first row that shows one, not to
  // the first row.
  template <class W>
  W* visible(const char* name) const {
    for (auto* w : page->findChildren<W*>(QString::fromLatin1(name)))
      if (w->isVisibleTo(page)) return w;
    return nullptr;
  }
  // Hidden buttons are left out and disabled ones marked " (off)", so one list comparison covers
  // order, text, visibility and enabled state.
  QStringList buttons(const char* name) const {
    QStringList out;
    for (auto* b : page->findChildren<QPushButton*>(QString::fromLatin1(name)))
      if (b->isVisibleTo(page)) out << b->text() + (b->isEnabled() ? "" : " (off)");
    return out;
  }

  QTemporaryDir home, agentDir;
  runner::testing::HostMachineFixture fixture;
  // Initialised before the constructor body runs, so the first machine is made with true; a test
  // that wants false has to make a new one before open().
  bool inApplications = true;
  std::unique_ptr<runner::HostMachine> machine;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  std::unique_ptr<runner::WindowHost> host;
  std::unique_ptr<runner::GlimmersteadHostChannel> channel;
  app::WindowContext* ctx = nullptr;
  QWidget* content = nullptr;
  GlimmersteadMacHostPage* page = nullptr;
  int setUps = 0;
};

// The cases run in turn on one page: the first opens it, the others refresh it. They therefore
// also check that the page drops what an earlier case showed.
TEST_F(HostPage, StatusesMakeRowsLabelsAndButtons) {
  const QJsonObject answering{{"version", "3.2.0"}};
  const struct {
    const char* what;
    QJsonObject machine;
    // Empty means that no answer file exists, so the agent exits 1 and counts as silent.
    std::optional<QJsonObject> agent;
    QStringList rows;  // buttons of the permission rows
    QStringList setUp;
    const char* explanation;  // the first row's, when shown
    bool allReady;
  } cases[] = {
      {"not registered",
       {{"service", "notRegistered"}},
       std::nullopt,
       {"Allow", "Allow", "Allow"},
       {"Set up this Mac (off)"},
       "Runs when this window is closed.",
       false},
      {"enabled, agent silent",
       {{"service", "enabled"}, {"screen", true}},
       std::nullopt,
       {"Restart", "Allow"},
       {"Set up this Mac (off)"},
       "Approved by macOS, but not responding. Restart the service to retry.",
       false},
      {"enabled, not enrolled",
       {{"service", "enabled"}, {"screen", true}, {"accessibility", true}},
       QJsonObject{{"version", "3.2.0"}},
       {},
       {"Set up this Mac"},
       nullptr,
       true},
      {"setting up",
       {{"service", "enabled"}},
       QJsonObject{{"version", "3.2.0"}, {"settingUp", true}},
       {"Allow", "Allow"},
       {"Continue setup"},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A case names only the keys it needs. Setting all three to null first keeps the screen and
    // accessibility grants of the third case from reaching the fourth, which expects both rows to
    // ask again.
    fixture.set({{"service", QJsonValue()}, {"screen", QJsonValue()}, {"accessibility", QJsonValue()}});
    fixture.set(c.machine);
    QFile::remove(agentDir.path() + "/answers/host-status");
    if (c.agent) agentSays("host-status", *c.agent);
    if (!page) {
      open();
    } else {
      tick();
    }
    // A granted permission has no button. In the second case the screen is granted, so "Restart"
    // belongs to the service whose agent is silent and "Allow" to accessibility; in the fourth the
    // agent answers and both "Allow" buttons are for the two missing grants.
    EXPECT_EQ(buttons("permissionButton"), c.rows);
    EXPECT_EQ(buttons("setUpButton"), c.setUp);
    EXPECT_EQ(visible<QWidget>("permissionsReady") != nullptr, c.allReady);
    if (c.explanation) {
      EXPECT_EQ(label("permissionExplanation"), c.explanation);
    }
    // This is the version given to the channel; the agent's own 3.2.0 does not show here.
    EXPECT_EQ(label("hostVersion"), "Version 3.2.1");
    EXPECT_EQ(visible<QWidget>("enrolmentBox"), nullptr);
  }
  // Only an enabled service is asked for the agent's status.
  EXPECT_EQ(calls().count("host-status"), 3);
}

TEST_F(HostPage, AnEnrolledMacShowsItsNameGroupsAndAccess) {
  fixture.set({{"service", "enabled"}, {"screen", true}, {"accessibility", true}});
  agentSays("update-check", {{"phase", "current"}});
  // One group gives the singular label, an empty list "Not available" and a missing list
  // "Checking…". In the third case the number 3 is dropped from the names, and a `paused` that is
  // text and not a boolean leaves the access box out.
  const struct {
    QJsonObject agent;
    const char* groupLabel;
    const char* groups;
    const char* access;  // none: no access box
    QStringList accessButtons;
  } cases[] = {
      {{{"groups", QJsonArray{"Front desk"}}, {"paused", true}, {"name", "Reception"}},
       "Group",
       "Front desk",
       "Remote access paused",
       {"Resume remote access", "Disconnect current session (off)"}},
      {{{"groups", QJsonArray{}}, {"paused", false}},
       "Groups",
       "Not available",
       "Remote access enabled",
       {"Pause remote access", "Disconnect current session"}},
      {{{"groups", QJsonArray{"A", 3, "B"}}, {"paused", "yes"}}, "Groups", "A, B", nullptr, {}},
      {{}, "Groups", "Checking…", nullptr, {}},
  };
  for (const auto& c : cases) {
    QJsonObject agent = c.agent;
    // These keys are common to the cases, so even the last one, with nothing of its own, is an
    // enrolled Mac.
    agent["enrolled"] = true;
    agent["version"] = "3.2.0";
    agent["pcName"] = "mac-mini";
    agentSays("host-status", agent);
    if (!page) {
      open();
    } else {
      tick();
    }
    SCOPED_TRACE(c.groups);
    EXPECT_EQ(label("hostGroupsLabel"), c.groupLabel);
    EXPECT_EQ(label("hostGroups"), c.groups);
    EXPECT_EQ(label("hostPcName"), "mac-mini");
    // Only the first case has a name. The later ones expect "Not available", so the name of an
    // earlier status must not linger.
    EXPECT_EQ(label("hostName"), agent.contains("name") ? "Reception" : "Not available");
    EXPECT_EQ(label("accessTitle"), c.access ? c.access : "");
    // Pause comes first, then disconnect, to match the order in the table. While access is paused
    // there is no session to end and the second is off.
    QStringList access = buttons("pauseButton") + buttons("disconnectButton");
    EXPECT_EQ(access, c.accessButtons);
    EXPECT_EQ(buttons("checkUpdatesButton"), QStringList{"Check for updates"});
  }
  // The start-up check ran once, after the first enrolled status.
  EXPECT_EQ(calls().count("update-check"), 1);
}

TEST_F(HostPage, PauseAndResumeRunTheAgentAndShowItsFailureAsTheFixedText) {
  fixture.set({{"service", "enabled"}, {"screen", true}, {"accessibility", true}});
  agentSays("update-check", {{"phase", "current"}});
  agentSays("host-status", {{"enrolled", true}, {"version", "3.2.0"}, {"paused", true}});
  open();
  // An empty object is enough for success. The agent's status stays as written, so the page still
  // shows the paused state until the test changes it.
  agentSays("host-resume", {});
  visible<QPushButton>("pauseButton")->click();
  settle();
  EXPECT_TRUE(calls().contains("host-resume"));
  EXPECT_EQ(label("hostMessage"), "");

  agentSays("host-status",
            {{"enrolled", true}, {"version", "3.2.0"}, {"paused", false}, {"message", "Agent note"}});
  tick();
  EXPECT_EQ(label("hostMessage"), "Agent note");
  // The agent has no answer for this command and exits 1, so the fixed text takes the place of the
  // agent's note.
  visible<QPushButton>("disconnectButton")->click();
  settle();
  EXPECT_EQ(label("hostMessage"), MacHostState::kSetupFailed);
}

TEST_F(HostPage, AChannelRefusalShowsItsOwnMessage) {
  inApplications = false;
  // The constructor has already made a machine inside the Applications folder, so it is replaced
  // before open() builds the channel on it.
  machine = fixture.machine(false);
  open();
  EXPECT_EQ(buttons("permissionButton").value(0), "Allow");
  // The first permission row is the one for the service; its click goes through the channel, which
  // refuses outside the Applications folder.
  page->findChildren<QPushButton*>(QStringLiteral("permissionButton")).first()->click();
  settle();
  EXPECT_EQ(label("hostMessage"),
            "Move Glimmerstead Host to the Applications folder, then open it from there.");

  // From the Applications folder the service registers and the row asks for the agent.
  channel.reset();
  // The old channel was built on the old machine and is gone before that machine is replaced. The
  // page stays open and reaches the new channel through the handler set up in open().
  machine = fixture.machine(true);
  channel = std::make_unique<runner::GlimmersteadHostChannel>(*host, *machine, QStringLiteral("3.2.1"));
  page->findChildren<QPushButton*>(QStringLiteral("permissionButton")).first()->click();
  settle();
  EXPECT_EQ(label("hostMessage"), "");
  EXPECT_EQ(fixture.state().value("service").toString(), "enabled");
  // The service is enabled now but the agent still has no status answer, so the row offers a
  // restart, as for the silent agent in the table above.
  EXPECT_EQ(buttons("permissionButton").value(0), "Restart");
}

// The agent answers with a version and no enrolment, which is what enables the set-up button. The
// missing screen and accessibility grants do not hold the setup back.
TEST_F(HostPage, SetUpOpensThePhoneSetupWhenTheAgentAnswers) {
  fixture.set({{"service", "enabled"}});
  agentSays("host-status", {{"version", "3.2.0"}});
  open();
  visible<QPushButton>("setUpButton")->click();
  settle();
  EXPECT_EQ(setUps, 1);
}

}  // namespace
}  // namespace updates_test
