/*
 * Turns a JSON fixture into the structs the simulation starts from. loadFixture parses the text
 * and passes its sections to the read functions, which begin with a struct's defaults and
 * overwrite what the JSON gives. Values that break a rule throw std::runtime_error, and
 * loadFixture turns JSON errors into the same type. Folders given as templates are copied to
 * temporary ones, which a static object removes when the process exits normally.
 */
#include "fixture.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace standin_core {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Copies of file templates live until the process ends.
struct MadeFolders {
  std::mutex mutex;
  std::vector<fs::path> folders;
  ~MadeFolders() {
    // The error_code form keeps a failed removal from throwing out of the destructor, and the
    // remaining folders are still tried.
    std::error_code ec;
    for (const auto& f : folders) fs::remove_all(f, ec);
  }
};
MadeFolders& madeFolders() {
  // Built on first use, so a process that copies no template has nothing to remove.
  static MadeFolders made;
  return made;
}

fs::path copyTemplate(const fs::path& from) {
  // mkdtemp replaces the X characters in place, so it needs a writable string, and creates the
  // folder under the resulting name.
  std::string pattern = (fs::temp_directory_path() / "glimmerstead-computer-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a folder for " + from.string());
  const fs::path to = pattern;
  // The target exists already, so the template's contents land directly in it rather than in a
  // subfolder.
  fs::copy(from, to, fs::copy_options::recursive);
  std::lock_guard lock(madeFolders().mutex);
  madeFolders().folders.push_back(to);
  return to;
}

// A missing key and an explicit null both give the fallback; a value of the wrong type throws. T
// is deduced from the fallback, which is why text defaults are passed as std::string and not as
// literals.
template <typename T>
T get(const json& j, const char* key, T fallback) {
  return j.contains(key) && !j[key].is_null() ? j[key].get<T>() : fallback;
}

DisplaySpec readDisplay(const json& j) {
  DisplaySpec d;
  d.x = get(j, "x", d.x);
  d.y = get(j, "y", d.y);
  d.width = get(j, "width", d.width);
  d.height = get(j, "height", d.height);
  d.scaledWidth = get(j, "scaled_width", d.scaledWidth);
  d.cursorEmbedded = get(j, "cursor_embedded", d.cursorEmbedded);
  // Bounds the memory for one picture: 16384 x 16384 pixels of 4 bytes are 1 GiB.
  if (d.width <= 0 || d.height <= 0 || d.width > 16384 || d.height > 16384)
    throw std::runtime_error("display size out of range: " + j.dump());
  return d;
}

CursorSpec readCursor(const json& j) {
  CursorSpec c;
  // at throws when the id is missing, while the other members fall back to their defaults.
  c.id = j.at("id").get<std::string>();
  c.hotx = get(j, "hotx", c.hotx);
  c.hoty = get(j, "hoty", c.hoty);
  c.width = get(j, "width", c.width);
  c.height = get(j, "height", c.height);
  if (j.contains("rgba")) c.rgba = j["rgba"].get<std::array<uint8_t, 4>>();
  // cursorShape multiplies these as int; at the limit, 256 x 256 x 4 is 262144 bytes.
  if (c.width <= 0 || c.height <= 0 || c.width > 256 || c.height > 256)
    throw std::runtime_error("cursor size out of range: " + j.dump());
  return c;
}

ComputerSpec readComputer(const json& j, const fs::path& base) {
  ComputerSpec c;
  c.id = j.at("id").get<std::string>();
  c.platform = get(j, "platform", c.platform);
  c.version = get(j, "version", c.version);
  c.hostname = get(j, "hostname", c.id);
  c.username = get(j, "username", std::string("user"));
  c.password = get(j, "password", c.password);
  c.controlToken = get(j, "control_token", c.controlToken);
  c.twoFactor = get(j, "two_factor", c.twoFactor);
  c.trustedDevices = get(j, "trusted_devices", c.trustedDevices);
  for (const auto& d : j.value("displays", json::array())) c.displays.push_back(readDisplay(d));
  // Leaves at least one display, so the default current_display of 0 is a valid index.
  if (c.displays.empty()) c.displays.push_back(DisplaySpec{});
  c.currentDisplay = get(j, "current_display", c.currentDisplay);
  // sendCursors uses this number as an index into a session's displays without checking it again.
  if (c.currentDisplay < 0 || c.currentDisplay >= static_cast<int>(c.displays.size()))
    throw std::runtime_error("current_display out of range for " + c.id);
  c.fps = get(j, "fps", c.fps);
  for (const auto& r : j.value("resolutions", json::array()))
    c.resolutions.push_back({r.at("width").get<int>(), r.at("height").get<int>()});
  for (const auto& cursor : j.value("cursors", json::array())) c.cursors.push_back(readCursor(cursor));
  // sendCursors announces the first cursor as the current one, so the list must not be empty.
  if (c.cursors.empty()) c.cursors.push_back(CursorSpec{.id = "1"});
  if (j.contains("files")) {
    // A relative path starts at the fixture's folder; an absolute one replaces base. "files" is
    // used in place and wins when both keys are given.
    c.files = base / j["files"].get<std::string>();
  } else if (j.contains("files_template")) {
    // Works on a copy, so changes made during a run leave the template as it was.
    c.files = copyTemplate(base / j["files_template"].get<std::string>());
  } else {
    throw std::runtime_error("computer " + c.id + " has neither files nor files_template");
  }
  // Side checks paths against this root by name, so links in it, such as a temporary directory
  // reached through one, must be resolved here.
  c.files = fs::weakly_canonical(c.files);
  if (!fs::is_directory(c.files))
    throw std::runtime_error("files of " + c.id + " is no folder: " + c.files.string());
  c.home = get(j, "home", c.home);
  c.desktop = get(j, "desktop", c.desktop);
  c.knowsDesktopMarker = get(j, "desktop_marker", c.knowsDesktopMarker);
  c.shell = get(j, "shell", c.shell);
  c.echoPorts = get(j, "echo_ports", c.echoPorts);
  for (const auto& camera : j.value("cameras", json::array())) {
    CameraSpec s;
    s.name = get(camera, "name", s.name);
    s.width = get(camera, "width", s.width);
    s.height = get(camera, "height", s.height);
    if (s.width <= 0 || s.height <= 0 || s.width > 7680 || s.height > 4320)
      throw std::runtime_error("camera size out of range: " + camera.dump());
    c.cameras.push_back(s);
  }
  if (c.cameras.empty()) c.cameras.push_back(CameraSpec{});
  c.keyboardModes = get(j, "keyboard_modes", c.keyboardModes);
  // Kept as JSON text; without the key the default text in ComputerSpec stays.
  if (j.contains("codecs")) c.codecs = j["codecs"].dump();
  if (j.contains("platform_additions")) c.platformAdditions = j["platform_additions"].dump();
  c.acceptVoiceCall = get(j, "accept_voice_call", c.acceptVoiceCall);
  const std::string accept = get(j, "accept", std::string("auto"));
  if (accept != "auto" && accept != "user")
    throw std::runtime_error("accept of " + c.id + " is neither auto nor user");
  c.acceptByUser = accept == "user";
  c.refuseFiles = get(j, "refuse_files", c.refuseFiles);
  if (!c.refuseFiles.empty() && c.refuseFiles != "upload" && c.refuseFiles != "download")
    throw std::runtime_error("refuse_files of " + c.id + " is neither upload nor download");
  return c;
}

// An incoming connection with every member the connection manager requires.
std::string readIncoming(const json& j) {
  // These defaults also serve as the list of permitted members. Only id is required: {"id": 7,
  // "name": "A"} yields a full record with those two values changed.
  json r = {{"id", j.at("id").get<int>()},
            {"authorized", false},
            {"is_file_transfer", false},
            {"is_view_camera", false},
            {"is_terminal", false},
            {"port_forward", ""},
            {"name", ""},
            {"avatar", ""},
            {"peer_id", ""},
            {"keyboard", true},
            {"clipboard", true},
            {"audio", true},
            {"file", true},
            {"restart", true},
            {"recording", true},
            {"block_input", false},
            {"privacy_mode", false},
            {"disconnected", false},
            {"from_switch", false},
            {"in_voice_call", false},
            {"incoming_voice_call", false}};
  for (const auto& [key, value] : j.items()) {
    // A misspelt key stops the load here instead of being silently dropped.
    if (!r.contains(key)) throw std::runtime_error("unknown member of an incoming connection: " + key);
    r[key] = value;
  }
  return r.dump();
}

}  // namespace

std::string incomingRecord(const std::string& text) {
  // No wrapping happens here: malformed text throws the JSON library's own exception, and an
  // unknown member std::runtime_error.
  return readIncoming(json::parse(text));
}

namespace {

KnownPeer readKnownPeer(const json& p) {
  KnownPeer k;
  k.id = p.at("id").get<std::string>();
  k.username = get(p, "username", k.username);
  k.hostname = get(p, "hostname", k.hostname);
  k.platform = get(p, "platform", k.platform);
  k.alias = get(p, "alias", k.alias);
  k.tags = p.value("tags", std::vector<std::string>{});
  // The text under "password" is stored as given; nothing is hashed here.
  k.hash = get(p, "password", k.hash);
  return k;
}

FixturePeers readPeers(const json& j) {
  FixturePeers out;
  for (const auto& p : j.value("recent", json::array())) out.recent.push_back(readKnownPeer(p));
  for (const auto& p : j.value("lan", json::array())) out.lan.push_back(readKnownPeer(p));
  out.favorites = j.value("favorites", std::vector<std::string>{});
  out.online = j.value("online", std::vector<std::string>{});
  return out;
}

}  // namespace

Fixture loadFixture(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the fixture " + path.string());
  try {
    const json j = json::parse(in);
    // Made absolute first, so file paths in the fixture depend on where the fixture lies and not
    // on the working directory.
    const fs::path base = fs::absolute(path).parent_path();
    Fixture f;
    for (const auto& c : j.value("computers", json::array())) {
      ComputerSpec computer = readComputer(c, base);
      // Copied before the move below, because the message for a duplicate still needs the id after
      // computer has been moved from.
      const std::string id = computer.id;
      if (!f.computers.emplace(id, std::move(computer)).second)
        throw std::runtime_error("computer " + id + " appears twice");
    }
    for (const auto& i : j.value("incoming", json::array())) f.incoming.push_back(readIncoming(i));
    if (j.contains("cm")) {
      f.hideCm = get(j["cm"], "hide_cm", f.hideCm);
      f.canElevate = get(j["cm"], "can_elevate", f.canElevate);
      const json& cm = j["cm"];
      f.soundInputs = cm.value("sound_inputs", f.soundInputs);
      f.loopback = get(cm, "loopback", f.loopback);
      // Stored as text, as with the codecs of a computer; an absent key leaves "[]".
      if (cm.contains("privacy_impls")) f.privacyImpls = cm["privacy_impls"].dump();
      f.builtins = cm.value("buildin", f.builtins);
      if (cm.contains("files")) f.cmFiles = base / cm["files"].get<std::string>();
    }
    f.auditServer = get(j, "audit_server", f.auditServer);
    if (j.contains("control_tokens")) {
      f.controlTokens.origin = get(j["control_tokens"], "server", std::string());
      f.controlTokens.caFile = get(j["control_tokens"], "ca", std::string());
    }
    if (j.contains("peers")) f.peers = readPeers(j["peers"]);
    return f;
  } catch (const json::exception& e) {
    // Adds the fixture's path to parse, type and missing-key errors. The std::runtime_error thrown
    // by the readers is not a JSON exception and passes through unchanged.
    throw std::runtime_error("fixture " + path.string() + ": " + e.what());
  }
}

Fixture defaultFixture() {
  const char* chosen = std::getenv("GLIMMERSTEAD_STANDIN_FIXTURE");
  // An empty variable counts as unset, so both cases load the built-in path.
  return loadFixture(chosen != nullptr && *chosen != '\0' ? fs::path(chosen)
                                                          : fs::path(STANDIN_DEFAULT_FIXTURE));
}

}  // namespace standin_core
