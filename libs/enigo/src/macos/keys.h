// The injector's key vocabulary on macOS: virtual key codes of the named keys,
// the fixed US (ANSI) character table and the control-key numbers that the
// input service records keys under.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <input_keys/key.h>

namespace enigo::macos {

using Key = input_keys::Key;
using KeyKind = input_keys::KeyKind;

inline constexpr uint16_t kNoKeycode = 65535;
// Every event the injector posts carries this source user data; privacy mode
// lets such events through its input blocker.
inline constexpr int64_t kInjectedUserData = 100;

// The code of a named key or a raw key; kNoKeycode for keys without one.
// A layout key is looked up through the keyboard layout (Enigo::layout_keycode).
uint16_t named_keycode(const Key& key);
// The US-layout code of a character; kNoKeycode for any other character.
uint16_t ansi_keycode(char32_t character);
// Digits and - = . / always take the fixed table, whatever the layout.
bool uses_fixed_table(char32_t character);
// What each key of the US layout types without modifiers, by key code.
std::map<uint16_t, std::u16string> us_layout_units();

// ControlKeyMap: the key recorded under a control-key number, if any.
std::optional<Key> control_key(int32_t number);

// The debug form written in log lines: the variant name, Layout('a'), Raw(12).
std::string key_debug_text(const Key& key);

}  // namespace enigo::macos
