// What the option, identity, application, platform, peer and network families
// keep only while the process lives, and the client fixture they answer from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "http_client.h"
#include "store.h"

namespace standin_core {

struct State;

// How this installation is configured, from the fixture file named by
// GLIMMERSTEAD_STANDIN_FIXTURE (its member "client"); absent: a standard client.
struct ClientFixture {
  bool custom = false;
  bool incomingOnly = false;
  bool outgoingOnly = false;
  bool disableSettings = false;
  bool disableAccount = false;
  bool disableAb = false;
  bool disableGroupPanel = false;
  std::vector<DiscoveredPeer> lanPeers;  // what a search of the local network finds
  std::set<std::string> onlinePeers;     // what the presence query reports online
};

struct AccountAuth {
  std::string op;
  std::string stateMsg;
  std::string failedMsg;
  // Against the API server: the start request's address, then the query's
  // while the browser has not signed in; the sign-in address once known.
  std::string startUrl;
  std::string code;
  std::string url;
};

struct Runtime {
  ClientFixture client;
  std::map<std::string, std::string> env;  // entries set through the core; the process's own stay untouched
  std::string asyncStatus;                 // " " running, "" success, else the error text
  std::string pending2faSecret;            // base32, until verified
  std::optional<AccountAuth> accountAuth;
  int32_t lastTextureKey = 0;
  int64_t lastTransferJobId = 0;
  bool serviceStarted = false;
  double controlInputMs = 0;      // latest mouse input of a controlling peer
  double checkedMouseMs = 0;      // as taken by the last check
  std::string inputSource;        // empty until first read
  std::string keyboardShortcuts;  // as last reloaded
  bool systemKeysStopped = true;
  std::unique_ptr<HttpRequests> http = std::make_unique<HttpRequests>();
  std::unique_ptr<Downloads> downloads = std::make_unique<Downloads>();
};

// Forgets every loaded record of the configuration store and of the stand-in's own
// file (read again from the current HOME on next use) and reads the fixture again.
void restartPersistentState(State& state, bool firstStart);
// Puts the fixture's recent peers, favourites and discovered peers into the stores, as
// after a day of work. Started with GLIMMERSTEAD_STANDIN_SEED_PEERS=1, a core whose store
// was never written does this with the fixture in use.
void seedPeers(State& state, const FixturePeers& peers);

}  // namespace standin_core
