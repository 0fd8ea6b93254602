// The peers the core remembers: recent peers with their stored records, favourites,
// peers found on the local network, remembered passwords and aliases, the address-book
// and group caches, and presence queries. Lists are answered with global events.

#include <vumo_common/config/local_config.h>
#include <algorithm>
#include <set>

#include "connections.h"
#include "family_util.h"

namespace standin_core {
namespace {

namespace config = vumo_common::config;
using json = nlohmann::json;

// A null `r` gives the same keys with empty values, so a favourite that has no stored record still
// reaches the UI as an entry of the usual shape. The password field is left empty even when a
// record exists, and the hash is filled in just for callers that pass `withHash`.
json recordJson(const std::string& id, const PeerRecord* r, bool withHash) {
  // A missing option reads as empty text. For "force-always-relay" that means anything but a
  // stored "Y", including no entry, counts as off.
  auto option = [&](const char* key) {
    if (r == nullptr) return std::string();
    auto it = r->options.find(key);
    return it == r->options.end() ? std::string() : it->second;
  };
  return {{"id", id},
          {"hash", withHash && r ? r->hash : ""},
          {"password", ""},
          {"username", r ? r->username : ""},
          {"hostname", r ? r->hostname : ""},
          {"platform", r ? r->platform : ""},
          {"alias", option("alias")},
          {"tags", r ? r->tags : std::vector<std::string>{}},
          {"forceAlwaysRelay", trueFalse(option("force-always-relay") == "Y")},
          {"rdpPort", option("rdp-port")},
          {"rdpUsername", option("rdp-username")},
          {"loginName", ""},
          {"device_group_name", ""},
          {"note", option("note")},
          {"same_server", nullptr}};
}

// Starting from a null record gives a discovered peer the full set of keys, so the UI can read it
// like a stored one; the three values the search knows are then filled in.
json discoveredJson(const DiscoveredPeer& d) {
  json j = recordJson(d.id, nullptr, false);
  j["username"] = d.username;
  j["hostname"] = d.hostname;
  j["platform"] = d.platform;
  return j;
}

// The separator goes in front of each ID after the first: {"12", "34"} gives "12,34", and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// The peers travel as JSON text inside the event, so the receiver parses twice. The "ids" member
// is left out when there are none to name, as for favourites and local-network peers.
void postList(Call& c, const char* name, const json& peers, const std::vector<std::string>& ids) {
  json event = {{"name", name}, {"peers", jsonText(peers)}};
  if (!ids.empty()) event["ids"] = joined(ids);
  postGlobal(c, "", event);
}

// Caches are kept as given: the UI writes a hash of its sign-in token into them,
// never the token.
std::optional<std::string> cacheForStore(const std::string& text) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object.
  // Broken JSON and a valid array such as "[]" are therefore refused by the same test. What is
  // kept is the parsed object written out again.
  json cache = json::parse(text, nullptr, false);
  if (!cache.is_object()) return std::nullopt;
  return jsonText(cache);
}

std::string cacheForLoad(const std::string& stored) {
  return stored;
}

// Returns the error to answer with, or nothing when the ID can be used, so that a handler can
// leave before it touches the store.
std::optional<Error> requireId(const std::string& id) {
  if (id.empty()) return invalidArgument("the peer id is empty");
  return std::nullopt;
}

}  // namespace

// Handlers read records through peer(), which may give null, and change them through edit()
// followed by save(). Favourites and the last remote ID live in the local configuration instead,
// which has its own way of being modified.
void servePeers(Registry& r) {
  r.serve(OpId::main_load_recent_peers, [](Call& c) -> Answer {
    json peers = json::array();
    std::vector<std::string> ids;
    // Both lists are filled in the same pass, so "ids" names the peers in the order in which they
    // appear in "peers".
    for (const auto& [id, record] : c.state().own.recent()) {
      peers.push_back(recordJson(id, record, false));
      ids.push_back(id);
    }
    postList(c, "load_recent_peers", peers, ids);
    return Value{};
  });
  r.serve(OpId::main_load_fav_peers, [](Call& c) -> Answer {
    json peers = json::array();
    for (const std::string& id : config::local_config_get().fav)
      peers.push_back(recordJson(id, c.state().own.peer(id), false));
    postList(c, "load_fav_peers", peers, {});
    return Value{};
  });
  r.serve(OpId::main_load_lan_peers, [](Call& c) -> Answer {
    json peers = json::array();
    // This sends what is already remembered without searching; main_discover is the handler that
    // adds to the list.
    for (const DiscoveredPeer& d : c.state().own.discovered()) peers.push_back(discoveredJson(d));
    postList(c, "load_lan_peers", peers, {});
    return Value{};
  });
  // The search finds what the fixture puts on the local network, then the list is sent again.
  r.serve(OpId::main_discover, [](Call& c) -> Answer {
    // This is a reference into the store, so the changes below alter the remembered list itself
    // and save() then writes them.
    auto& discovered = c.state().own.discovered();
    // A copy, because the world fixture's peers are appended to it and the runtime's own list must
    // stay as it was.
    std::vector<DiscoveredPeer> onNetwork = c.state().runtime.client.lanPeers;
    for (const KnownPeer& k : world(c.state()).fixture->peers.lan)
      onNetwork.push_back({k.id, k.username, k.hostname, k.platform});
    for (const DiscoveredPeer& found : onNetwork) {
      // A known ID is replaced where it stands and a new one goes to the end: with A and B
      // remembered and B and C found, the result is A, the fresh B, C. A peer that was not found
      // this time stays in the list. If both sources name one ID, the world fixture's entry is
      // applied later and wins.
      auto it =
          std::find_if(discovered.begin(), discovered.end(), [&](const auto& d) { return d.id == found.id; });
      if (it == discovered.end())
        discovered.push_back(found);
      else
        *it = found;
    }
    c.state().own.save();
    json peers = json::array();
    for (const DiscoveredPeer& d : discovered) peers.push_back(discoveredJson(d));
    postList(c, "load_lan_peers", peers, {});
    return Value{};
  });
  r.serve(OpId::main_get_fav, [](Call&) -> Answer {
    Array favs;
    for (const std::string& id : config::local_config_get().fav) favs.push_back(id);
    return favs;
  });
  r.serve(OpId::main_store_fav, [](Call& c) -> Answer {
    std::vector<std::string> favs;
    // Empty IDs and repeats are dropped while the order of first appearance is kept: "7", "", "9",
    // "7" becomes "7", "9".
    for (const std::string& id : c[arg::main_store_fav::favs])
      if (!id.empty() && std::find(favs.begin(), favs.end(), id) == favs.end()) favs.push_back(id);
    config::modify_local_config([&](config::LocalConfig& local) {
      // Order is part of the comparison, so moving a favourite counts as a change even when the
      // same IDs remain.
      if (local.fav == favs) return false;
      local.fav = favs;
      return true;
    });
    return Value{};
  });
  r.serve(OpId::main_remove_peer, [](Call& c) -> Answer {
    if (c.state().own.removePeer(c[arg::main_remove_peer::id])) c.state().own.save();
    return Value{};
  });
  r.serve(OpId::main_remove_discovered, [](Call& c) -> Answer {
    if (std::erase_if(c.state().own.discovered(),
                      [&](const auto& d) { return d.id == c[arg::main_remove_discovered::id]; }) > 0)
      c.state().own.save();
    return Value{};
  });
  r.serve(OpId::main_peer_exists,
          [](Call& c) -> Answer { return c.state().own.hasPeer(c[arg::main_peer_exists::id]); });
  r.serve(OpId::main_peer_has_password, [](Call& c) -> Answer {
    // An empty hash means that no password is remembered; an unknown peer gets the same answer,
    // false.
    const PeerRecord* peer = c.state().own.peer(c[arg::main_peer_has_password::id]);
    return peer != nullptr && !peer->hash.empty();
  });
  r.serve(OpId::main_forget_password, [](Call& c) -> Answer {
    namespace a = arg::main_forget_password;
    // The lookup through peer() comes first so that edit() and save() run just when there is a
    // hash to clear.
    if (const PeerRecord* peer = c.state().own.peer(c[a::id]); peer != nullptr && !peer->hash.empty()) {
      c.state().own.edit(c[a::id]).hash.clear();
      c.state().own.save();
    }
    return Value{};
  });
  r.serve(OpId::main_set_peer_alias, [](Call& c) -> Answer {
    namespace a = arg::main_set_peer_alias;
    if (auto bad = requireId(c[a::id])) return *bad;
    auto& options = c.state().own.edit(c[a::id]).options;
    // An empty alias removes the option instead of storing empty text, so main_get_peer_sync does
    // not list an alias that was taken away.
    if (c[a::alias].empty())
      options.erase("alias");
    else
      options["alias"] = c[a::alias];
    c.state().own.save();
    return Value{};
  });
  r.serve(OpId::main_get_peer_sync, [](Call& c) -> Answer {
    const PeerRecord* peer = c.state().own.peer(c[arg::main_get_peer_sync::id]);
    // Each forward becomes a three-element array: local port, remote host, remote port. A peer
    // without a record gets an empty array here, empty texts under "info" and an empty object
    // under "options".
    json forwards = json::array();
    if (peer)
      for (const PortForward& f : peer->portForwards)
        forwards.push_back({f.localPort, f.remoteHost, f.remotePort});
    return jsonText({{"info",
                      {{"username", peer ? peer->username : ""},
                       {"hostname", peer ? peer->hostname : ""},
                       {"platform", peer ? peer->platform : ""}}},
                     {"port_forwards", forwards},
                     {"options", peer ? json(peer->options) : json::object()}});
  });
  r.serve(OpId::main_get_last_remote_id,
          [](Call&) -> Answer { return config::local_config_get().remote_id; });
  // An ID typed with "/r" at its end asks for the relay.
  r.serve(OpId::main_handle_relay_id, [](Call& c) -> Answer {
    const std::string& id = c[arg::main_handle_relay_id::id];
    // The length test lets a bare "/r" through unchanged, since cutting it would leave an empty
    // ID. "123/r" is answered with "123".
    if (id.size() > 2 && id.compare(id.size() - 2, 2, "/r") == 0) return id.substr(0, id.size() - 2);
    return id;
  });
  r.serve(OpId::main_wol, [](Call& c) -> Answer {
    if (auto bad = requireId(c[arg::main_wol::id])) return *bad;
    return Value{};
  });
  r.serve(OpId::query_onlines, [](Call& c) -> Answer {
    std::vector<std::string> online, offline;
    const auto& listed = world(c.state()).fixture->peers.online;
    for (const std::string& id : c[arg::query_onlines::ids]) {
      // Either source is enough to make a peer online. Asked for a, b and c with b online, the
      // event carries "b" and "a,c"; both members are sent even when one is empty.
      const bool on = c.state().runtime.client.onlinePeers.count(id) ||
                      std::find(listed.begin(), listed.end(), id) != listed.end();
      (on ? online : offline).push_back(id);
    }
    postGlobal(
        c, "",
        {{"name", "callback_query_onlines"}, {"onlines", joined(online)}, {"offlines", joined(offline)}});
    return Value{};
  });
  r.serve(OpId::peer_get_sessions_count, [](Call& c) -> Answer {
    namespace a = arg::peer_get_sessions_count;
    const int64_t kind = c[a::connType];
    // A kind outside 0 to 5 is an error, so the caller can tell a wrong argument from a count of
    // zero.
    if (kind < 0 || kind > 5) return invalidArgument("unknown connection kind " + std::to_string(kind));
    int64_t count = 0;
    // The condition adds 1 or 0, so each session of this peer and kind counts by itself.
    for (const auto& [sid, session] : c.state().sessions)
      count += session.peerId == c[a::id] && connTypeOf(c.state(), sid) == kind;
    return count;
  });

  // ---- address-book and group caches ----
  r.serve(OpId::main_load_ab, [](Call& c) -> Answer { return cacheForLoad(c.state().own.abCache()); });
  r.serve(OpId::main_load_group, [](Call& c) -> Answer { return cacheForLoad(c.state().own.groupCache()); });
  // Builds the handler for either cache from the store's accessor and the argument that holds the
  // text. Both are captured by value because the handler is still called after servePeers() has
  // returned.
  auto save = [](std::string& (OwnStore::*cache)(), auto json) {
    return [cache, json](Call& c) -> Answer {
      // The check comes before the assignment, so refused text leaves the earlier cache in place.
      auto stored = cacheForStore(c[json]);
      if (!stored) return invalidArgument("the cache is not a JSON object");
      (c.state().own.*cache)() = *stored;
      c.state().own.save();
      return Value{};
    };
  };
  r.serve(OpId::main_save_ab, save(&OwnStore::abCache, arg::main_save_ab::json));
  r.serve(OpId::main_save_group, save(&OwnStore::groupCache, arg::main_save_group::json));
  auto clear = [](std::string& (OwnStore::*cache)()) {
    return [cache](Call& c) -> Answer {
      (c.state().own.*cache)().clear();
      c.state().own.save();
      return Value{};
    };
  };
  r.serve(OpId::main_clear_ab, clear(&OwnStore::abCache));
  r.serve(OpId::main_clear_group, clear(&OwnStore::groupCache));

  // ---- the address book fed from recent sessions ----
  r.serve(OpId::main_get_new_stored_peers, [](Call& c) -> Answer {
    // The store is saved right after the take, before the answer is built. No new peers are
    // answered with an empty string, not with "[]".
    const std::vector<std::string> ids = c.state().own.takeNewStoredPeers();
    c.state().own.save();
    return ids.empty() ? std::string() : jsonText(ids);
  });
  r.serve(OpId::main_load_recent_peers_for_ab, [](Call& c) -> Answer {
    const json filter = json::parse(c[arg::main_load_recent_peers_for_ab::filter], nullptr, false);
    if (!filter.is_array()) return invalidArgument("the filter is not a JSON array of IDs");
    // An empty filter "[]" leaves this set empty, which below means every recent peer and not
    // none.
    std::set<std::string> wanted;
    for (const json& id : filter)
      if (id.is_string()) wanted.insert(id.get<std::string>());
    json peers = json::array();
    // Here the record's hash is included, unlike in the peer lists sent as events.
    for (const auto& [id, record] : c.state().own.recent())
      if (wanted.empty() || wanted.count(id)) peers.push_back(recordJson(id, record, true));
    return peers.empty() ? std::string() : jsonText(peers);
  });
}

}  // namespace standin_core
