// The client fixture and the restart of everything that is read from files.
#include <vumo_common/config/files.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/store.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "state.h"

namespace standin_core {
namespace {

using json = nlohmann::json;
namespace config = vumo_common::config;

// Members that are not texts are skipped, and anything but an object gives no entries, so a partly
// filled fixture still loads.
config::SettingsEntries textEntries(const json& object) {
  config::SettingsEntries out;
  if (!object.is_object()) return out;
  for (const auto& [key, value] : object.items())
    if (value.is_string()) out.emplace_back(key, value.get<std::string>());
  return out;
}

DiscoveredPeer peerOf(const json& j) {
  // A missing member, or an item that is no object, gives empty texts. A member that is present
  // must be a text, since value() throws on another type.
  auto text = [&](const char* key) { return j.is_object() ? j.value(key, std::string()) : std::string(); };
  return {text("id"), text("username"), text("hostname"), text("platform")};
}

// The member "client" of the fixture, or null.
json readClient() {
  const char* path = std::getenv("GLIMMERSTEAD_STANDIN_FIXTURE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed JSON gives a discarded value, which the is_object check
  // below turns away. The stream check catches a file that did not open.
  const json fixture = json::parse(text.str(), nullptr, false);
  if (!in || !fixture.is_object()) {
    std::fprintf(stderr, "standin core: cannot read the fixture %s\n", path);
    return nullptr;
  }
  return fixture.value("client", json());
}

bool seedAsked() {
  const char* seed = std::getenv("GLIMMERSTEAD_STANDIN_SEED_PEERS");
  return seed != nullptr && std::string(seed) == "1";
}

}  // namespace

void seedPeers(State& state, const FixturePeers& peers) {
  OwnStore& store = state.own;
  // Most recent first, a few minutes apart.
  const int64_t now = nowMs();
  int64_t minutesAgo = 0;
  for (const KnownPeer& k : peers.recent) {
    PeerRecord& r = store.edit(k.id);
    r.username = k.username;
    r.hostname = k.hostname;
    r.platform = k.platform;
    r.tags = k.tags;
    r.hash = k.hash;
    if (!k.alias.empty()) r.options["alias"] = k.alias;
    // The step adds up, so the peers are dated 17, 34, 51 minutes back and so on, which keeps the
    // fixture's order as most recent first.
    r.accessTime = now - (minutesAgo += 17) * 60'000;
  }
  for (const KnownPeer& k : peers.lan) {
    // Dropping the old entry first keeps one entry per id when the same peers are seeded again;
    // the new one goes to the end with the fixture's values.
    std::erase_if(store.discovered(), [&](const DiscoveredPeer& d) { return d.id == k.id; });
    store.discovered().push_back({k.id, k.username, k.hostname, k.platform});
  }
  store.save();
  config::modify_local_config([&](config::LocalConfig& local) {
    // An empty list in the fixture leaves the user's favorites alone, and an equal one reports no
    // change.
    if (peers.favorites.empty() || local.fav == peers.favorites) return false;
    local.fav = peers.favorites;
    return true;
  });
}

void restartPersistentState(State& state, bool firstStart) {
  // A restart reads the files again, as a new process would.
  if (!firstStart) config::install_store(std::make_shared<config::Store>());
  state.own = OwnStore{};
  state.runtime = Runtime{};
  // Peers are seeded only while no store exists yet, so records kept from an earlier run are not
  // overwritten. A failure is reported and the start goes on without them.
  if (seedAsked() && !OwnStore::exists()) {
    try {
      seedPeers(state, defaultFixture().peers);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "standin core: no peers to start with: %s\n", e.what());
    }
  }
  const json client = readClient();
  // The fixture is applied after the runtime was replaced above, since the flags live in it and
  // would be lost the other way round.
  if (!client.is_object()) return;
  ClientFixture& f = state.runtime.client;
  // The mere presence of the "client" object makes this a custom client, even when it is empty.
  f.custom = true;
  // The two flags exclude each other; any other text, or none, leaves both false.
  f.incomingOnly = client.value("conn-type", "") == "incoming";
  f.outgoingOnly = client.value("conn-type", "") == "outgoing";
  f.disableSettings = client.value("disable-settings", false);
  f.disableAccount = client.value("disable-account", false);
  f.disableAb = client.value("disable-ab", false);
  f.disableGroupPanel = client.value("disable-group-panel", false);
  for (const json& p : client.value("lan-peers", json::array())) f.lanPeers.push_back(peerOf(p));
  for (const json& id : client.value("online-peers", json::array()))
    if (id.is_string()) f.onlinePeers.insert(id.get<std::string>());
  // This sets the name in the configuration only; appName() takes its own from the environment.
  if (auto name = client.find("app-name"); name != client.end() && name->is_string())
    config::set_app_name(name->get<std::string>());
  config::seed_custom_settings(textEntries(client.value("default-settings", json::object())),
                               textEntries(client.value("override-settings", json::object())));
  config::SettingsEntries preset;
  // Only members present as texts are passed on, so a password without a salt arrives as a single
  // entry.
  for (const char* key : {"password", "salt"})
    if (client.contains(key) && client[key].is_string())
      preset.emplace_back(key, client[key].get<std::string>());
  config::seed_preset_settings(preset);
}

}  // namespace standin_core
