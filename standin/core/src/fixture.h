// The simulated computers and incoming connections, as a JSON fixture describes them
// (format: standin/core/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control_tokens.h"

namespace standin_core {

struct DisplaySpec {
  int x = 0;
  int y = 0;
  int width = 1920;
  int height = 1080;
  int scaledWidth = 0;  // 0: not reported
  bool cursorEmbedded = false;
};

struct CursorSpec {
  std::string id;
  int hotx = 0;
  int hoty = 0;
  int width = 16;
  int height = 16;
  std::array<uint8_t, 4> rgba{255, 255, 255, 255};
};

// A camera of the computer: what a camera session shows as one of its displays.
struct CameraSpec {
  std::string name = "Camera";
  int width = 1280;
  int height = 720;
};

struct Resolution {
  int width;
  int height;
};

struct ComputerSpec {
  std::string id;
  std::string platform = "Linux";
  std::string version = "1.3.8";
  std::string hostname;
  std::string username;
  std::string password;  // empty: the computer lets anyone in
  // Takes only control tokens the account server issued for it, each once, in place of `password`.
  bool controlToken = false;
  std::string twoFactor;  // empty: no second factor
  bool trustedDevices = false;
  std::vector<DisplaySpec> displays;
  int currentDisplay = 0;
  int fps = 0;  // 0: the next frame right after the previous one is released
  std::vector<Resolution> resolutions;
  std::vector<CursorSpec> cursors;
  std::filesystem::path files;  // root of its file system
  std::string home = "/";
  std::string desktop;  // empty: no Desktop folder
  bool knowsDesktopMarker = true;
  std::string shell = "/bin/sh";
  std::vector<int> echoPorts;
  std::vector<CameraSpec> cameras;  // never empty once read
  std::vector<std::string> keyboardModes{"map", "translate", "legacy"};
  std::string codecs = R"({"vp8":true,"av1":true,"h264":false,"h265":false})";
  std::string platformAdditions;  // JSON text of an object, or ""
  bool acceptVoiceCall = true;
  // The computer's user must accept a session before it is let in (after password and code).
  bool acceptByUser = false;
  // "upload" or "download": the direction of transfers it refuses; empty for none.
  std::string refuseFiles;
};

// A peer this computer already knows: a stored record, or one found on the local network.
struct KnownPeer {
  std::string id;
  std::string username;
  std::string hostname;
  std::string platform;
  std::string alias;
  std::vector<std::string> tags;
  std::string hash;  // a remembered password
};

// The peer lists of a technician's day, for a store that starts empty (`seedPeers`).
struct FixturePeers {
  std::vector<KnownPeer> recent;  // most recent first
  std::vector<std::string> favorites;
  std::vector<KnownPeer> lan;
  std::vector<std::string> online;  // what the presence query reports online
};

struct Fixture {
  std::map<std::string, ComputerSpec> computers;
  FixturePeers peers;
  // Incoming connections as the connection manager reads them: one JSON object text each.
  std::vector<std::string> incoming;
  std::string hideCm;  // answer of cm_get_config("hide_cm")
  // This computer as the connection manager sees it: its sound inputs, whether it captures what
  // plays, its privacy-mode implementations (JSON text), built-in options of the accept window,
  // and the folder in which the technicians' file acts happen (none: they are refused).
  std::vector<std::string> soundInputs;
  bool loopback = false;
  std::string privacyImpls = "[]";
  std::map<std::string, std::string> builtins;
  std::filesystem::path cmFiles;
  bool canElevate = false;
  std::string auditServer;  // empty: no auditing
  ControlTokenServer controlTokens;
};

// An incoming connection's record with every member, from the members given (JSON text).
std::string incomingRecord(const std::string& json);

// Reads a fixture file. Throws std::runtime_error with the reason.
Fixture loadFixture(const std::filesystem::path& path);
// The fixture named by the environment, else the built-in default.
Fixture defaultFixture();

}  // namespace standin_core
