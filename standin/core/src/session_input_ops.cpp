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
    logInput(c.state(), c[arg::shared::sessionId], entry(c));
    return Value{};
  });
}

std::optional<std::string> setting(Call& c, const char* key) {
  return peerOption(c.state(), c[arg::shared::sessionId], key);
}

void serveInput(Registry& r) {
  r.serve(OpId::session_input_key, logged([](Call& c) -> Json {
            namespace a = arg::session_input_key;
            return {{"kind", "input_key"},  {"name", c[a::name]},      {"down", c[a::down]},
                    {"press", c[a::press]}, {"alt", c[a::alt]},        {"ctrl", c[a::ctrl]},
                    {"shift", c[a::shift]}, {"command", c[a::command]}};
          }));
  r.serve(OpId::session_handle_ui_key_event, logged([](Call& c) -> Json {
            namespace a = arg::session_handle_ui_key_event;
            return {{"kind", "key"},
                    {"character", c[a::character]},
                    {"usb_hid", c[a::usbHid]},
                    {"lock_modes", c[a::lockModes]},
                    {"down", c[a::downOrUp]}};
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
            return speed ? Value{static_cast<int32_t>(std::stol(*speed))} : Value{};
          }));
  r.serve(OpId::session_set_trackpad_speed, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_trackpad_speed;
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
