// Everything the core keeps between calls. Guarded by the core's mutex.
//
// The parts that must outlive the process (options, identity, peers) are added here as plain
// members and saved by their own store, so that a test can restart the core on the same files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime.h"
#include "store.h"
#include "world.h"

namespace standin_core {

// What the windows told the core while they started.
struct Startup {
  bool ipcUrlServerStarted = false;
  bool cmInitialized = false;
  bool initialized = false;  // main_init was called
  std::string deviceId;
  std::string deviceName;
  std::string homeDir;
  std::string appDir;
  std::string customClientConfig;
};

struct GlobalStream {
  int64_t port;
  std::string appType;  // "main", "cm", "remote,3", ...
};

struct Session {
  std::string peerId;
  std::vector<int64_t> streams;  // one per window that listens to the session
};

struct State {
  Startup startup;
  std::vector<GlobalStream> globalStreams;
  std::map<std::string, Session> sessions;  // by the session id's canonical text
  World world;                              // the simulated computers and the sessions to them
  OwnStore own;                             // the stand-in's own file
  Runtime runtime;

  // A port the UI refused belongs to a closed stream or window: forget its listeners.
  void dropPort(int64_t port);
};

// True when a global event addressed to `target` goes to a stream opened with `appType`:
// an empty target is everyone, "remote" is every remote-desktop window, "remote,3" only window 3.
bool addressedTo(const std::string& target, const std::string& appType);

}  // namespace standin_core
