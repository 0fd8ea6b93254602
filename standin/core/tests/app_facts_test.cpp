// Application facts and flags through the core: the name the runner announces, the
// client's configuration, translations, the language and theme changes passed on to
// every window, environment entries and the installation answers.
#include <gmock/gmock.h>

#include <cstdlib>

#include "wire_json.h"

namespace standin_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// Asks the core by operation name about the application itself and compares the JSON that comes
// back. Plain answers are read with value(), refusals with error(), and whole replies with call()
// where the status matters. Tests change the surroundings first, through an environment variable,
// a client configuration, an option or a restart, and then ask again. The fixture adds one cleanup
// to CoreTest: the announced name lives in the process environment and would otherwise carry over
// into the next test.
class AppFacts : public CoreTest {
 protected:
  void TearDown() override {
    ::unsetenv("GLIMMERSTEAD_APP_NAME");
    CoreTest::TearDown();
  }
};

TEST_F(AppFacts, TheNameIsTheRunnersAndFormsTheLinkPrefix) {
  const struct {
    const char* announced;  // nullptr: not set
    const char* name;
    const char* prefix;
  } cases[] = {{nullptr, "Velmoran", "velmoran://"},
               {"", "Velmoran", "velmoran://"},
               {"GlimmersteadTechnician", "GlimmersteadTechnician", "glimmersteadtechnician://"},
               {"GlimmersteadHost", "GlimmersteadHost", "glimmersteadhost://"}};
  for (const auto& c : cases) {
    if (c.announced)
      ::setenv("GLIMMERSTEAD_APP_NAME", c.announced, 1);
    else
      ::unsetenv("GLIMMERSTEAD_APP_NAME");
    EXPECT_EQ(value("main_get_app_name_sync"), c.name);
    EXPECT_EQ(value("main_get_app_name"), c.name);
    EXPECT_EQ(value("main_uri_prefix_sync"), c.prefix);
    EXPECT_EQ(value("install_install_path"), std::string("/Applications/") + c.name + ".app");
  }
}

TEST_F(AppFacts, FlagsComeFromTheClientConfiguration) {
  const char* flags[] = {"is_incoming_only",      "is_outgoing_only",   "is_custom_client",
                         "is_disable_settings",   "is_disable_account", "is_disable_ab",
                         "is_disable_group_panel"};
  // All seven flags are checked as false first, so a true after useClient() can only come from the
  // configuration.
  for (const char* f : flags) EXPECT_EQ(value(f), false) << f << " of a standard client";
  useClient({{"conn-type", "incoming"}, {"disable-settings", true}, {"disable-ab", true}});
  // Flags that must stay false are listed too, which catches a setting that switches on its
  // neighbour. No key asks for is_custom_client; having this configuration at all is what turns it
  // on.
  const std::map<std::string, bool> expected = {
      {"is_incoming_only", true},       {"is_outgoing_only", false},   {"is_custom_client", true},
      {"is_disable_settings", true},    {"is_disable_account", false}, {"is_disable_ab", true},
      {"is_disable_group_panel", false}};
  for (const auto& [f, on] : expected) EXPECT_EQ(value(f), on) << f;
  // conn-type holds a single value, so outgoing also ends the incoming-only state.
  useClient({{"conn-type", "outgoing"}});
  EXPECT_EQ(value("is_outgoing_only"), true);
  EXPECT_EQ(value("is_incoming_only"), false);
}

TEST_F(AppFacts, APresetPasswordIsReportedUntilOneIsSet) {
  EXPECT_EQ(value("is_preset_password"), false);
  useClient({{"password", "shipped-pass"}});
  EXPECT_EQ(value("is_preset_password"), true);
  // The preset already counts as a permanent password. This answer is the text "true", not a
  // boolean as in the calls around it.
  EXPECT_EQ(value("main_get_common", {"permanent-password-set"}), "true");
  EXPECT_EQ(value("main_set_permanent_password_with_result", {"my-own"}), true);
  EXPECT_EQ(value("is_preset_password"), false);
}

TEST_F(AppFacts, VersionsCompareAsNumbers) {
  // Compared as text, 1.10.0 would come before 1.2.0; as numbers it is the highest here. The empty
  // version ranks below all real ones.
  const char* ordered[] = {"", "1.1.9", "1.2.0", "1.2.4", "1.3.0", "1.3.3", "1.4.5", "1.4.8", "1.10.0"};
  // Comparing neighbours is enough because less-than carries along the list, so new entries must
  // be inserted in ascending order.
  for (size_t i = 1; i < std::size(ordered); ++i)
    EXPECT_LT(value("version_to_number", {ordered[i - 1]}), value("version_to_number", {ordered[i]}))
        << ordered[i - 1] << " < " << ordered[i];
  // The explicit json::array keeps the single argument a list: braces around one json value can be
  // taken as a copy of that value.
  EXPECT_EQ(value("version_to_number", {"1.5.1"}),
            value("version_to_number", json::array({value("main_get_version")})));
  const struct {
    const char* version;
    bool multi;
  } peers[] = {{"1.2.3", false}, {"1.2.4", true}, {"1.3.8", true}, {"", false}, {"garbage", false}};
  // The limit lies between 1.2.3 and 1.2.4. An empty or unreadable version counts as too old
  // instead of causing an error.
  for (const auto& p : peers)
    EXPECT_EQ(value("is_support_multi_ui_session", {p.version}), p.multi) << p.version;
}

TEST_F(AppFacts, TranslationsFollowTheChosenLanguageThenTheLocale) {
  const struct {
    const char* name;
    const char* locale;
    // The expected texts show the order of fallback: the locale's language, written with
    // underscore or hyphen, then English, then the name itself. The printer tip is asked for in
    // German but answered in English, and an unknown name comes back unchanged, braces included. A
    // known name with braces has the word inside them put into the text.
    const char* text;
  } cases[] = {
      {"Cancel", "de_DE", "Abbrechen"},
      {"Cancel", "de-AT", "Abbrechen"},
      {"Cancel", "en_US", "Cancel"},
      {"Cancel", "fr", "Cancel"},
      {"network_error_tip", "fr_FR", "Please check your network connection, then click retry."},
      {"new-version-of-{GlimmersteadTechnician}-tip", "de",
       "Eine neue Version von GlimmersteadTechnician ist verfügbar"},
      {"new-version-of-{Velmoran}-tip", "en", "A new version of Velmoran is available"},
      {"printer-requires-installed-{Velmoran}-client-tip", "de",
       "Printing needs Velmoran to be installed on this computer."},
      {"No such text {x}", "de", "No such text {x}"},
      {"", "de", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value("translate", {c.name, c.locale}), c.text) << c.name << " " << c.locale;
  value("main_set_local_option", {"lang", "de"});
  EXPECT_EQ(value("translate", {"Cancel", "en_US"}), "Abbrechen") << "the chosen language wins";
  // The value "default" gives the decision back to the locale passed with each call, so the same
  // request is English again.
  value("main_set_local_option", {"lang", "default"});
  EXPECT_EQ(value("translate", {"Cancel", "en_US"}), "Cancel");

  const json langs = json::parse(value("main_get_langs").get<std::string>());
  ASSERT_TRUE(langs.is_array());
  for (const json& l : langs)
    EXPECT_TRUE(l.is_array() && l.size() == 2 && l[0].is_string() && l[1].is_string());
}

TEST_F(AppFacts, LanguageAndThemeChangesReachEveryWindowAfterTheReply) {
  EXPECT_EQ(call("main_change_theme", {"dark"}), (json{0, nullptr}));
  EXPECT_EQ(call("main_change_language", {"de"}), (json{0, nullptr}));
  // Each window gets its own copy of both events, in the order of the two calls above.
  for (const char* window : {"main", "cm", "remote,3"}) {
    EXPECT_EQ(events(window), (std::vector<json>{{{"name", "theme"}, {"dark", "dark"}},
                                                 {{"name", "language"}, {"lang", "de"}}}))
        << window;
  }
  for (const char* bad : {"", "Dark", "sepia"})
    EXPECT_EQ(error("main_change_theme", {bad}), "INVALID_ARGUMENT") << bad;
  // The loop above has already taken the accepted changes from this window, so anything found here
  // would come from a refused theme.
  EXPECT_THAT(events("main"), IsEmpty()) << "a refused theme is not passed on";
}

TEST_F(AppFacts, EnvironmentEntriesSetThroughTheCoreStayInTheCore) {
  EXPECT_EQ(value("main_get_env", {"HOME"}), home().string()) << "the process's own entries are read";
  EXPECT_EQ(value("main_get_env", {"DISABLE_VELMORAN_RESTORE_WINDOW_POSITION"}), "");
  EXPECT_EQ(value("main_set_env", {"IS_TERMINAL_ADMIN", "Y"}), nullptr);
  EXPECT_EQ(value("main_get_env", {"IS_TERMINAL_ADMIN"}), "Y");
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr) << "the process environment is not changed";
  // An equals sign separates name from value in an environment entry, so a name can't contain one;
  // the empty name is refused as well.
  for (const char* bad : {"", "A=B"})
    EXPECT_THAT(error("main_set_env", {bad, "x"}), HasSubstr("not an environment name"));
  restart();
  EXPECT_EQ(value("main_get_env", {"IS_TERMINAL_ADMIN"}), "") << "kept only while the core runs";
}

TEST_F(AppFacts, InstallOptionWordsAndPaths) {
  const json options = json::parse(value("install_install_options").get<std::string>());
  for (const char* key : {"STARTMENUSHORTCUTS", "DESKTOPSHORTCUTS", "PRINTER"})
    EXPECT_TRUE(options[key].is_string()) << key;
  // The words are optional but have a fixed order: startmenu, desktopicon, printer. Hence "
  // desktopicon" alone passes, while " printer startmenu" fails. Anything after the known words is
  // refused, and so is an empty path, even with valid words.
  const struct {
    const char* words;
    const char* path;
    bool accepted;
  } cases[] = {{"", "/Applications/x.app", true},
               {" startmenu desktopicon printer", "/Applications/x.app", true},
               {" desktopicon", "/Applications/x.app", true},
               {" printer startmenu", "/Applications/x.app", false},
               {" startmenu; rm -rf /", "/Applications/x.app", false},
               {" startmenu", "", false}};
  for (const auto& c : cases) {
    const json reply = call("install_install_me", {c.words, c.path});
    EXPECT_EQ(reply[0] == 0, c.accepted) << "'" << c.words << "' " << reply.dump();
  }
}

TEST_F(AppFacts, DeviceFactsStayTheSameAcrossProcesses) {
  const std::string uuid = value("main_get_uuid");
  const std::string fingerprint = value("main_get_fingerprint");
  EXPECT_THAT(uuid, SizeIs(::testing::Gt(8u)));
  // Fifteen groups of four hex digits with a space after each, then a last group without one: 64
  // digits in 79 characters.
  EXPECT_THAT(fingerprint, MatchesRegex("([0-9a-f]{4} ){15}[0-9a-f]{4}"));
  // A new process has none of this one's memory, so equal answers mean the values are stored or
  // derived again in the same way. Index 1 of each reply is its value.
  const auto later =
      inNewProcess({{"main_get_uuid", json::array()}, {"main_get_fingerprint", json::array()}});
  EXPECT_EQ(later[0][1], uuid);
  EXPECT_EQ(later[1][1], fingerprint);
  EXPECT_THAT(value("main_get_build_date").get<std::string>(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
}

}  // namespace
}  // namespace standin_test
