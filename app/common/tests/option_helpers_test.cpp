// The option helpers against the stand-in core: the boolean rules in a standard build and
// in a custom client, the values they store, the cached answers, translation piece by
// piece, and the checks that block a view while a controlling peer moves the mouse.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "common/option_helpers.h"
#include "generated_bridge/tests/support.h"
#include "generated_bridge/velmoran_impl.h"
#include "window_context.h"

namespace app::common {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using app::testing::waitUntil;
using json = nlohmann::json;

// One window on the stand-in core, in a home folder of its own; `client` set makes it a
// custom client.
class Helpers : public ::testing::Test {
 protected:
  // Qt's timers and event loops, on which the tests wait, need an application object before the
  // first test runs.
  static void SetUpTestSuite() { app::testing::ensureApp(); }

  void SetUp() override {
    // Kept because open() points HOME at the temporary folder.
    savedHome = qgetenv("HOME");
    // Tests start with a standard build; one that needs a custom client or special settings calls
    // open() again.
    open(std::nullopt);
  }
  void TearDown() override {
    // The window goes first, while the home folder and fixture it was opened with are still in
    // place.
    window.reset();
    qputenv("HOME", savedHome);
    qunsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
    standin_reset();
  }

  // May be called repeatedly in one test. Each call closes the old window and makes a new one, but
  // the home folder stays the same until the test ends.
  void open(const std::optional<json>& client) {
    window.reset();
    qputenv("HOME", home.path().toUtf8());
    if (client) {
      const QString path = home.filePath(QStringLiteral("fixture.json"));
      QFile file(path);
      // ASSERT_TRUE works only in a function returning void, so open() cannot hand back a result.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray::fromStdString(json{{"client", *client}}.dump()));
      file.close();
      qputenv("GLIMMERSTEAD_STANDIN_FIXTURE", path.toUtf8());
    } else {
      qunsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
    }
    // The environment is settled before the reset and the new window, so both run with the chosen
    // home and fixture.
    standin_reset();
    window = std::make_unique<WindowContext>(0);
    auto init = window->platformFFI().init(QStringLiteral("main"));
    // Tests must not use the window before its initialisation has finished.
    ASSERT_TRUE(waitUntil([&] { return init.isReady(); }));
  }

  // Looked up at each use, because open() replaces the window and a kept reference would point
  // into the old one.
  OptionHelpers& helpers() { return optionHelpers(*window); }
  generated_bridge::VelmoranImpl& core() { return window->bind(); }
  template <class T>
  T wait(QCoro::Task<T> task) {
    // Runs an event loop until the task ends, so timers such as the 120 ms sleep in
    // shouldBeBlocked still fire.
    return QCoro::waitFor(task);
  }
  int calls(const std::string& op) {
    int n = 0;
    // The comparison adds 1 for a matching entry and 0 for the others.
    for (const auto& c : coreCallLog()) n += c["op"] == op;
    return n;
  }

  QByteArray savedHome;
  QTemporaryDir home;
  // Declared after home, so it is destroyed before the temporary folder is removed.
  std::unique_ptr<WindowContext> window;
};

// Needs no window or core, since option2bool depends on its arguments alone. The rows with "x" and
// "y" show the exact match: "x" leaves "enable-audio" on, and "y" leaves "force-always-relay" off.
TEST(OptionRule, OnAndOffByKey) {
  const struct {
    const char* key;
    const char* value;
    bool on;
  } cases[] = {
      {"enable-audio", "", true},          {"enable-audio", "N", false},        {"enable-audio", "Y", true},
      {"enable-audio", "x", true},         {"allow-auto-update", "", false},    {"allow-auto-update", "Y", true},
      {"allow-auto-update", "N", false},   {"stop-service", "N", false},        {"stop-service", "Y", true},
      {"direct-server", "", false},        {"force-always-relay", "y", false},  {"view_only", "", true},
      {"view_only", "N", false},           {"keep-awake-during-incoming-sessions", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(option2bool(c.key, c.value), c.on) << c.key << "=" << c.value;
}

// One boolean with the text expected in each kind of build.
struct StoredCase {
  const char* key;
  bool on;
  const char* standard;
  const char* custom;
};
// The builds differ only on a key's default side: "enable-audio" on is "" or "Y", while its off is
// "N" in both. "enable-webrtc" on is "Y" in both, as it has no empty form.
const StoredCase kStored[] = {
    {"enable-audio", true, "", "Y"},        {"enable-audio", false, "N", "N"},
    {"enable-webrtc", true, "Y", "Y"},      {"enable-udp-punch", false, "N", "N"},
    {"enable-ipv6-punch", true, "Y", "Y"},  {"allow-auto-update", false, "", "N"},
    {"allow-auto-update", true, "Y", "Y"},  {"stop-service", false, "", "N"},
    {"direct-server", true, "Y", "Y"},      {"view_only", false, "N", "N"},
    {"keep-awake-during-incoming-sessions", true, "Y", "Y"},
};

TEST_F(Helpers, StoredTextsOfAStandardBuildAndACustomClient) {
  for (const bool custom : {false, true}) {
    // An empty client object is enough to make a custom client; what counts is that the fixture
    // has one.
    open(custom ? std::optional(json::object()) : std::nullopt);
    EXPECT_EQ(helpers().isCustomClient(), custom);
    for (const StoredCase& c : kStored) {
      const QString expected = QString::fromUtf8(custom ? c.custom : c.standard);
      EXPECT_EQ(helpers().bool2option(c.key, c.on), expected) << c.key << " " << c.on << (custom ? " custom" : "");
      wait(helpers().mainSetBoolOption(c.key, c.on));
      // Reads the raw text past the helpers, so a matching error in writing and reading could not
      // hide behind a correct round trip.
      EXPECT_EQ(core().mainGetOptionSync(c.key), expected) << "stored " << c.key;
      EXPECT_EQ(helpers().mainGetBoolOptionSync(c.key), c.on) << "read back " << c.key;
      EXPECT_EQ(wait(helpers().mainGetBoolOption(c.key)), c.on) << "read back " << c.key;
      // The local store is written and read separately from the main one, with the same expected
      // texts.
      wait(helpers().mainSetLocalBoolOption(c.key, c.on));
      EXPECT_EQ(core().mainGetLocalOption(c.key), expected) << "stored locally " << c.key;
      EXPECT_EQ(helpers().mainGetLocalBoolOptionSync(c.key), c.on) << c.key;
    }
    const struct {
      QString text;
      const char* value;
    } defaults[] = {{helpers().defaultOptionYes(), "Y"},        {helpers().defaultOptionNo(), "N"},
                    {helpers().defaultOptionLang(), "default"}, {helpers().defaultOptionTheme(), "system"},
                    {helpers().defaultOptionWhitelist(), ","},  {helpers().defaultOptionApproveMode(), "password-click"},
                    {helpers().defaultOptionAccessMode(), "custom"}};
    // Qt treats null and empty strings as equal, so this does not tell them apart.
    for (const auto& d : defaults) EXPECT_EQ(d.text, custom ? QString(d.value) : QString()) << d.value;
  }
}

TEST_F(Helpers, PeerOptionsFixedOptionsAndBuiltInSwitches) {
  // The override makes "access-mode" a fixed option, and the default settings supply the built-in
  // switches read below.
  open(json{{"override-settings", {{"access-mode", "view"}}},
            {"default-settings", {{"disable-change-id", "Y"}, {"disable-unlock-pin", "y"}}}});
  EXPECT_TRUE(helpers().isOptionFixed("access-mode"));
  EXPECT_FALSE(helpers().isOptionFixed("whitelist"));
  EXPECT_TRUE(helpers().isChangeIdDisabled());
  EXPECT_FALSE(helpers().isUnlockPinDisabled()) << "only a capital Y switches it";
  EXPECT_FALSE(helpers().isChangePermanentPasswordDisabled());

  // Nothing is stored for this peer yet, and an unset "allow-" key is off.
  EXPECT_FALSE(helpers().mainGetPeerBoolOptionSync("123456789", "allow-wayland-keyboard"));
  // The helpers have no setter for peer options, so the text from bool2option is stored through
  // the core.
  wait(core().mainSetPeerOption("123456789", "allow-wayland-keyboard", helpers().bool2option("allow-wayland-keyboard", true)));
  EXPECT_TRUE(helpers().mainGetPeerBoolOptionSync("123456789", "allow-wayland-keyboard"));

  const struct {
    const char* whitelist;
    bool notEmpty;
  } lists[] = {{"", false}, {",", false}, {"10.0.0.1", true}, {",,", true}};
  for (const auto& l : lists) {
    wait(core().mainSetOption("whitelist", l.whitelist));
    wait(core().mainSetOption("id-whitelist", l.whitelist));
    EXPECT_EQ(helpers().whitelistNotEmpty(), l.notEmpty) << l.whitelist;
    EXPECT_EQ(helpers().idWhitelistNotEmpty(), l.notEmpty) << l.whitelist;
  }
}

TEST_F(Helpers, TheNameAndTheCustomFlagAreAskedOncePerWindow) {
  configureCore({{"main_get_app_name_sync", {{"value", ""}}}});
  EXPECT_EQ(helpers().appName(), "");
  EXPECT_EQ(helpers().appName(), "");
  // An absolute count, so it holds only while nothing earlier, opening the window included, asks
  // for the name.
  EXPECT_EQ(calls("main_get_app_name_sync"), 2) << "an empty name is asked again";
  configureCore({{"main_get_app_name_sync", {{"value", "GlimmersteadTechnician"}}}});
  EXPECT_EQ(helpers().appName(), "GlimmersteadTechnician");
  EXPECT_FALSE(helpers().supportsAdvancedConnectionModes());
  configureCore({{"main_get_app_name_sync", {{"value", "GlimmersteadViewer"}}}});
  EXPECT_EQ(helpers().appName(), "GlimmersteadTechnician") << "the first name stays";
  // The two answers now differ: appName() keeps the technician name, while this call sees the
  // viewer name the core gives now.
  EXPECT_TRUE(helpers().supportsAdvancedConnectionModes());

  helpers().isCustomClient();
  // Turning on an "enable-" key goes through defaultOptionYes(), so this and the next call both
  // need the custom-client flag.
  helpers().bool2option("enable-audio", true);
  helpers().defaultOptionLang();
  EXPECT_EQ(calls("is_custom_client"), 1);
}

TEST_F(Helpers, FailureTextsAreTranslatedPieceByPiece) {
  // With German chosen, a translated piece can be told from one passed through unchanged.
  wait(core().mainSetLocalOption("lang", "de"));
  // Two rows miss one condition of the split: "Failed to" has no ": " and "Cancel: now" lacks the
  // prefix. Each is looked up whole, in one call.
  const struct {
    const char* text;
    const char* shown;
    int pieces;
  } cases[] = {
      {"Failed to connect: Cancel", "Verbindung fehlgeschlagen: Abbrechen", 2},
      {"Failed to connect: a: b", "Verbindung fehlgeschlagen: a: b", 3},
      {"Failed to", "Failed to", 1},
      {"Cancel: now", "Cancel: now", 1},
      {"Cancel", "Abbrechen", 1},
  };
  for (const auto& c : cases) {
    // The log keeps growing over the loop, so only the difference belongs to this text.
    const int before = calls("translate");
    EXPECT_EQ(helpers().translate(c.text), QString::fromUtf8(c.shown)) << c.text;
    EXPECT_EQ(calls("translate") - before, c.pieces) << c.text;
  }
  EXPECT_LT(helpers().versionCmp("1.2.4", "1.3.0"), 0);
  EXPECT_EQ(helpers().versionCmp("1.3.0", "1.3.0"), 0);
  // Fails if versions were compared as texts, where "1.10.0" sorts before "1.9.9".
  EXPECT_GT(helpers().versionCmp("1.10.0", "1.9.9"), 0);
}

TEST_F(Helpers, ViewsMayBeBlockedByPermissionsOrAccessMode) {
  // The first two rows set the permissions against the access mode, and the permissions win. The
  // "custom" rows fall through to the modification option: unset blocks, "Y" does not. "other" is
  // handled like an empty answer.
  const struct {
    const char* permissions;
    const char* accessMode;
    const char* remoteModify;
    bool canBlock;
  } cases[] = {
      {"true", "view", "N", false}, {"false", "full", "Y", true}, {"", "view", "Y", true},
      {"", "full", "N", false},     {"", "", "Y", false},         {"", "custom", "", true},
      {"other", "custom", "Y", false},
  };
  for (const auto& c : cases) {
    configureCore({{"main_get_common", {{"value", c.permissions}}}});
    wait(core().mainSetOption("access-mode", c.accessMode));
    wait(core().mainSetOption("allow-remote-config-modification", c.remoteModify));
    EXPECT_EQ(wait(helpers().canBeBlocked()), c.canBlock) << c.permissions << " " << c.accessMode << " " << c.remoteModify;
  }
}

TEST_F(Helpers, BlockedOnlyByRecentMouseInputOfTheNewestCheck) {
  QProperty<bool> block{false};
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  // A minute ahead, so the difference is about -60000, below the 120 ms limit however slowly the
  // test runs.
  configureCore({{"main_get_mouse_time", {{"value", now + 60000.0}}}});
  wait(helpers().shouldBeBlocked(block));
  EXPECT_TRUE(block.value()) << "input after the check started";
  // Now the difference is about 60000, and the flag left true by the first check has to be
  // cleared.
  configureCore({{"main_get_mouse_time", {{"value", now - 60000.0}}}});
  wait(helpers().shouldBeBlocked(block));
  EXPECT_FALSE(block.value()) << "input long ago";

  // Recent input again, so without the refusing check below the flag would turn true.
  configureCore({{"main_get_mouse_time", {{"value", now + 60000.0}}}});
  const int checks = calls("main_check_mouse_time");
  wait(helpers().shouldBeBlocked(block, []() -> QCoro::Task<bool> { co_return false; }));
  EXPECT_FALSE(block.value());
  EXPECT_EQ(calls("main_check_mouse_time"), checks) << "a rule that says no asks nothing more";

  // A QCoro task runs at once up to its first suspension, so this check has taken its number
  // before leave() raises the counter.
  auto pending = helpers().shouldBeBlocked(block);
  helpers().leave(block);
  // Waits until the check is past its sleep and final test; otherwise the expectation would run
  // before a late write could happen.
  wait(std::move(pending));
  EXPECT_FALSE(block.value()) << "a check that was running when the pointer left blocks nothing";
}

}  // namespace
}  // namespace app::common
