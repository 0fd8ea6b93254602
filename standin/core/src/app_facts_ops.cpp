// What the application is and how it is configured (from the runner's name and the
// client fixture), translations, the language and theme changes it passes on to the
// windows, its environment entries, and the installation and permission state.
#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/password_security.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/machine_uid.h>
#include <vumo_common/version.h>
#include <cstdlib>

#include "family_util.h"
#include "translations.h"

namespace standin_core {

// Reads the environment at each call; a variable that is unset or empty gives the built-in name.
std::string appName() {
  const char* name = std::getenv("GLIMMERSTEAD_APP_NAME");
  return name != nullptr && *name != '\0' ? name : "Velmoran";
}

namespace {

namespace config = vumo_common::config;
using json = nlohmann::json;

// Peers from this version on can spread a session over several local displays.
constexpr std::string_view kMultiUiSessionVersion = "1.2.4";

std::string lowerCase(std::string text) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The language in effect: the chosen one, else the system's locale.
std::string languageFor(const std::string& locale) {
  // An option text of "default" counts as no choice, just like an empty one. With "de" stored, a
  // locale of "en" is ignored.
  const std::string chosen = config::local_config_get_option("lang");
  return chosen.empty() || chosen == "default" ? locale : chosen;
}

// The words of the checked boxes, each with a blank in front, in the page's order.
bool installWordsValid(std::string_view options) {
  // Each word is taken off the front at most once, in this order, and anything left over makes the
  // text invalid. " startmenu printer" passes, " printer startmenu" leaves " startmenu" and fails,
  // and an empty text (no box checked) passes.
  for (std::string_view word : {" startmenu", " desktopicon", " printer"})
    if (options.substr(0, word.size()) == word) options.remove_prefix(word.size());
  return options.empty();
}

// Two bytes make one group, with a blank between groups but none at the ends: the bytes ab cd 01
// give "abcd 01".
std::string hexGroups(const std::vector<uint8_t>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 2 == 0) out += ' ';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

// The key fingerprint: the identity's public key in groups of four hex digits.
std::string keyFingerprint() {
  return hexGroups(config::config_get_key_pair().second);
}

// The member pointer is a template argument, so each flag gets a plain function that fits Handler.
// The flag is read at the time of the call, so a restart that replaces the runtime takes effect
// without serving the operations again.
template <bool ClientFixture::*Flag>
Answer flag(Call& c) {
  return c.state().runtime.client.*Flag;
}

}  // namespace

// Base64 of the machine id's raw bytes, or an empty text when the system gives no id.
std::string deviceUuid() {
  const auto uid = vumo_common::machine_uid();
  if (!uid) return {};
  return config::base64_encode(std::span(reinterpret_cast<const uint8_t*>(uid->data()), uid->size()));
}

// Registers the handlers. They capture nothing and reach the state through the Call, so they stay
// valid when the state's contents are replaced. Serving an operation a second time replaces its
// earlier handler.
void serveAppFacts(Registry& r) {
  // ---- configuration flags ----
  r.serve(OpId::is_incoming_only, flag<&ClientFixture::incomingOnly>);
  r.serve(OpId::is_outgoing_only, flag<&ClientFixture::outgoingOnly>);
  r.serve(OpId::is_custom_client, flag<&ClientFixture::custom>);
  r.serve(OpId::is_disable_settings, flag<&ClientFixture::disableSettings>);
  r.serve(OpId::is_disable_account, flag<&ClientFixture::disableAccount>);
  r.serve(OpId::is_disable_ab, flag<&ClientFixture::disableAb>);
  r.serve(OpId::is_disable_group_panel, flag<&ClientFixture::disableGroupPanel>);
  r.serve(OpId::is_preset_password, [](Call&) -> Answer { return config::is_permanent_password_preset(); });
  r.serve(OpId::is_support_multi_ui_session, [](Call& c) -> Answer {
    // Compared as numbers, because as text "1.10.0" would sort before "1.2.4". The named version
    // itself already qualifies.
    return vumo_common::version_text_to_number(c[arg::is_support_multi_ui_session::version]) >=
           vumo_common::version_text_to_number(kMultiUiSessionVersion);
  });

  // ---- application facts ----
  r.serve(OpId::main_get_app_name_sync, [](Call&) -> Answer { return appName(); });
  r.serve(OpId::main_get_app_name, [](Call&) -> Answer { return appName(); });
  r.serve(OpId::main_get_version, [](Call&) -> Answer { return std::string(GLIM_CORE_VERSION); });
  r.serve(OpId::main_get_build_date, [](Call&) -> Answer { return std::string(GLIM_CORE_BUILD_DATE); });
  r.serve(OpId::main_get_license, [](Call&) -> Answer {
    return std::string("Glimmerstead is licensed to its users under the terms of its licence agreement.");
  });
  r.serve(OpId::main_get_fingerprint, [](Call&) -> Answer { return keyFingerprint(); });
  r.serve(OpId::main_get_uuid, [](Call&) -> Answer { return deviceUuid(); });
  r.serve(OpId::main_get_error, [](Call&) -> Answer { return std::string(); });
  r.serve(OpId::main_uri_prefix_sync, [](Call&) -> Answer { return lowerCase(appName()) + "://"; });
  r.serve(OpId::version_to_number, [](Call& c) -> Answer {
    return vumo_common::version_text_to_number(c[arg::version_to_number::v]);
  });
  r.serve(OpId::translate, [](Call& c) -> Answer {
    namespace a = arg::translate;
    // The caller's locale counts only while no language is chosen in the options.
    return translateText(c[a::name], languageFor(c[a::locale]));
  });
  r.serve(OpId::main_get_langs, [](Call&) -> Answer { return languagesJson(); });
  r.serve(OpId::main_change_language, [](Call& c) -> Answer {
    // This handler passes the language on but stores nothing itself; translate goes on following
    // the "lang" option and the locale it is given.
    postGlobal(c, "", {{"name", "language"}, {"lang", c[arg::main_change_language::lang]}});
    return Value{};
  });
  r.serve(OpId::main_change_theme, [](Call& c) -> Answer {
    const std::string& word = c[arg::main_change_theme::dark];
    // Checked before posting, so no window is sent a theme word outside these three.
    if (word != "light" && word != "dark" && word != "system")
      return invalidArgument("the theme is light, dark or system, not " + word);
    postGlobal(c, "", {{"name", "theme"}, {"dark", word}});
    return Value{};
  });
  // The core's own entries shadow the process's; the process environment itself is never
  // changed, since other threads read it.
  r.serve(OpId::main_get_env, [](Call& c) -> Answer {
    namespace a = arg::main_get_env;
    auto& env = c.state().runtime.env;
    // An entry set to an empty text still counts as found and hides the process's value.
    if (auto it = env.find(c[a::key]); it != env.end()) return it->second;
    const char* value = std::getenv(c[a::key].c_str());
    // An unset variable answers an empty text, so the caller cannot tell it from one that is set
    // but empty.
    return std::string(value ? value : "");
  });
  r.serve(OpId::main_set_env, [](Call& c) -> Answer {
    namespace a = arg::main_set_env;
    // An equals sign ends the name in an environment entry, so "A=B" cannot be a name. The value
    // is not checked and may contain one.
    if (c[a::key].empty() || c[a::key].find('=') != std::string::npos)
      return invalidArgument("not an environment name: " + c[a::key]);
    // Kept in the runtime state, so the entry lasts until restartPersistentState replaces that
    // state.
    c.state().runtime.env[c[a::key]] = c[a::value];
    return Value{};
  });

  // ---- installation, service and permissions ----
  r.serve(OpId::install_install_path, [](Call&) -> Answer { return "/Applications/" + appName() + ".app"; });
  r.serve(OpId::install_install_options, [](Call&) -> Answer {
    // The values are the texts "1" and "0", not JSON numbers or booleans.
    return jsonText({{"STARTMENUSHORTCUTS", "1"}, {"DESKTOPSHORTCUTS", "1"}, {"PRINTER", "0"}});
  });
  r.serve(OpId::install_install_me, [](Call& c) -> Answer {
    namespace a = arg::install_install_me;
    // Only the request is checked and nothing is installed. No options at all are valid, but the
    // path must not be empty.
    if (!installWordsValid(c[a::options]))
      return invalidArgument("unknown install options: " + c[a::options]);
    if (c[a::path].empty()) return invalidArgument("the install path is empty");
    return Value{};
  });
  r.serve(OpId::install_show_run_without_install, [](Call&) -> Answer { return false; });
  r.serve(OpId::install_run_without_install, [](Call&) -> Answer { return Value{}; });
  r.serve(OpId::main_is_installed, [](Call&) -> Answer { return true; });
  r.serve(OpId::main_is_installed_daemon, [](Call&) -> Answer { return false; });
  r.serve(OpId::main_start_service, [](Call& c) -> Answer {
    // Only records the request; main_is_installed_daemon goes on answering false.
    c.state().runtime.serviceStarted = true;
    return Value{};
  });
  r.serve(OpId::main_check_super_user_permission, [](Call&) -> Answer { return false; });
  // Nothing on this system withholds these from the application.
  for (OpId op : {OpId::main_is_process_trusted, OpId::main_is_can_screen_recording,
                  OpId::main_is_can_input_monitoring})
    r.serve(op, [](Call&) -> Answer { return true; });
  r.serve(OpId::main_hide_dock, [](Call&) -> Answer { return true; });
  r.serve(OpId::main_on_main_window_close, [](Call&) -> Answer { return Value{}; });
}

}  // namespace standin_core
