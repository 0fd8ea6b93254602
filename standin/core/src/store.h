// What the stand-in keeps in a file of its own, next to the configuration files
// (peers, user defaults, caches and a few platform settings), and the peer store
// other families use when a session meets a peer. Read on first use, written
// atomically after every change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace standin_core {

struct PortForward {
  int32_t localPort = 0;
  std::string remoteHost;
  int32_t remotePort = 0;
};

struct PeerRecord {
  std::string username;
  std::string hostname;
  std::string platform;
  std::string hash;  // remembered password hash: plain here, sealed in the file
  std::vector<std::string> tags;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> uiOptions;
  std::vector<PortForward> portForwards;
  int64_t accessTime = 0;  // milliseconds; orders the recent list
};

struct DiscoveredPeer {
  std::string id;
  std::string username;
  std::string hostname;
  std::string platform;
};

class OwnStore {
 public:
  // ---- peers ----
  bool hasPeer(const std::string& id);
  // The stored record of a peer this computer connected to: made (and counted as newly
  // stored) when missing, and marked as the most recent.
  PeerRecord& touch(const std::string& id);
  // The stored record for a change of its options: made when missing, marked recent,
  // not counted as newly stored.
  PeerRecord& edit(const std::string& id);
  const PeerRecord* peer(const std::string& id);
  bool removePeer(const std::string& id);
  // Stored peers, most recently used first.
  std::vector<std::pair<std::string, const PeerRecord*>> recent();
  std::vector<std::string> takeNewStoredPeers();

  std::vector<DiscoveredPeer>& discovered();
  std::map<std::string, std::string>& userDefaults();
  std::string& abCache();
  std::string& groupCache();
  bool& shareRdp();
  std::string& waylandToken();

  // Writes the file; a failure keeps the change in memory.
  void save();
  // Whether the file was ever written.
  static bool exists();

 private:
  void load();
  bool loaded_ = false;
  std::map<std::string, PeerRecord> peers_;
  std::vector<std::string> newStoredPeers_;
  std::vector<DiscoveredPeer> discovered_;
  std::map<std::string, std::string> userDefaults_;
  std::string abCache_;
  std::string groupCache_;
  bool shareRdp_ = false;
  std::string waylandToken_;
};

int64_t nowMs();

// A connection to a peer was made: its stored record (with what the peer told about itself)
// becomes the most recent and the newly stored one, and it is the last remote ID.
void rememberConnection(OwnStore& store, const std::string& id, const std::string& username,
                        const std::string& hostname, const std::string& platform);

}  // namespace standin_core
