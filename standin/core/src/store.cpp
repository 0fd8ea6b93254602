/*
 * Holds peers, caches and settings in memory and mirrors them to one JSON file in the
 * configuration folder. Each method that touches the data calls load() first, which reads the file
 * at most once, so callers need no opening step. Several accessors return references into the
 * store; a change made through them reaches the disk only with a later save(), which rewrites the
 * whole file. Missing or mistyped fields fall back to defaults one at a time, so one bad field
 * does not lose the rest. The store takes no lock of its own.
 */
#include "store.h"

#include <vumo_common/config/files.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/password_security.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace standin_core {
namespace {

using json = nlohmann::json;
namespace config = vumo_common::config;

// An empty path means there is no configuration folder; load(), save() and exists() each check for
// it.
std::filesystem::path storePath() {
  const auto dir = config::config_path();
  return dir.empty() ? dir : dir / "standin_core.json";
}

template <typename T>
T member(const json& j, const char* key, T fallback) {
  // find() on a value that is not an object returns end(), so a peer stored as a plain number
  // yields fallbacks for every field.
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

}  // namespace

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void OwnStore::load() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is tried once and the members then keep
  // their defaults.
  loaded_ = true;
  const auto path = storePath();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return;
  auto text = config::read_text_file(path);
  // With exceptions turned off, bad JSON gives a discarded value. That, a failed read and a
  // non-object root all end in the branch below.
  const json j = text ? json::parse(*text, nullptr, false) : json();
  if (!j.is_object()) {
    std::fprintf(stderr, "standin core: ignoring unreadable %s\n", path.c_str());
    return;
  }
  // Kept in a variable because items() only refers to its container, which must live through the
  // loop.
  const json peers = member(j, "peers", json::object());
  for (const auto& [id, p] : peers.items()) {
    PeerRecord r;
    r.username = member<std::string>(p, "username", "");
    r.hostname = member<std::string>(p, "hostname", "");
    r.platform = member<std::string>(p, "platform", "");
    const config::OpenedV00 hash = config::decrypt_text_v00(member<std::string>(p, "hash", ""));
    // A hash that did not decrypt is left empty, so sealed text is never taken for the hash
    // itself.
    if (hash.decrypted) r.hash = hash.text;
    r.tags = member<std::vector<std::string>>(p, "tags", {});
    r.options = member<std::map<std::string, std::string>>(p, "options", {});
    r.uiOptions = member<std::map<std::string, std::string>>(p, "ui_options", {});
    for (const json& f : member(p, "port_forwards", json::array())) {
      // A forward is a triple of local port, host and remote port, such as [8080, "db", 5432].
      // Entries of another shape are skipped without losing the peer.
      if (f.is_array() && f.size() == 3 && f[0].is_number_integer() && f[1].is_string() &&
          f[2].is_number_integer())
        r.portForwards.push_back({f[0].get<int32_t>(), f[1].get<std::string>(), f[2].get<int32_t>()});
    }
    r.accessTime = member<int64_t>(p, "access_time", 0);
    peers_[id] = std::move(r);
  }
  newStoredPeers_ = member<std::vector<std::string>>(j, "new_stored_peers", {});
  for (const json& d : member(j, "discovered", json::array())) {
    discovered_.push_back({member<std::string>(d, "id", ""), member<std::string>(d, "username", ""),
                           member<std::string>(d, "hostname", ""), member<std::string>(d, "platform", "")});
  }
  userDefaults_ = member<std::map<std::string, std::string>>(j, "user_defaults", {});
  abCache_ = member<std::string>(j, "ab_cache", "");
  groupCache_ = member<std::string>(j, "group_cache", "");
  shareRdp_ = member<bool>(j, "share_rdp", false);
  waylandToken_ = member<std::string>(j, "wayland_restore_token", "");
}

bool OwnStore::exists() {
  std::error_code ec;
  const auto path = storePath();
  return !path.empty() && std::filesystem::exists(path, ec);
}

void OwnStore::save() {
  // Saving before anything was read would otherwise replace the stored file with empty members.
  load();
  json peers = json::object();
  for (const auto& [id, r] : peers_) {
    json forwards = json::array();
    // Three braced values become a JSON array, the shape load() checks for.
    for (const PortForward& f : r.portForwards) forwards.push_back({f.localPort, f.remoteHost, f.remotePort});
    // The hash is encrypted on its way out. If encryption gives no result, an empty string is
    // written instead of the plain hash.
    peers[id] = {{"username", r.username},
                 {"hostname", r.hostname},
                 {"platform", r.platform},
                 {"hash", r.hash.empty() ? "" : config::encrypt_text_v00(r.hash, 1024).value_or("")},
                 {"tags", r.tags},
                 {"options", r.options},
                 {"ui_options", r.uiOptions},
                 {"port_forwards", forwards},
                 {"access_time", r.accessTime}};
  }
  json discovered = json::array();
  for (const DiscoveredPeer& d : discovered_)
    discovered.push_back(
        {{"id", d.id}, {"username", d.username}, {"hostname", d.hostname}, {"platform", d.platform}});
  const json j = {{"peers", peers},           {"new_stored_peers", newStoredPeers_},
                  {"discovered", discovered}, {"user_defaults", userDefaults_},
                  {"ab_cache", abCache_},     {"group_cache", groupCache_},
                  {"share_rdp", shareRdp_},   {"wayland_restore_token", waylandToken_}};
  const auto path = storePath();
  if (path.empty()) return;
  // The replace handler substitutes invalid UTF-8; the default one would throw on a peer name with
  // broken bytes.
  if (auto stored = config::write_text_file(j.dump(1, ' ', false, json::error_handler_t::replace), path);
      !stored)
    std::fprintf(stderr, "standin core: cannot store %s: %s\n", path.c_str(),
                 stored.error().message().c_str());
}

void rememberConnection(OwnStore& store, const std::string& id, const std::string& username,
                        const std::string& hostname, const std::string& platform) {
  // touch() sets the access time and, for an unknown id, adds it to the newly stored list; the
  // save below writes both along with the names.
  PeerRecord& peer = store.touch(id);
  peer.username = username;
  peer.hostname = hostname;
  peer.platform = platform;
  store.save();
  config::modify_local_config([&](config::LocalConfig& local) {
    // Returns false when the id is already the last one, to report that nothing changed.
    if (local.remote_id == id) return false;
    local.remote_id = id;
    return true;
  });
}

bool OwnStore::hasPeer(const std::string& id) {
  load();
  return peers_.count(id) != 0;
}

PeerRecord& OwnStore::touch(const std::string& id) {
  load();
  // try_emplace leaves an existing record as it is. The search avoids a second entry when the id
  // is still listed from an earlier time.
  auto [it, made] = peers_.try_emplace(id);
  if (made && std::find(newStoredPeers_.begin(), newStoredPeers_.end(), id) == newStoredPeers_.end())
    newStoredPeers_.push_back(id);
  // The time grows on each use even if the clock stands still or is set back: with 1000 stored and
  // a clock at 990, it becomes 1001.
  it->second.accessTime = std::max(nowMs(), it->second.accessTime + 1);
  return it->second;
}

PeerRecord& OwnStore::edit(const std::string& id) {
  load();
  PeerRecord& r = peers_[id];
  r.accessTime = std::max(nowMs(), r.accessTime + 1);
  return r;
}

// The pointer stays valid while other peers are added, as map nodes do not move, but not after
// this peer is removed.
const PeerRecord* OwnStore::peer(const std::string& id) {
  load();
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : &it->second;
}

bool OwnStore::removePeer(const std::string& id) {
  load();
  // Also drops the id from the newly stored list, so that takeNewStoredPeers() does not name a
  // peer without a record.
  std::erase(newStoredPeers_, id);
  return peers_.erase(id) != 0;
}

std::vector<std::pair<std::string, const PeerRecord*>> OwnStore::recent() {
  load();
  std::vector<std::pair<std::string, const PeerRecord*>> out;
  for (const auto& [id, r] : peers_) out.emplace_back(id, &r);
  // The map yields ids in order and the sort is stable, so peers with equal times stay ordered by
  // id. The pointers refer to the live records.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second->accessTime > b.second->accessTime; });
  return out;
}

std::vector<std::string> OwnStore::takeNewStoredPeers() {
  // Handing the list out empties it in memory; the file keeps the old list until the next save().
  load();
  return std::exchange(newStoredPeers_, {});
}

std::vector<DiscoveredPeer>& OwnStore::discovered() {
  load();
  return discovered_;
}
std::map<std::string, std::string>& OwnStore::userDefaults() {
  load();
  return userDefaults_;
}
std::string& OwnStore::abCache() {
  load();
  return abCache_;
}
std::string& OwnStore::groupCache() {
  load();
  return groupCache_;
}
bool& OwnStore::shareRdp() {
  load();
  return shareRdp_;
}
std::string& OwnStore::waylandToken() {
  load();
  return waylandToken_;
}

}  // namespace standin_core
