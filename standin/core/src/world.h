// What the sessions to the simulated computers hold between calls: connections, the frames in
// flight, per-peer settings, input logs and the connection manager's incoming connections.
// Plain data, part of the core's state and guarded by its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_picture.h"
#include "fixture.h"

namespace standin_core {

enum class Kind : uint8_t { desktop, fileTransfer, viewCamera, portForward, terminal };

// One connection to a simulated computer; several sessions can show it.
struct Link {
  enum class Phase : uint8_t { idle, password, twoFactor, waitingForUser, connected };
  std::string peerId;
  Kind kind = Kind::desktop;
  bool rdp = false;
  uint16_t rdpPort = 0;  // the loopback port joined to the computer's port 3389, while connected
  Phase phase = Phase::idle;
  std::string password;  // given with the connect request
  std::optional<std::string> connToken;
  std::string connSessionId;          // new on every (re)connect
  std::vector<DisplaySpec> displays;  // the computer's, as resolution changes left them
  std::vector<std::string> cameras;   // a camera session: the camera each display shows
  std::set<std::string> sessions;
  std::string auditGuid;
  std::string lastNote;
  bool recording = false;
  std::optional<int> screenshot;  // display of the screenshot the core holds
  bool voiceCall = false;
  std::string privacyImpl;        // active privacy implementation, empty when off
  std::string platformAdditions;  // JSON text of an object, or ""
  bool inputBlocked = false;
};

struct FrameBuffer {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;  // allocated per frame, freed at release
  size_t size = 0;
  int width = 0;
  int height = 0;
};

// The frame hand-over of one display of one session: at most one frame in flight.
struct Feed {
  FrameBuffer current;  // valid while in flight
  bool inFlight = false;
  bool timerPending = false;  // the next frame waits for the frame rate
  uint64_t serial = 0;
};

struct SimSession {
  uint64_t link = 0;
  std::vector<int> shown;  // displays this session shows
  std::map<int, Feed> feeds;
  std::map<int, uintptr_t> textures;  // registered texture handles by display
  std::set<int> heldModifiers;        // HID usages 224 to 231 that are down
  std::set<int> claimedKeys;          // keys whose key-down ran a shortcut: their key-up is kept too
};

// A transfer between this computer and a simulated one, copied a chunk at a time.
struct FileJob {
  struct File {
    std::filesystem::path from;
    std::filesystem::path to;
    std::string shownFrom;  // the source as its side shows it
    uint64_t size = 0;
  };
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string sessionId;  // whose windows hear of it
  bool upload = false;    // from this computer to the simulated one
  std::string path;       // as the window gave them, to offer the job again
  std::string to;
  bool includeHidden = false;
  std::vector<File> files;
  size_t index = 0;                // the file being copied
  size_t skipped = 0;              // files not overwritten, by the user's answer
  bool running = false;            // started and not waiting for an answer
  bool askedOverwrite = false;     // waiting for the answer about files[index]
  std::optional<bool> remembered;  // overwrite answer for the rest of the job
  std::unique_ptr<std::FILE, Close> in;
  std::unique_ptr<std::FILE, Close> out;
  std::filesystem::path partial;  // written to, renamed over the target when complete
  uint64_t copied = 0;            // of the current file
  uint64_t total = 0;             // of the whole job
  std::chrono::steady_clock::time_point began;
};

struct Incoming {
  std::string record;  // JSON text of the connection record
  double clickTime = 0;
};

// How a computer's shells send their output: cut into chunks of at most `chunk` bytes (0: as
// read), "data" as base64 text or as a list of byte values.
struct TerminalOutputForm {
  size_t chunk = 0;
  bool byteList = false;
};

struct World {
  std::optional<Fixture> fixture;  // loaded on first use
  std::map<uint64_t, Link> links;
  uint64_t nextLink = 1;
  std::map<std::string, SimSession> sessions;                // by session id text
  std::map<std::pair<uint64_t, int32_t>, FileJob> jobs;      // by connection and job id
  std::map<std::string, std::vector<std::string>> inputLog;  // by peer id, JSON texts
  std::map<std::string, DesktopMarks> screens;               // by peer id, what the input did
  std::map<int, Incoming> incoming;                          // by connection id
  bool incomingLoaded = false;
  double lastClickTime = 0;
  std::vector<std::string> chats;  // chat messages sent to incoming connections, as JSON texts
  std::map<std::string, TerminalOutputForm> terminalForms;  // by peer id
  std::set<std::string> fixedOptions;                       // fixed by the test's configuration
};

}  // namespace standin_core
