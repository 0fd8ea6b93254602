// The stored shortcut bindings: how the option is read and cleaned, which keys
// can be bound, how a press matches, how the defaults are seeded once, how a
// binding is shown, and how a session runs the action of a binding.
#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QPromise>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/native/key_codes.h"
#include "session/keyboard_shortcuts/display.h"
#include "session/keyboard_shortcuts/shortcut_actions.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/keyboard_shortcuts/shortcut_utils.h"
#include "session/tests/session/session_support.h"
#include "support/qt_app.h"

namespace app::common {
namespace {

using json = nlohmann::ordered_json;
using models::ShortcutModel;

// Expects bindings that parsing has already cleaned, since get throws when action is not a string.
QStringList actionsOf(const ShortcutBindings& bindings) {
  QStringList out;
  for (const auto& b : bindings) out << QString::fromStdString(b["action"].get<std::string>());
  return out;
}

TEST(ShortcutCatalogue, HasItsGroupsInOrderAndNeverOffersResetCanvas) {
  const auto all = allActionEntries(kKeyboardShortcutActionGroups());
  EXPECT_EQ(all.size(), 55u);
  QStringList titles;
  for (const auto& g : kKeyboardShortcutActionGroups()) titles << g.title;
  EXPECT_EQ(titles, (QStringList{"Monitor", "Control Actions", "Display", "Keyboard", "Chat", "Other"}));
  // Even with an empty set of unsupported actions one entry disappears, 55 becoming 54, and the
  // loop below shows that it is reset_canvas.
  const auto here = filterKeyboardShortcutActionGroupsForPlatform({});
  EXPECT_EQ(allActionEntries(here).size(), 54u);
  for (const auto& e : allActionEntries(here)) EXPECT_NE(e.id, "reset_canvas");
  // An unsupported action empties its subgroup, which goes with it.
  const auto without = filterKeyboardShortcutActionGroupsForPlatform({{"plug_out_all_virtual_displays"}});
  const auto& display =
      std::find_if(without.begin(), without.end(), [](const auto& g) { return g.title == "Display"; });
  // A group's children are either plain entries or subgroups; get_if returns null for the former,
  // so only subgroup titles are collected.
  QStringList subgroups;
  for (const auto& child : display->children)
    if (const auto* sub = std::get_if<KeyboardShortcutActionSubgroup>(&child)) subgroups << sub->title;
  EXPECT_EQ(subgroups, (QStringList{"View Mode", "Image Quality", "Codec", "Privacy mode"}));
}

TEST(ShortcutConfigParse, ReadsOnlyTrueFlagsAndKeepsOnlyWellFormedBindings) {
  const struct {
    const char* text;
    bool enabled, passThrough;
    QStringList actions;
  } cases[] = {
      {"", false, false, {}},
      {"not json", false, false, {}},
      {"[1]", false, false, {}},
      {R"({"enabled":"true","pass_through":1})", false, false, {}},
      {R"({"enabled":true,"pass_through":true})", true, true, {}},
      {R"({"enabled":true,"bindings":[
          {"action":"a","mods":["primary","shift"],"key":"k"},
          {"action":"b","mods":["cmd"],"key":"k"},
          {"action":"c","mods":[],"key":"k"},
          {"action":5,"mods":[],"key":"k"},
          {"action":"d","mods":["alt"]},
          {"action":"e","mods":"alt","key":"k"},
          "f",
          {"action":"g","mods":["alt",3],"key":"k"},
          {"action":"h","mods":["ctrl"],"key":"k","note":"kept"}]})",
       true,
       false,
       {"a", "c", "h"}},
  };
  // In the long row, b falls out because cmd is not an accepted modifier name, 5 is not a string,
  // d has no key, the mods of e are not a list, "f" is not an object and g has a number among its
  // modifiers. That leaves a, c and h. An empty modifier list is well formed, so c stays, although
  // such a binding never matches a press. The flags count only as JSON true, not as "true" or 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ShortcutConfig config = ShortcutConfig::parse(QString::fromUtf8(c.text));
    EXPECT_EQ(config.enabled, c.enabled);
    EXPECT_EQ(config.passThrough, c.passThrough);
    EXPECT_EQ(actionsOf(config.bindings()), c.actions);
  }
  // The unknown member note must survive, and the text must come out in the same member order, so
  // that rewriting the option loses nothing.
  const auto config =
      ShortcutConfig::parse(R"({"bindings":[{"action":"h","mods":["ctrl"],"key":"k","note":"x"}]})");
  EXPECT_EQ(config.bindings().at(0).dump(), R"({"action":"h","mods":["ctrl"],"key":"k","note":"x"})")
      << "members carried along, in their order";

  // Filtering for the platform removes reset_canvas but keeps an action that the catalogue does
  // not know.
  const auto active = ShortcutConfig::parse(
                          R"({"bindings":[{"action":"reset_canvas","mods":["alt"],"key":"r"},
                                          {"action":"send_ctrl_alt_del","mods":["alt"],"key":"d"},
                                          {"action":"not_in_the_catalogue","mods":["alt"],"key":"n"}]})")
                          .forPlatform({});
  EXPECT_EQ(actionsOf(active.bindings()), (QStringList{"send_ctrl_alt_del", "not_in_the_catalogue"}));
}

TEST(ShortcutKeys, OnlyTheKeysOfTheTableHaveNames) {
  using native::hidKey;
  const struct {
    std::uint32_t usage;
    const char* name;
  } cases[] = {
      {hidKey(0x04), "a"},         {hidKey(0x1D), "z"},           {hidKey(0x1E), "digit1"},
      {hidKey(0x26), "digit9"},    {hidKey(0x27), "digit0"},      {hidKey(0x28), "enter"},
      {hidKey(0x58), "enter"},     {hidKey(0x2A), "backspace"},   {hidKey(0x2B), "tab"},
      {hidKey(0x2C), "space"},     {hidKey(0x3A), "f1"},          {hidKey(0x45), "f12"},
      {hidKey(0x49), "insert"},    {hidKey(0x4B), "page_up"},     {hidKey(0x4C), "delete"},
      {hidKey(0x4E), "page_down"}, {hidKey(0x4F), "arrow_right"}, {hidKey(0x52), "arrow_up"},
      {hidKey(0x29), nullptr},     {hidKey(0x2D), nullptr},       {hidKey(0x59), nullptr},
      {hidKey(0x68), nullptr},     {hidKey(0xE3), nullptr},       {native::hidUsage(0x0C, 0x04), nullptr},
  };
  // The full usage decides, page included: 0x04 is "a" as a keyboard usage but has no name on page
  // 0x0C. Two usages may share a name, as 0x28 and 0x58 do with enter. The digits start at 1, so
  // digit0 follows digit9 at 0x27.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    const auto name = physicalKeyName(c.usage);
    // A null name in the table means that no value is returned at all, which differs from an empty
    // name.
    if (c.name)
      EXPECT_EQ(name, QString::fromLatin1(c.name));
    else
      EXPECT_FALSE(name);
  }
}

// Modifiers are compared as sets, without regard to order. The first two bindings are therefore
// the same chord, and the earlier one in the list is returned.
TEST(ShortcutMatch, TheHeldModifiersMustEqualTheBindingsAndTheFirstBindingWins) {
  const auto bindings = ShortcutConfig::parse(R"({"bindings":[
      {"action":"first","mods":["shift","primary"],"key":"k"},
      {"action":"second","mods":["primary","shift"],"key":"k"},
      {"action":"bare","mods":[],"key":"b"}]})")
                            .bindings();
  EXPECT_EQ(matchShortcutBinding(bindings, "k", {"primary", "shift"}), QString("first"));
  EXPECT_FALSE(matchShortcutBinding(bindings, "k", {"primary"}));
  EXPECT_FALSE(matchShortcutBinding(bindings, "k", {"primary", "ctrl", "shift"})) << "an extra modifier";
  EXPECT_FALSE(matchShortcutBinding(bindings, "b", {})) << "a binding without modifiers never matches";
  EXPECT_FALSE(matchShortcutBinding(bindings, "j", {"primary", "shift"}));
}

// The tests read and write the option through the window's context. The stored text can be checked
// raw with stored() or as a menu would show it with shown().
class ShortcutStore : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    // Local options outlive the core's reset: each test starts unconfigured.
    store(QString());
  }
  void TearDown() override { standin_reset(); }
  QString stored() { return window.ctx.bind().mainGetLocalOption("keyboard-shortcuts"); }
  // Writes the option directly, past ShortcutModel, so no reload follows. It waits for the write
  // to finish, so that a read right after it sees the new text.
  void store(const QString& text) {
    ASSERT_TRUE(runner_test::finished(window.ctx.bind().mainSetLocalOption("keyboard-shortcuts", text)));
  }
  std::optional<QString> shown(const QString& action, bool requireEnabled = true) {
    return ShortcutDisplay::formatFor(window.ctx, action, requireEnabled);
  }
  session_test::SessionWindow window;
};

TEST_F(ShortcutStore, TheDefaultsAreSeededOnceAndTheCoreReloadsAfterEveryWrite) {
  EXPECT_FALSE(ShortcutModel::isEnabled(window.ctx));
  // The option is still empty here, so this first switch-on also writes the default bindings.
  ASSERT_TRUE(runner_test::finished(ShortcutModel::setEnabled(window.ctx, true)));
  auto config = ShortcutModel::config(window.ctx);
  EXPECT_TRUE(config.enabled);
  const QStringList seeded = actionsOf(config.bindings());
  EXPECT_FALSE(seeded.isEmpty());
  EXPECT_FALSE(seeded.contains("send_ctrl_alt_del"));
  EXPECT_FALSE(seeded.contains("reset_canvas"));

  // Off and on again keeps the list, also an emptied one.
  store(R"({"enabled":true,"pass_through":true,"bindings":[]})");
  ASSERT_TRUE(runner_test::finished(ShortcutModel::setEnabled(window.ctx, false)));
  ASSERT_TRUE(runner_test::finished(ShortcutModel::setEnabled(window.ctx, true)));
  // Compared as raw text: the empty list counts as configured and is not seeded again, and
  // pass_through and the member order survive both switches.
  EXPECT_EQ(stored(), R"({"enabled":true,"pass_through":true,"bindings":[]})");
  ASSERT_TRUE(runner_test::finished(ShortcutModel::setPassThrough(window.ctx, false)));
  EXPECT_FALSE(ShortcutModel::isPassThrough(window.ctx));

  // Every write is followed by the core's reload.
  const auto log = nlohmann::json::parse([] {
    // The log is handed over as a buffer the caller owns, so it is copied into a string before
    // being freed.
    char* t = standin_call_log();
    std::string s(t);
    standin_free_text(t);
    return s;
  }());
  std::vector<std::string> ops;
  for (const auto& call : log) {
    const std::string op = call["op"];
    // Writes of other local options are skipped; only this key matters for the order.
    if (op == "main_set_local_option" && call["args"]["key"] == "keyboard-shortcuts") ops.push_back("write");
    if (op == "main_reload_keyboard_shortcuts") ops.push_back("reload");
  }
  // In order: the write from SetUp, then a write and reload for the first switch-on, the test's
  // own store, and three write and reload pairs for off, on and pass-through.
  EXPECT_EQ(ops, (std::vector<std::string>{"write", "write", "reload", "write", "write", "reload", "write",
                                           "reload", "write", "reload"}))
      << "the test's own writes have no reload";
}

TEST_F(ShortcutStore, DefaultsThatAreNoListStopTheSwitchBeforeAnythingIsWritten) {
  // The core is made to answer with an object where a list of bindings is expected.
  ASSERT_TRUE(standin_configure(R"({"answers":{"main_get_default_keyboard_shortcuts":{"value":"{}"}}})"));
  // Turns the exception into a bool that can be awaited. The lambda has a name because its
  // coroutine uses the captured this from the lambda object, which must live until the task is
  // done.
  auto attempt = [this]() -> QCoro::Task<bool> {
    try {
      co_await ShortcutModel::setEnabled(window.ctx, true);
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_EQ(runner_test::await(attempt()), std::optional<bool>(true));
  // Still the empty text from SetUp, so the failed switch did not even store the enabled flag.
  EXPECT_EQ(stored(), "");
}

// The display order is fixed and does not follow the stored one: shift, primary is shown as
// Cmd+Shift. Key names get short labels, such as digit1 as 1 and page_down as PgDn. Action a is
// bound twice and the first binding is shown.
TEST_F(ShortcutStore, ABindingIsShownInTheModifierOrderWhereItIsMeantToBeSeen) {
  store(R"({"enabled":true,"bindings":[
      {"action":"a","mods":["shift","primary"],"key":"digit1"},
      {"action":"b","mods":["ctrl","alt"],"key":"page_down"},
      {"action":"c","mods":["alt"],"key":"f5"},
      {"action":"d","mods":["primary"],"key":"delete"},
      {"action":"a","mods":["alt"],"key":"x"}]})");
  EXPECT_EQ(shown("a"), "Cmd+Shift+1");
  EXPECT_EQ(shown("b"), "Control+Option+PgDn");
  EXPECT_EQ(shown("c"), "Option+F5");
  EXPECT_EQ(shown("d"), "Cmd+Del");
  EXPECT_FALSE(shown("unbound"));

  store(R"({"enabled":false,"bindings":[{"action":"a","mods":["alt"],"key":"x"}]})");
  EXPECT_FALSE(shown("a")) << "the menus show nothing while shortcuts are off";
  EXPECT_EQ(shown("a", false), "Option+X") << "the settings page still does";
  // Pass-through hides the shortcut just as switching off does, although enabled is true here.
  store(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"a","mods":["alt"],"key":"x"}]})");
  EXPECT_FALSE(shown("a"));
  // Text that cannot be parsed holds no bindings, so there is nothing to show even when enabled is
  // not required.
  store("not json");
  EXPECT_FALSE(shown("a", false));
}

// Debug lines of the shortcut runs.
QStringList debugLines;
// Qt takes a plain function pointer here, which cannot capture a fixture, so the lines go into a
// variable outside the class. Messages of other types are dropped while this handler is installed.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg) debugLines << message;
}

class SessionShortcuts : public ShortcutStore {
 protected:
  void SetUp() override {
    // The base is set up first and the list cleared afterwards, so debug lines start empty when
    // capturing begins.
    ShortcutStore::SetUp();
    debugLines.clear();
    previous = qInstallMessageHandler(captureDebug);
  }
  void TearDown() override {
    // The earlier handler is put back before the base is torn down, so messages from the teardown
    // are no longer collected.
    qInstallMessageHandler(previous);
    ShortcutStore::TearDown();
  }
  QtMessageHandler previous = nullptr;
};

TEST_F(SessionShortcuts, TheMenusRefresherRunsFirstAndAnActionWithoutHandlerIsOnlyLogged) {
  session_test::Session session(window, "123456789");
  ShortcutModel& model = models::shortcutModelOf(*session.ffi);
  QStringList ran;
  // Holds the refresher at its co_await until the test calls finish(), which makes the order of
  // refresher and handler visible.
  auto gate = std::make_shared<QPromise<void>>();
  gate->start();
  model.registerRefresher({"toggle_mute", "toggle_true_color"}, [&]() -> QCoro::Task<void> {
    ran << "refresh";
    co_await gate->future();
    // The handler is registered only after the gate opens, so it can run only if the model looks
    // it up after the refresher has finished.
    model.registerHandler("toggle_mute", [&]() -> QCoro::Task<void> {
      ran << "mute";
      co_return;
    });
  });
  // Returns while the refresher is still waiting, so only "refresh" has been noted by the next
  // line.
  model.onTriggered("toggle_mute");
  EXPECT_EQ(ran, QStringList{"refresh"});
  gate->finish();
  // The run continues from the event loop after the gate opens, so the test has to spin it.
  ASSERT_TRUE(runner_test::spinUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (QStringList{"refresh", "mute"}));

  // The menu's entry is gone: its refresher registers nothing.
  EXPECT_TRUE(runner_test::finished(model.trigger("toggle_true_color")));
  EXPECT_TRUE(debugLines.contains("shortcut_triggered: no handler for toggle_true_color"));

  // A refresher replaced while it ran ends that run.
  auto slow = std::make_shared<QPromise<void>>();
  slow->start();
  // The previous trigger also noted a "refresh", so the list is emptied before the next check.
  ran.clear();
  model.registerRefresher({"toggle_mute"}, [&]() -> QCoro::Task<void> { co_await slow->future(); });
  model.onTriggered("toggle_mute");
  // Replaces the refresher while the first one is suspended at slow. When slow finishes, the old
  // run must notice this and stop before any handler.
  model.registerRefresher({"toggle_mute"}, []() -> QCoro::Task<void> { co_return; });
  slow->finish();
  runner_test::drain();
  EXPECT_TRUE(ran.isEmpty());

  // A handler that fails is logged, and the core's event runs the action too.
  model.registerHandler("refresh", []() -> QCoro::Task<void> {
    // The co_return after the throw makes the lambda a coroutine, so the exception travels inside
    // the task instead of leaving the call directly.
    throw std::runtime_error("no picture");
    co_return;
  });
  EXPECT_TRUE(runner_test::finished(
      session.ffi->ffiModel->dispatch(QJsonObject{{"name", "shortcut_triggered"}, {"action", "refresh"}},
                                      session.ffi->sessionId, "123456789")));
  // The handler's failure may be logged after the dispatch has finished, so the line is waited
  // for; exactly one is expected.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    return debugLines.filter("shortcut_triggered: handler failed for refresh: no picture").size() == 1;
  }));

  // Closed: nothing runs, nothing is logged, nothing registers.
  debugLines.clear();
  // From here on, both triggering and registering must check the flag, since the model itself
  // still exists.
  session.ffi->closed = true;
  model.onTriggered("toggle_mute");
  model.registerHandler("close_tab", []() -> QCoro::Task<void> { co_return; });
  runner_test::drain();
  // Only lines with this prefix are checked, as other debug output may arrive while the events are
  // drained.
  EXPECT_TRUE(debugLines.filter("shortcut_triggered").isEmpty());
  EXPECT_FALSE(model.hasHandler("close_tab"));
}

}  // namespace
}  // namespace app::common
