// Keyboard, mouse and touch input of a session, which lands in the simulated computer's input
// log unless a bound shortcut claims it, and the session's input settings.
#include <algorithm>
#include <optional>
#include <set>

#include "connections.h"
#include "core.h"

namespace standin_core {
namespace {

// A message that the window sends as JSON text, kept parsed when it is JSON.
Json message(const std::string& text) {
  // The false argument makes a parse failure return a discarded value instead of throwing. So
  // {"x":1} is logged as an object, while the bare text abc is logged as a JSON string.
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

// Builds a handler for operations that do nothing but write one log entry. The handler owns the
// given function and runs it on every call to build the entry from that call's arguments, then
// answers with an empty value.
Handler logged(std::function<Json(Call&)> entry) {
  return onLink([entry = std::move(entry)](Call& c, Link&) -> Answer {
    logInput(c.state(), c[arg::shared::sessionId], entry(c));
    return Value{};
  });
}

// Reads a stored option of the session's peer, or none. The getters below turn none into an empty
// value, and each must use the same key text as its setter.
std::optional<std::string> setting(Call& c, const char* key) {
  return peerOption(c.state(), c[arg::shared::sessionId], key);
}

// The binding's key name of a HID usage, as the window's shortcut page names keys.
std::optional<std::string> keyName(int usage) {
  // Letters run from 4 for "a" to 29 for "z". Digits start at 1, so 30 is "digit1" and 38 is
  // "digit9", with zero after them at 39, which is why it needs its own case. Function keys run
  // from 58 for "f1" to 69 for "f12". A key outside these ranges has no name and so can't trigger
  // a binding.
  if (usage >= 4 && usage <= 29) return std::string(1, char('a' + usage - 4));
  if (usage >= 30 && usage <= 38) return "digit" + std::to_string(usage - 29);
  if (usage == 39) return "digit0";
  if (usage >= 58 && usage <= 69) return "f" + std::to_string(usage - 57);
  return std::nullopt;
}

// Expects a usage from 224 to 231, which shortcutOf ensures before it stores one. The left and
// right keys lie four apart, so the remainder folds them together: 224 and 228 are both "ctrl",
// 227 and 231 both "primary".
std::string modifierName(int usage) {
  switch ((usage - 224) % 4) {
    case 0:
      return "ctrl";
    case 1:
      return "shift";
    case 2:
      return "alt";
    default:
      return "primary";
  }
}

// The action of a key event when the reloaded bindings claim it: "" for the key-up of a key
// whose key-down ran one. None when the key goes on to the computer.
std::optional<std::string> shortcutOf(State& state, const std::string& sessionId, int usage, bool down) {
  SimSession* session = simSession(state, sessionId);
  if (session == nullptr) return std::nullopt;
  // Modifiers are only tracked here and still go on to the computer, even when they turn out to be
  // part of a bound combination.
  if (usage >= 224 && usage <= 231) {
    if (down)
      session->heldModifiers.insert(usage);
    else
      session->heldModifiers.erase(usage);
    return std::nullopt;
  }
  if (!down) {
    // A key-up is judged by whether its key-down was claimed, not by the modifiers held now.
    // Letting go of ctrl before the letter therefore doesn't send the computer a key-up without
    // its key-down.
    if (session->claimedKeys.erase(usage) > 0) return std::string();
    return std::nullopt;
  }
  // The key stays claimed until it is released, so holding it down runs the action once and the
  // repeats are swallowed.
  if (session->claimedKeys.count(usage)) return std::string();  // a repeat
  const Json config = Json::parse(state.runtime.keyboardShortcuts, nullptr, false);
  const auto name = keyName(usage);
  // The order of these tests matters: value() throws on anything but an object, and a const object
  // may only be indexed by a key it contains. "enabled" must be the JSON value true, so a missing
  // setting or the text "true" leaves shortcuts off.
  if (!name || !config.is_object() || config.value("enabled", Json()) != Json(true) ||
      config.value("pass_through", Json()) == Json(true) || !config.contains("bindings") ||
      !config["bindings"].is_array())
    return std::nullopt;
  // Held keys become a set of names, so pressing both ctrl keys counts as one "ctrl" when compared
  // with a binding.
  std::set<std::string> held;
  for (int m : session->heldModifiers) held.insert(modifierName(m));
  for (const Json& binding : config["bindings"]) {
    if (!binding.is_object() || binding.value("key", Json()) != Json(*name)) continue;
    std::set<std::string> mods;
    for (const Json& m : binding.value("mods", Json::array()))
      if (m.is_string()) mods.insert(m.get<std::string>());
    // The modifiers must match exactly: a binding for ctrl and "k" doesn't fire while shift is
    // held too. One without modifiers never fires, which leaves plain typing to the computer. The
    // first binding that passes wins.
    if (mods.empty() || mods != held || !binding.value("action", Json()).is_string()) continue;
    session->claimedKeys.insert(usage);
    return binding["action"].get<std::string>();
  }
  return std::nullopt;
}

void serveInput(Registry& r) {
  // This and the raw key operation below log what they are given without asking shortcutOf, so
  // bindings don't apply to them.
  r.serve(OpId::session_input_key, logged([](Call& c) -> Json {
            namespace a = arg::session_input_key;
            return {{"kind", "input_key"},  {"name", c[a::name]},      {"down", c[a::down]},
                    {"press", c[a::press]}, {"alt", c[a::alt]},        {"ctrl", c[a::ctrl]},
                    {"shift", c[a::shift]}, {"command", c[a::command]}};
          }));
  // As the core does with the window's own key events: a bound combination runs its action in
  // the window ("shortcut_triggered") and its keys never reach the computer.
  r.serve(OpId::session_handle_ui_key_event, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_handle_ui_key_event;
            const std::string& sid = c[arg::shared::sessionId];
            // Three outcomes: none sends the key on to the log, an action name raises the event,
            // and an empty string swallows the key without an event, as for repeats and the
            // key-up.
            if (auto action = shortcutOf(c.state(), sid, c[a::usbHid], c[a::downOrUp])) {
              if (!action->empty()) {
                Json e = namedEvent("shortcut_triggered");
                e["action"] = *action;
                toSession(c.state(), afterReply(c), sid, eventItem(e));
              }
              return Value{};
            }
            // Reached only by keys that no shortcut claimed, and by the modifiers themselves.
            logInput(c.state(), sid,
                     {{"kind", "key"},
                      {"character", c[a::character]},
                      {"usb_hid", c[a::usbHid]},
                      {"lock_modes", c[a::lockModes]},
                      {"down", c[a::downOrUp]}});
            return Value{};
          }));
  r.serve(OpId::session_handle_ui_raw_key_event, logged([](Call& c) -> Json {
            namespace a = arg::session_handle_ui_raw_key_event;
            return {{"kind", "raw_key"},
                    {"name", c[a::name]},
                    {"platform_code", c[a::platformCode]},
                    {"position_code", c[a::positionCode]},
                    {"lock_modes", c[a::lockModes]},
                    {"down", c[a::downOrUp]}};
          }));
  r.serve(OpId::session_input_string, logged([](Call& c) -> Json {
            return {{"kind", "string"}, {"value", c[arg::session_input_string::value]}};
          }));
  // The password is typed on the computer; the log keeps only that it was, and how long it was.
  r.serve(OpId::session_input_os_password, logged([](Call& c) -> Json {
            return {{"kind", "os_password"}, {"length", c[arg::session_input_os_password::value].size()}};
          }));
  // The message goes through message(), so a JSON object sits in the entry as an object rather
  // than as quoted text.
  r.serve(OpId::session_send_mouse, logged([](Call& c) -> Json {
            return {{"kind", "mouse"}, {"msg", message(c[arg::session_send_mouse::msg])}};
          }));
  r.serve(OpId::session_send_pointer, logged([](Call& c) -> Json {
            return {{"kind", "pointer"}, {"msg", message(c[arg::session_send_pointer::msg])}};
          }));
}

void serveSettings(Registry& r) {
  r.serve(OpId::session_get_keyboard_mode, onLink([](Call& c, Link&) -> Answer {
            auto mode = setting(c, "keyboard_mode");
            return mode ? Value{*mode} : Value{};
          }));
  r.serve(OpId::session_set_keyboard_mode, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_keyboard_mode;
            setPeerOption(c.state(), c[a::sessionId], "keyboard_mode", c[a::value]);
            return Value{};
          }));
  r.serve(OpId::session_is_keyboard_mode_supported, onLink([](Call& c, Link& link) -> Answer {
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            // A peer with no simulated computer supports no mode. Otherwise the mode must equal
            // one of the computer's listed names exactly.
            if (machine == nullptr) return Value{false};
            const auto& modes = machine->keyboardModes;
            return Value{std::find(modes.begin(), modes.end(),
                                   c[arg::session_is_keyboard_mode_supported::mode]) != modes.end()};
          }));
  r.serve(OpId::session_get_reverse_mouse_wheel_sync, onLink([](Call& c, Link&) -> Answer {
            auto value = setting(c, "reverse_mouse_wheel");
            return value ? Value{*value} : Value{};
          }));
  r.serve(OpId::session_set_reverse_mouse_wheel, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_reverse_mouse_wheel;
            setPeerOption(c.state(), c[a::sessionId], "reverse_mouse_wheel", c[a::value]);
            return Value{};
          }));
  r.serve(OpId::session_get_trackpad_speed, onLink([](Call& c, Link&) -> Answer {
            auto speed = setting(c, "trackpad_speed");
            // With no stored speed the answer is an empty value rather than 0, so the caller can
            // tell unset from set.
            return speed ? Value{static_cast<int32_t>(std::stol(*speed))} : Value{};
          }));
  r.serve(OpId::session_set_trackpad_speed, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_trackpad_speed;
            // The speed is stored as decimal text, for example 150 as "150", and the getter above
            // turns it back into a number.
            setPeerOption(c.state(), c[a::sessionId], "trackpad_speed", std::to_string(c[a::value]));
            return Value{};
          }));
}

}  // namespace

void serveSessionInput(Registry& r) {
  serveInput(r);
  serveSettings(r);
}

}  // namespace standin_core
