// The option stores: main options and local options in the configuration files the
// service reads, UI options in the local file, peer options and user defaults in the
// stand-in's own file; the fixed and built-in settings of the custom client; and the
// common queries and commands by key.
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/password_security.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>

#include "connections.h"
#include "family_util.h"
#include "update_feed.h"

namespace standin_core {
namespace {

namespace config = vumo_common::config;
using json = nlohmann::json;

// The core's own values of the display defaults whose pages show a choice.
std::string displayDefault(const std::string& key) {
  static const std::map<std::string, std::string> defaults = {
      {"view_style", "original"},
      {"scroll_style", "scrollauto"},
      {"image_quality", "balanced"},
      {"codec-preference", "auto"},
      {"custom_image_quality", "50"},
      {"custom-fps", "30"},
      {"edge-scroll-edge-thickness", "100"},
      {"trackpad-speed", "100"},
  };
  // A key outside the table gives an empty text, which callers cannot tell from a default that is
  // empty.
  auto it = defaults.find(key);
  return it == defaults.end() ? std::string() : it->second;
}

// Three layers are asked in order: a forced value, the user's stored value, then the default. The
// first that has the key wins, even when its text is empty.
std::string uiOption(const std::string& key) {
  if (auto forced = config::override_local_settings().get(key)) return *forced;
  const config::LocalConfig local = config::local_config_get();
  if (auto it = local.ui_options.find(key); it != local.ui_options.end()) return it->second;
  return config::default_local_settings().get(key).value_or(std::string());
}

// Stores only what differs from the default. With a default of "Y" and a stored "N", setting "Y"
// erases the entry, and uiOption then finds "Y" in the defaults. A forced key is erased as well,
// since uiOption would never reach its stored value.
void setUiOption(const std::string& key, const std::string& value) {
  const bool storable =
      !config::override_local_settings().contains(key) && !config::default_local_settings().holds(key, value);
  // The callback returns true only when it changed the map: erase must have removed something, and
  // writing the value already present counts as no change.
  config::modify_local_config([&](config::LocalConfig& c) {
    if (!storable || value.empty()) return c.ui_options.erase(key) != 0;
    if (auto it = c.ui_options.find(key); it != c.ui_options.end() && it->second == value) return false;
    c.ui_options[key] = value;
    return true;
  });
}

// Works like uiOption with one more layer at the end: when neither the forced, stored nor default
// settings have the key, displayDefault supplies the core's own value, such as "30" for
// custom-fps.
std::string userDefault(State& s, const std::string& key) {
  if (auto forced = config::override_display_settings().get(key)) return *forced;
  auto& stored = s.own.userDefaults();
  if (auto it = stored.find(key); it != stored.end()) return it->second;
  if (auto fallback = config::default_display_settings().get(key)) return *fallback;
  return displayDefault(key);
}

// Reading an unknown peer gives an empty text and does not go through edit, so a query leaves the
// peer records alone. An unknown peer, an unset option and an empty one all look the same to the
// caller.
std::string peerOption(State& s, const std::string& id, const std::string& key, bool ui) {
  const PeerRecord* peer = s.own.peer(id);
  if (peer == nullptr) return {};
  const auto& options = ui ? peer->uiOptions : peer->options;
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

// An empty value removes the option, which peerOption reads back as an empty text. The ui flag
// must match the one used for reading, because the two maps are separate and may hold the same key
// with different values.
void setPeerOption(State& s, const std::string& id, const std::string& key, const std::string& value,
                   bool ui) {
  PeerRecord& peer = s.own.edit(id);
  auto& options = ui ? peer.uiOptions : peer.options;
  if (value.empty())
    options.erase(key);
  else
    options[key] = value;
  s.own.save();
}

// Looks at the key alone: a key forced in one of the three stores counts as fixed for the others
// too.
bool isFixed(const std::string& key) {
  return config::override_settings().contains(key) || config::override_local_settings().contains(key) ||
         config::override_display_settings().contains(key);
}

bool startsWith(const std::string& text, std::string_view prefix) {
  // Searching backwards from position 0 can match only at the start, so a long text is not
  // scanned.
  return text.rfind(prefix, 0) == 0;
}

// An address the update dialog may hand to the downloader.
bool isDownloadAddress(const std::string& url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (startsWith(url, scheme) && url.size() > scheme.size() && url[scheme.size()] != '/') return true;
  return false;
}

std::string commonQuery(State& s, const std::string& key) {
  if (key == "permanent-password-set") return trueFalse(config::has_permanent_password());
  if (key == "local-permanent-password-set")
    return trueFalse(!config::config_get_permanent_password_storage_and_salt().first.empty());
  if (key == "is-printer-installed" || key == "is-support-printer-driver") return "false";
  // This query changes state: the counter is raised before it is read, so each call hands out a
  // new id.
  if (key == "transfer-job-id") return std::to_string(++s.runtime.lastTransferJobId);
  if (startsWith(key, "verified-download-url-")) {
    const std::string url = key.substr(std::string_view("verified-download-url-").size());
    // With a feed named, only its releases are verified.
    if (const auto feed = updateFeed(); feed && !onFeed(*feed, url))
      return "error:Not a release of the update feed: " + url;
    // The shape of the address is checked with or without a feed; without one it is the only
    // check.
    return isDownloadAddress(url) ? url : "error:Not a download address: " + url;
  }
  if (startsWith(key, "download-data-"))
    return s.runtime.downloads->data(key.substr(std::string_view("download-data-").size()));
  // No control-permission rule decides here; the asking page falls back to the options.
  return {};
}

// Gives the error to return, or nothing when the key can be used. The setters below call it before
// they touch a store; the getters pass an empty key on.
std::optional<Error> requireKey(const std::string& key) {
  if (key.empty()) return invalidArgument("the option key is empty");
  return std::nullopt;
}

}  // namespace

std::string userDefaultOption(State& state, const std::string& key) {
  return userDefault(state, key);
}

void serveOptionStores(Registry& r) {
  // ---- main options ----
  r.serve(OpId::main_get_option,
          [](Call& c) -> Answer { return config::config_get_option(c[arg::main_get_option::key]); });
  r.serve(OpId::main_get_option_sync,
          [](Call& c) -> Answer { return config::config_get_option(c[arg::main_get_option_sync::key]); });
  r.serve(OpId::main_set_option, [](Call& c) -> Answer {
    namespace a = arg::main_set_option;
    if (auto bad = requireKey(c[a::key])) return *bad;
    config::config_set_option(c[a::key], c[a::value]);
    return Value{};
  });
  r.serve(OpId::main_get_options, [](Call&) -> Answer {
    json all = json::object();
    for (const auto& [key, value] : config::config_get_options()) all[key] = value;
    return jsonText(all);
  });

  // ---- local and UI options ----
  r.serve(OpId::main_get_local_option, [](Call& c) -> Answer {
    return config::local_config_get_option(c[arg::main_get_local_option::key]);
  });
  r.serve(OpId::main_set_local_option, [](Call& c) -> Answer {
    namespace a = arg::main_set_local_option;
    if (auto bad = requireKey(c[a::key])) return *bad;
    config::local_config_set_option(c[a::key], c[a::value]);
    return Value{};
  });
  r.serve(OpId::get_local_ui_option,
          [](Call& c) -> Answer { return uiOption(c[arg::get_local_ui_option::k]); });
  r.serve(OpId::set_local_ui_option, [](Call& c) -> Answer {
    namespace a = arg::set_local_ui_option;
    if (auto bad = requireKey(c[a::k])) return *bad;
    setUiOption(c[a::k], c[a::v]);
    return Value{};
  });

  // ---- peer options ----
  // The UI options of a peer name their key and value k and v.
  auto getPeer = [](bool ui, auto id, auto key) {
    return [ui, id, key](Call& c) -> Answer { return peerOption(c.state(), c[id], c[key], ui); };
  };
  {
    namespace get = arg::main_get_peer_option;
    namespace getSync = arg::main_get_peer_option_sync;
    namespace getUi = arg::main_get_peer_ui_option_sync;
    r.serve(OpId::main_get_peer_option, getPeer(false, get::id, get::key));
    r.serve(OpId::main_get_peer_option_sync, getPeer(false, getSync::id, getSync::key));
    r.serve(OpId::main_get_peer_ui_option_sync, getPeer(true, getUi::id, getUi::k));
  }
  // Here done is the reply on success, which lets main_set_peer_option_sync answer true while the
  // other two give an empty value. Both id and key are checked before setPeerOption, so a refused
  // call neither edits nor saves a record.
  auto setPeer = [](bool ui, Value done, auto id, auto key, auto value) {
    return [ui, done, id, key, value](Call& c) -> Answer {
      if (c[id].empty()) return invalidArgument("the peer id is empty");
      if (auto bad = requireKey(c[key])) return *bad;
      setPeerOption(c.state(), c[id], c[key], c[value], ui);
      return done;
    };
  };
  {
    namespace set = arg::main_set_peer_option;
    namespace setSync = arg::main_set_peer_option_sync;
    namespace setUi = arg::main_set_peer_ui_option_sync;
    r.serve(OpId::main_set_peer_option, setPeer(false, Value{}, set::id, set::key, set::value));
    r.serve(OpId::main_set_peer_option_sync,
            setPeer(false, Value{true}, setSync::id, setSync::key, setSync::value));
    r.serve(OpId::main_set_peer_ui_option_sync, setPeer(true, Value{}, setUi::id, setUi::k, setUi::v));
  }

  // ---- user defaults, built-in and fixed settings ----
  r.serve(OpId::main_get_user_default_option, [](Call& c) -> Answer {
    return userDefault(c.state(), c[arg::main_get_user_default_option::key]);
  });
  r.serve(OpId::main_set_user_default_option, [](Call& c) -> Answer {
    namespace a = arg::main_set_user_default_option;
    if (auto bad = requireKey(c[a::key])) return *bad;
    // Must stay a reference: the changes below have to reach the map that save writes out.
    auto& stored = c.state().own.userDefaults();
    // The same rule as in setUiOption: a forced key, an empty value or one equal to the default is
    // erased instead of stored, so userDefault falls through to the layer that supplies it.
    const bool storable = !config::override_display_settings().contains(c[a::key]) && !c[a::value].empty() &&
                          !config::default_display_settings().holds(c[a::key], c[a::value]);
    if (storable)
      stored[c[a::key]] = c[a::value];
    else
      stored.erase(c[a::key]);
    c.state().own.save();
    return Value{};
  });
  r.serve(OpId::main_get_buildin_option, [](Call& c) -> Answer {
    const std::string& key = c[arg::main_get_buildin_option::key];
    const auto& fixed = world(c.state()).fixture->builtins;
    // The fixture's value wins over the built-in setting of the same name, even when it is empty.
    if (auto it = fixed.find(key); it != fixed.end()) return it->second;
    return config::builtin_settings().get(key).value_or(std::string());
  });
  r.serve(OpId::main_is_option_fixed, [](Call& c) -> Answer {
    const std::string& key = c[arg::main_is_option_fixed::key];
    // A key can also be fixed by the simulated world alone, without any override setting.
    return isFixed(key) || world(c.state()).fixedOptions.contains(key);
  });

  // ---- common queries and commands ----
  r.serve(OpId::main_get_common,
          [](Call& c) -> Answer { return commonQuery(c.state(), c[arg::main_get_common::key]); });
  r.serve(OpId::main_get_common_sync,
          [](Call& c) -> Answer { return commonQuery(c.state(), c[arg::main_get_common_sync::key]); });
  r.serve(OpId::main_set_common, [](Call& c) -> Answer {
    namespace a = arg::main_set_common;
    // The key names a command and the value is its argument. Outcomes that are reported travel as
    // global events, not in the reply, which is empty even for a failed or unknown command.
    const std::string& key = c[a::key];
    const std::string& value = c[a::value];
    Runtime& rt = c.state().runtime;
    if (key == "download-new-version") {
      if (!isDownloadAddress(value))
        postGlobal(c, "", {{"name", "download-new-version"}, {"error", "Not a download address: " + value}});
      else {
        const auto feed = updateFeed();
        // The feed's CA file goes only with downloads from that feed; another address gets an
        // empty text in its place.
        const std::string ca = feed && onFeed(*feed, value) ? feed->caFile : std::string();
        postGlobal(c, "", {{"name", "download-new-version"}, {"id", rt.downloads->start(value, ca)}});
      }
    } else if (key == "cancel-downloader") {
      rt.downloads->cancel(value);
    } else if (key == "remove-downloader") {
      rt.downloads->remove(value);
    } else if (key == "update-me") {
      // The feed's package goes to the installer; nothing is told unless that fails.
      const auto feed = updateFeed();
      // The package is looked up only for an address on the feed, so one downloaded from elsewhere
      // is never handed to the installer.
      const auto package = feed && onFeed(*feed, value) ? rt.downloads->packageOf(value) : std::nullopt;
      // This test has to come first: the branches below dereference feed, and the last one
      // package, which are known to be set only because the earlier branches were not taken.
      if (!feed || feed->openTool.empty())
        postGlobal(
            c, "",
            {{"name", "update-me"}, {"error", "Installing an update is not possible on this computer"}});
      else if (!package)
        postGlobal(c, "", {{"name", "update-me"}, {"error", "No package was downloaded from " + value}});
      else if (!openPackage(*feed, *package))
        postGlobal(c, "", {{"name", "update-me"}, {"error", "The installer did not open " + *package}});
    } else if (key == "install-printer") {
      postGlobal(c, "",
                 {{"name", "install-printer-res"},
                  {"success", false},
                  {"msg", "No printer driver can be installed on this computer"}});
    }
    return Value{};
  });
  r.serve(OpId::option_synced, [](Call&) -> Answer { return true; });
  r.serve(OpId::main_max_encrypt_len,
          [](Call&) -> Answer { return static_cast<int64_t>(config::kSecretTextLimit); });
}

}  // namespace standin_core
