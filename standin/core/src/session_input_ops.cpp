// Keyboard, mouse and touch input of a session, which lands in the simulated computer's input
// log, and the session's input settings.
#include <algorithm>

#include "connections.h"
#include "core.h"

namespace standin_core {
namespace {

// A message that the window sends as JSON text, kept parsed when it is JSON.
Json message(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

Handler logged(std::function<Json(Call&)> entry) {
  return onLink([entry = std::move(entry)](Call& c, Link&) -> Answer {
    logInput(c.state(), c.sessionId(0), entry(c));
    return Value{};
  });
}

std::optional<std::string> setting(Call& c, const char* key) {
  return peerOption(c.state(), c.sessionId(0), key);
}

void serveInput(Registry& r) {
  r.serve(OpId::session_input_key, logged([](Call& c) -> Json {
            return {{"kind", "input_key"}, {"name", c.text(1)}, {"down", c.flag(2)},  {"press", c.flag(3)},
                    {"alt", c.flag(4)},    {"ctrl", c.flag(5)}, {"shift", c.flag(6)}, {"command", c.flag(7)}};
          }));
  r.serve(OpId::session_handle_ui_key_event, logged([](Call& c) -> Json {
            return {{"kind", "key"},
                    {"character", c.text(1)},
                    {"usb_hid", c.sint(2)},
                    {"lock_modes", c.sint(3)},
                    {"down", c.flag(4)}};
          }));
  r.serve(OpId::session_handle_ui_raw_key_event, logged([](Call& c) -> Json {
            return {{"kind", "raw_key"},          {"name", c.text(1)},       {"platform_code", c.sint(2)},
                    {"position_code", c.sint(3)}, {"lock_modes", c.sint(4)}, {"down", c.flag(5)}};
          }));
  r.serve(OpId::session_input_string, logged([](Call& c) -> Json {
            return {{"kind", "string"}, {"value", c.text(1)}};
          }));
  // The password is typed on the computer; the log keeps only that it was, and how long it was.
  r.serve(OpId::session_input_os_password, logged([](Call& c) -> Json {
            return {{"kind", "os_password"}, {"length", c.text(1).size()}};
          }));
  r.serve(OpId::session_send_mouse, logged([](Call& c) -> Json {
            return {{"kind", "mouse"}, {"msg", message(c.text(1))}};
          }));
  r.serve(OpId::session_send_pointer, logged([](Call& c) -> Json {
            return {{"kind", "pointer"}, {"msg", message(c.text(1))}};
          }));
}

void serveSettings(Registry& r) {
  r.serve(OpId::session_get_keyboard_mode, onLink([](Call& c, Link&) -> Answer {
            auto mode = setting(c, "keyboard_mode");
            return mode ? Value{*mode} : Value{};
          }));
  r.serve(OpId::session_set_keyboard_mode, onLink([](Call& c, Link&) -> Answer {
            setPeerOption(c.state(), c.sessionId(0), "keyboard_mode", c.text(1));
            return Value{};
          }));
  r.serve(OpId::session_is_keyboard_mode_supported, onLink([](Call& c, Link& link) -> Answer {
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            if (machine == nullptr) return Value{false};
            const auto& modes = machine->keyboardModes;
            return Value{std::find(modes.begin(), modes.end(), c.text(1)) != modes.end()};
          }));
  r.serve(OpId::session_get_reverse_mouse_wheel_sync, onLink([](Call& c, Link&) -> Answer {
            auto value = setting(c, "reverse_mouse_wheel");
            return value ? Value{*value} : Value{};
          }));
  r.serve(OpId::session_set_reverse_mouse_wheel, onLink([](Call& c, Link&) -> Answer {
            setPeerOption(c.state(), c.sessionId(0), "reverse_mouse_wheel", c.text(1));
            return Value{};
          }));
  r.serve(OpId::session_get_trackpad_speed, onLink([](Call& c, Link&) -> Answer {
            auto speed = setting(c, "trackpad_speed");
            return speed ? Value{static_cast<int32_t>(std::stol(*speed))} : Value{};
          }));
  r.serve(OpId::session_set_trackpad_speed, onLink([](Call& c, Link&) -> Answer {
            setPeerOption(c.state(), c.sessionId(0), "trackpad_speed", std::to_string(c.sint(1)));
            return Value{};
          }));
}

}  // namespace

void serveSessionInput(Registry& r) {
  serveInput(r);
  serveSettings(r);
}

}  // namespace standin_core
