// Switch rules, defaults, fixed and built-in settings, the application's name,
// blocking while controlled, and translation, against the stand-in core with its
// option stores in a temporary home.
#include "core/option_helpers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace app::common {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using app::testing::drainCore;
using app::testing::waitUntil;
using json = nlohmann::json;

// Turns a task's outcome into something a plain function can poll: a value lands in out, an
// exception in failure. Both are shared pointers taken by value, so the coroutine still has
// somewhere to write if the waiting caller has already given up.
template <class T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out,
                          std::shared_ptr<std::exception_ptr> failure) {
  // The exception is kept instead of leaving the coroutine, so that answerOf can throw it again in
  // the test body.
  try {
    *out = co_await std::move(task);
  } catch (...) {
    *failure = std::current_exception();
  }
}

// The task's value; fails the test when it neither answers nor fails in time.
template <class T>
T answerOf(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  auto failure = std::make_shared<std::exception_ptr>();
  // Held in a local until the answer has been read, so the wrapping task is not dropped while it
  // runs.
  auto running = collect(std::move(task), out, failure);
  // Ends on a value or a failure, whichever comes first. Running out of time throws, which the
  // test framework reports as a failed test.
  if (!waitUntil([&] { return out->has_value() || *failure; })) throw std::runtime_error("no answer in time");
  if (*failure) std::rethrow_exception(*failure);
  // The first star opens the shared pointer and the second the optional, which is filled by now:
  // the wait succeeded and no failure was stored.
  return **out;
}

// answerOf stores its result in an optional, which cannot hold void, so a task without a value is
// wrapped in one that answers true. A failure still comes out as an exception.
void finish(QCoro::Task<void> task) {
  // The task is a parameter and not a capture because a coroutine's frame owns its parameters,
  // while captures stay in the lambda object.
  auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  answerOf(wrapped(std::move(task)));
}

// Counts over the whole call log, so a test that needs the calls of one step takes the difference
// of two counts.
int callsOf(const std::string& op) {
  int n = 0;
  for (const auto& call : coreCallLog()) n += call["op"] == op;
  return n;
}

// Each test runs in a home of its own, a standard build unless it asks for a
// custom client; windows are opened as main windows.
class Options : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }

  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::unsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
    ::unsetenv("GLIMMERSTEAD_APP_NAME");
    // The core is reset after the environment is set, so that it starts from this home and without
    // a fixture or name left by an earlier test.
    standin_reset();
  }
  void TearDown() override {
    // The order matters: the windows go first while the core still stands, the work they started
    // is then drained, and the core is reset last.
    windows.clear();
    drainCore();
    standin_reset();
  }

  // Makes the core a custom client with these settings.
  void useCustomClient(const json& client = json::object()) {
    const QString path = home.filePath("client.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The settings sit under "client". An empty object is enough to make a custom client, which is
    // why it is the default argument.
    file.write(QByteArray::fromStdString(json{{"client", client}}.dump()));
    file.close();
    ::setenv("GLIMMERSTEAD_STANDIN_FIXTURE", path.toLocal8Bit().constData(), 1);
    // The file is closed and its path is in the environment before the reset, so the core can read
    // the complete text. Call this before open(), since a window asks for the build's kind once
    // and keeps the answer.
    standin_reset();
  }

  // The reference stays valid when more windows are opened, because the vector moves the owning
  // pointers and not the windows. It dangles after windows.clear().
  WindowContext& open() {
    windows.push_back(std::make_unique<WindowContext>(0));
    WindowContext& w = *windows.back();
    // The windows of a test share this clock, set before init so that start-up does not run on
    // another one.
    w.setClock(clock);
    auto init = w.platformFFI().init(QStringLiteral("main"));
    EXPECT_TRUE(waitUntil([&] { return init.isReady(); }));
    return w;
  }

  // A block check waits on the window's clock; this one moves only when told.
  void runThroughWait(QCoro::Task<void>& check) {
    // The clock may be moved only once the check has finished or is waiting on it; a step taken
    // earlier would pass before there was a timer to fire.
    ASSERT_TRUE(waitUntil([&] { return check.isReady() || clock->pending() > 0; }));
    // This is the single step taken, so it has to cover the check's whole wait; with a longer wait
    // the assertion below would run out of time.
    if (!check.isReady()) clock->advance(std::chrono::milliseconds(120));
    ASSERT_TRUE(waitUntil([&] { return check.isReady(); }));
  }
  // The peer's last mouse move as the core reports it, `agoMs` before the window's now.
  void mouseMoved(qint64 agoMs) {
    // Taken from the fake clock, so the age is exact and does not depend on how fast the test
    // runs. A negative agoMs gives a moment in the future.
    const qint64 at = clock->now().toMSecsSinceEpoch() - agoMs;
    configureCore({{"main_get_mouse_time", {{"value", static_cast<double>(at)}}}});
  }

  // Declared ahead of the windows, so the directory is removed after them when the fixture is
  // destroyed.
  QTemporaryDir home;
  std::shared_ptr<models::FakeClock> clock = std::make_shared<models::FakeClock>();
  std::vector<std::unique_ptr<WindowContext>> windows;
};

// Two readings exist, picked by the key. "allow-" counts as a prefix, at the start and in lower
// case, so "my-allow-x", "Allow-x" and "allowance" stay on unless "N"; "stop-service" has to match
// whole, so "stop-service-x" does too. Values are compared exactly: "n" does not turn a switch off
// and "y" does not turn one on.
TEST(SwitchRule, ValueReadsAsOnOrOffByTheKind) {
  struct Case {
    const char* key;
    const char* value;
    bool on;
  };
  const Case cases[] = {
      // on unless "N"
      {"enable-keyboard", "", true},
      {"enable-keyboard", "N", false},
      {"enable-keyboard", "Y", true},
      {"enable-keyboard", "n", true},
      {"touch-mode", "", true},
      {"touch-mode", "N", false},
      {"enable-allow-x", "", true},
      {"my-allow-x", "", true},
      {"Allow-x", "", true},
      {"allowance", "", true},
      {"stop-service-x", "", true},
      // on only when "Y"
      {"allow-auto-update", "", false},
      {"allow-auto-update", "Y", true},
      {"allow-auto-update", "y", false},
      {"allow-auto-update", "N", false},
      {"allow-", "Y", true},
      {"stop-service", "", false},
      {"stop-service", "N", false},
      {"stop-service", "Y", true},
      {"direct-server", "", false},
      {"direct-server", "Y", true},
      {"force-always-relay", "", false},
      {"force-always-relay", "true", false},
      {"force-always-relay", "Y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(option2bool(QString::fromLatin1(c.key), QString::fromLatin1(c.value)), c.on);
  }
}

// Each switch goes to the core's store; what the store then holds is what the
// other windows and the service read, and reading it back gives the switch again.
TEST_F(Options, SettersStoreTheTextOfTheBuildAndReadBack) {
  enum Store { Main, Local };
  // A custom client stores "Y" or "N" outright. A standard build stores the empty text for a
  // switch in its default state, such as "enable-keyboard" on or "stop-service" off. Some keys are
  // spelled out in both builds, among them "enable-webrtc", "touch-mode" and
  // "verification-method", while "enable-tcp-punch" on is stored as empty.
  struct Case {
    Store store;
    const char* key;
    bool on;
    const char* standard;
    const char* custom;
  };
  const Case cases[] = {
      {Main, "enable-keyboard", true, "", "Y"},
      {Main, "enable-keyboard", false, "N", "N"},
      {Main, "allow-auto-update", false, "", "N"},
      {Main, "allow-auto-update", true, "Y", "Y"},
      {Main, "stop-service", false, "", "N"},
      {Main, "stop-service", true, "Y", "Y"},
      {Main, "direct-server", false, "", "N"},
      {Main, "verification-method", false, "N", "N"},
      {Main, "verification-method", true, "Y", "Y"},
      {Local, "enable-webrtc", true, "Y", "Y"},
      {Local, "enable-webrtc", false, "N", "N"},
      {Local, "enable-udp-punch", true, "Y", "Y"},
      {Local, "enable-ipv6-punch", true, "Y", "Y"},
      {Local, "enable-tcp-punch", true, "", "Y"},
      {Local, "enable-confirm-closing-tabs", false, "N", "N"},
      {Local, "allow-terminal-clipboard-write", false, "", "N"},
      {Local, "allow-terminal-clipboard-write", true, "Y", "Y"},
      {Local, "touch-mode", false, "N", "N"},
      {Local, "touch-mode", true, "Y", "Y"},
  };
  // The standard build comes first because useCustomClient leaves its fixture in the environment
  // until the next SetUp.
  for (bool custom : {false, true}) {
    if (custom) useCustomClient();
    WindowContext& w = open();
    for (const auto& c : cases) {
      const QString key = QString::fromLatin1(c.key);
      const QString expected = QString::fromLatin1(custom ? c.custom : c.standard);
      SCOPED_TRACE(std::string(custom ? "custom " : "standard ") + c.key + (c.on ? " on" : " off"));
      if (c.store == Main) {
        // Something else first, so that storing the empty text shows.
        answerOf([&]() -> QCoro::Task<bool> {
          co_await w.bind().mainSetOption(key, QStringLiteral("stale"));
          co_await mainSetBoolOption(w, key, c.on);
          co_return true;
        }());
        // The raw text is compared before the switch is read, since a wrong text could still read
        // back as the right switch: for "enable-keyboard", both "" and "Y" mean on.
        EXPECT_EQ(w.bind().mainGetOptionSync(key), expected);
        EXPECT_EQ(mainGetBoolOptionSync(w, key), c.on);
        EXPECT_EQ(answerOf(mainGetBoolOption(w, key)), c.on);
      } else {
        // The coroutine uses the captures of a temporary lambda. That holds because answerOf waits
        // within the same statement; a task kept beyond it would refer to a lambda that is gone.
        answerOf([&]() -> QCoro::Task<bool> {
          co_await w.bind().mainSetLocalOption(key, QStringLiteral("stale"));
          co_await mainSetLocalBoolOption(w, key, c.on);
          co_return true;
        }());
        EXPECT_EQ(w.bind().mainGetLocalOption(key), expected);
        EXPECT_EQ(mainGetLocalBoolOptionSync(w, key), c.on);
      }
    }
    // The build's kind is asked once per window, however many switches it writes.
    EXPECT_EQ(callsOf("is_custom_client"), 1);
    // Closed here so that no window lives across the reset in useCustomClient, and the next round
    // opens one that asks for the kind again.
    windows.clear();
  }
}

// Peer switches are kept by peer ID: one never written reads as off, and turning it on for one
// peer leaves the other off.
TEST_F(Options, PeerSwitchReadsThatPeersStore) {
  WindowContext& w = open();
  const QString key = QStringLiteral("allow-wayland-keyboard");
  EXPECT_FALSE(mainGetPeerBoolOptionSync(w, QStringLiteral("123456789"), key));
  w.bind().mainSetPeerOptionSync(QStringLiteral("123456789"), key, QStringLiteral("Y"));
  EXPECT_TRUE(mainGetPeerBoolOptionSync(w, QStringLiteral("123456789"), key));
  EXPECT_FALSE(mainGetPeerBoolOptionSync(w, QStringLiteral("987654321"), key));
  w.bind().mainSetPeerOptionSync(QStringLiteral("123456789"), QStringLiteral("force-always-relay"),
                                 QStringLiteral("N"));
  EXPECT_FALSE(
      mainGetPeerBoolOptionSync(w, QStringLiteral("123456789"), QStringLiteral("force-always-relay")));
}

// The getters share a signature, so one table can call them through function pointers. In a
// standard build they return the empty text, leaving the default unwritten.
TEST_F(Options, DefaultsAreWrittenOutOnlyInACustomClient) {
  using Getter = QString (*)(WindowContext&);
  struct Case {
    const char* name;
    Getter get;
    const char* custom;
  };
  const Case cases[] = {
      {"yes", defaultOptionYes, "Y"},
      {"no", defaultOptionNo, "N"},
      {"lang", defaultOptionLang, "default"},
      {"theme", defaultOptionTheme, "system"},
      {"whitelist", defaultOptionWhitelist, ","},
      {"approve mode", defaultOptionApproveMode, "password-click"},
      {"access mode", defaultOptionAccessMode, "custom"},
  };
  WindowContext& standard = open();
  EXPECT_FALSE(isCustomClient(standard));
  for (const auto& c : cases) EXPECT_EQ(c.get(standard), QString()) << c.name;
  // From here on the reference standard dangles. A new window is needed anyway, as the old one
  // would keep its answer about the build.
  windows.clear();

  useCustomClient();
  WindowContext& custom = open();
  EXPECT_TRUE(isCustomClient(custom));
  for (const auto& c : cases) EXPECT_EQ(c.get(custom), QString::fromLatin1(c.custom)) << c.name;
}

TEST_F(Options, FixedAndBuiltInSettingsComeFromTheClient) {
  // Being named here is what makes an option fixed, whatever its value. The disable switches look
  // at the value too and need exactly "Y", so "N" and "y" leave them off.
  useCustomClient({{"override-settings",
                    {{"access-mode", "view"},
                     {"theme", "dark"},
                     {"disable-unlock-pin", "Y"},
                     {"disable-change-id", "N"},
                     {"disable-change-permanent-password", "y"}}}});
  WindowContext& w = open();
  struct Case {
    const char* key;
    bool fixed;
  };
  for (const Case& c : {Case{"access-mode", true}, Case{"theme", true}, Case{"whitelist", false},
                        Case{"approve-mode", false}})
    EXPECT_EQ(isOptionFixed(w, QString::fromLatin1(c.key)), c.fixed) << c.key;
  EXPECT_TRUE(isUnlockPinDisabled(w));
  EXPECT_FALSE(isChangeIdDisabled(w));
  EXPECT_FALSE(isChangePermanentPasswordDisabled(w)) << "only \"Y\" disables";
}

TEST_F(Options, BuiltInSwitchesAreOffInAStandardBuild) {
  WindowContext& w = open();
  EXPECT_FALSE(isOptionFixed(w, QStringLiteral("access-mode")));
  EXPECT_FALSE(isUnlockPinDisabled(w));
  EXPECT_FALSE(isChangeIdDisabled(w));
  EXPECT_FALSE(isChangePermanentPasswordDisabled(w));
}

// A single comma counts as unset because it is what a custom client writes for an empty whitelist.
// The comparison is with the whole text, so ",," counts as set.
TEST_F(Options, WhiteListsCountAsSetUnlessEmptyOrAComma) {
  WindowContext& w = open();
  struct Case {
    const char* whitelist;
    const char* idWhitelist;
    bool whitelistSet;
    bool idWhitelistSet;
  };
  const Case cases[] = {
      {"", "", false, false},
      {",", "10.0.0.1", false, true},
      {"10.0.0.0/8", ",", true, false},
      {",,", "", true, false},
      {"10.0.0.1,10.0.0.2", "123456789", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.whitelist) + " / " + c.idWhitelist);
    // Both lists are written for each row, so nothing carries over, and rows with one list set and
    // the other unset show that the two keys are read apart.
    answerOf([&]() -> QCoro::Task<bool> {
      co_await w.bind().mainSetOption(QStringLiteral("whitelist"), QString::fromLatin1(c.whitelist));
      co_await w.bind().mainSetOption(QStringLiteral("id-whitelist"), QString::fromLatin1(c.idWhitelist));
      co_return true;
    }());
    EXPECT_EQ(whitelistNotEmpty(w), c.whitelistSet);
    EXPECT_EQ(idWhitelistNotEmpty(w), c.idWhitelistSet);
  }
}

// An empty name is not remembered, so two reads make two calls. The first real name is kept for
// the life of the window.
TEST_F(Options, AppNameIsAskedUntilTheCoreNamesIt) {
  WindowContext& w = open();
  configureCore({{"main_get_app_name_sync", {{"value", ""}}}});
  EXPECT_EQ(appName(w), QString());
  EXPECT_EQ(appName(w), QString());
  EXPECT_EQ(callsOf("main_get_app_name_sync"), 2);

  configureCore({{"main_get_app_name_sync", {{"value", "GlimmersteadTechnician"}}}});
  EXPECT_EQ(appName(w), QStringLiteral("GlimmersteadTechnician"));
  // The core changes its answer, yet this window must go on giving the name it already holds.
  configureCore({{"main_get_app_name_sync", {{"value", "GlimmersteadHost"}}}});
  EXPECT_EQ(appName(w), QStringLiteral("GlimmersteadTechnician"));
  EXPECT_FALSE(supportsAdvancedConnectionModes(w));
  // Two calls for the empty answers and one for the first real name; the later read and
  // supportsAdvancedConnectionModes use the kept name and add none.
  EXPECT_EQ(callsOf("main_get_app_name_sync"), 3);

  // Another window asks for itself.
  WindowContext& other = open();
  EXPECT_EQ(appName(other), QStringLiteral("GlimmersteadHost"));
}

TEST_F(Options, AdvancedConnectionModesAreOfferedOutsideTheTechnicianApp) {
  struct Case {
    const char* name;
    bool offered;
  };
  for (const Case& c : {Case{"GlimmersteadTechnician", false}, Case{"GlimmersteadViewer", true},
                        Case{"GlimmersteadHost", true}, Case{"Velmoran", true}}) {
    ::setenv("GLIMMERSTEAD_APP_NAME", c.name, 1);
    standin_reset();
    // A new window is opened for each name because a window keeps the first name it gets.
    WindowContext& w = open();
    EXPECT_EQ(supportsAdvancedConnectionModes(w), c.offered) << c.name;
    windows.clear();
  }
}

TEST_F(Options, InputSourceOfTheUiIsTheSecond) {
  struct Case {
    const char* source;
    bool ui;
  };
  for (const Case& c : {Case{"Input source 1", false}, Case{"Input source 2", true}, Case{"", false}}) {
    configureCore({{"main_get_input_source", {{"value", c.source}}}});
    WindowContext& w = open();
    EXPECT_EQ(isInputSourceUi(w), c.ui) << c.source;
    windows.clear();
  }
}

// The parts are compared as numbers: 1.10.0 is above 1.9.9 although as text "1.1" sorts before
// "1.9".
TEST_F(Options, VersionsCompareByTheCoresNumbers) {
  WindowContext& w = open();
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.4", -1}, {"1.2.4", "1.2.3", 1},   {"1.2.3", "1.2.3", 0},
      {"1.10.0", "1.9.9", 1}, {"2.0.0", "1.99.99", 1},
  };
  for (const auto& c : cases) {
    const auto d = versionCmp(w, QString::fromLatin1(c.a), QString::fromLatin1(c.b));
    // Reduces the difference to -1, 0 or 1, so the test does not depend on how large a difference
    // versionCmp returns.
    EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// A computed "true" means the view cannot be blocked and "false" that it can, whatever the options
// say. With another answer the access mode decides: "view" can be blocked, "full" cannot, and
// "custom" or an empty mode can unless the modification option is "Y".
TEST_F(Options, ViewsCanBeBlockedByPermissionsElseByAccessMode) {
  WindowContext& w = open();
  struct Case {
    const char* permissions;  // the core's computed answer; none leaves it to the core
    const char* accessMode;
    const char* modification;
    bool blockable;
  };
  const Case cases[] = {
      {"true", "view", "", false},  {"false", "full", "Y", true},   {nullptr, "view", "Y", true},
      {nullptr, "full", "", false}, {nullptr, "full", "N", false},  {nullptr, "", "", true},
      {nullptr, "", "Y", false},    {nullptr, "custom", "N", true}, {"unknown", "custom", "Y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.permissions ? c.permissions : "-") + " " + c.accessMode + " " +
                 c.modification);
    // The null value replaces the answer set by an earlier row, so a "true" or "false" does not
    // leak into the rows that test the access mode.
    configureCore({{"main_get_common", c.permissions ? json{{"value", c.permissions}} : json()}});
    answerOf([&]() -> QCoro::Task<bool> {
      co_await w.bind().mainSetOption(QStringLiteral("access-mode"), QString::fromLatin1(c.accessMode));
      co_await w.bind().mainSetOption(QStringLiteral("allow-remote-config-modification"),
                                      QString::fromLatin1(c.modification));
      co_return true;
    }());
    EXPECT_EQ(answerOf(canBeBlocked(w)), c.blockable);
  }
}

TEST_F(Options, ViewIsBlockedWhileThePeersMouseMovedLately) {
  WindowContext& w = open();
  struct Case {
    qint64 mouseAgoMs;
    bool blocked;
  };
  // The limit is 120 ms and lies outside the blocked range: 119 blocks, 120 does not. A move dated
  // five seconds ahead of the window's clock still blocks.
  const Case cases[] = {{0, true}, {119, true}, {120, false}, {10'000, false}, {-5'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mouseAgoMs);
    mouseMoved(c.mouseAgoMs);
    auto flag = std::make_shared<BlockFlag>();
    // Starts at the opposite of the expected value, so a check that leaves the flag untouched
    // fails the row.
    flag->blocked = !c.blocked;
    auto check = shouldBeBlocked(w, flag);
    runThroughWait(check);
    EXPECT_EQ(flag->blocked.value(), c.blocked);
  }
  EXPECT_EQ(callsOf("main_check_mouse_time"), static_cast<int>(std::size(cases)));
}

// The optional third argument is asked before the mouse. A no clears the flag, even though the
// mouse has just moved, and the core is not asked for the mouse time.
TEST_F(Options, ViewIsNotBlockedWhenTheCheckSaysNo) {
  WindowContext& w = open();
  mouseMoved(0);
  auto flag = std::make_shared<BlockFlag>();
  flag->blocked = true;
  auto refused = shouldBeBlocked(w, flag, []() -> QCoro::Task<bool> { co_return false; });
  runThroughWait(refused);
  EXPECT_FALSE(flag->blocked.value());
  EXPECT_EQ(callsOf("main_check_mouse_time"), 0);

  // The mouse time is not set again, so the refused check must have ended without stepping the
  // clock; 120 ms later the move would be too old to block.
  auto allowed = shouldBeBlocked(w, flag, [&w] { return canBeBlocked(w); });
  runThroughWait(allowed);
  EXPECT_TRUE(flag->blocked.value()) << "a standard build with no access mode may be blocked";
}

// The pointer left while the check waited: the late answer must not block it.
TEST_F(Options, ReleasedFlagIgnoresTheCheckStillUnderWay) {
  WindowContext& w = open();
  mouseMoved(0);
  auto flag = std::make_shared<BlockFlag>();
  auto check = shouldBeBlocked(w, flag);
  // Released after the check has begun and before its wait is over, which is the moment when a
  // late answer could set the flag again.
  flag->release();
  runThroughWait(check);
  EXPECT_FALSE(flag->blocked.value());

  // A check begun after the release counts again.
  mouseMoved(0);
  // The move is reported anew because running the first check through may have stepped the clock
  // by 120 ms, enough to make the old move too old.
  auto again = shouldBeBlocked(w, flag);
  runThroughWait(again);
  EXPECT_TRUE(flag->blocked.value());
}

// Each piece costs one call to the core, so the count shows where a text was split: "Failed to
// connect: Password: Cancel" takes three calls, and "Failed to connect: " takes two, the second
// for the empty rest.
TEST_F(Options, TranslateSplitsFailureTextsIntoPieces) {
  WindowContext& w = open();
  finish(w.bind().mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("de")));
  struct Case {
    const char* text;
    const char* shown;
    int coreCalls;
  };
  const Case cases[] = {
      {"Cancel", "Abbrechen", 1},
      {"unknown text", "unknown text", 1},
      {"Failed to connect: network_error_tip",
       "Verbindung fehlgeschlagen: Bitte prüfen Sie die Netzwerkverbindung und versuchen Sie es erneut.", 2},
      {"Failed to connect: Password: Cancel", "Verbindung fehlgeschlagen: Passwort: Abbrechen", 3},
      {"Failed to connect: ", "Verbindung fehlgeschlagen: ", 2},
      // Only a failure head with ": " is split.
      {"Failed to connect", "Verbindung fehlgeschlagen", 1},
      {"Failed to connect:Cancel", "Failed to connect:Cancel", 1},
      {"failed to connect: Cancel", "failed to connect: Cancel", 1},
      {"Settings: Cancel", "Settings: Cancel", 1},
      {"Failed: Cancel", "Failed: Cancel", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The log still holds the calls of the earlier rows, so the number is taken before and after.
    const int before = callsOf("translate");
    EXPECT_EQ(translate(w, QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
    EXPECT_EQ(callsOf("translate") - before, c.coreCalls);
  }
  for (const auto& call : coreCallLog())
    if (call["op"] == "translate") {
      // Checked over the whole log, so the later pieces of a split text must carry the window's
      // locale as well as the first.
      EXPECT_EQ(call["args"]["locale"], w.localeName().toStdString());
    }
}

TEST_F(Options, TranslateGivesDisplayTextsForKeys) {
  WindowContext& w = open();
  // No language has been stored in this test's new home; the key still has to come back as display
  // text, and an empty text stays empty.
  EXPECT_EQ(translate(w, QStringLiteral("powered_by_me")), QStringLiteral("Powered by Glimmerstead"));
  EXPECT_EQ(translate(w, QString()), QString());
}

}  // namespace
}  // namespace app::common
