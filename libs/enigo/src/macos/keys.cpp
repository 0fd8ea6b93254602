/*
 * Translates between key kinds, characters, control-key numbers and macOS virtual key codes
 * through fixed tables, and formats keys for the log. A recorded control-key number becomes a key
 * kind through control_key and then a code through named_keycode; a character gets its code from
 * ansi_keycode, which us_layout_units runs in reverse to list what the keys type. The functions
 * keep no state between calls, and a missing code comes back as kNoKeycode, which callers have to
 * test for.
 */
#include <enigo/macos/keys.h>

#include <array>

#include <fmt/format.h>
#include <text_util/utf8.h>

namespace enigo::macos {

namespace {

constexpr uint16_t kNone = kNoKeycode;

}  // namespace

uint16_t named_keycode(const Key& key) {
  switch (key.kind) {
    case KeyKind::Alt:
    case KeyKind::Option:
      return 58;
    case KeyKind::Control:
      return 59;
    case KeyKind::Shift:
      return 56;
    case KeyKind::Command:
    case KeyKind::Meta:
    case KeyKind::Super:
    case KeyKind::Windows:
      return 55;
    case KeyKind::RWin:
      return 54;
    case KeyKind::RightShift:
      return 60;
    case KeyKind::RightAlt:
      return 61;
    case KeyKind::RightControl:
      return 62;
    case KeyKind::CapsLock:
      return 57;
    case KeyKind::Backspace:
      return 51;
    case KeyKind::Delete:
      return 117;
    case KeyKind::Return:
      return 36;
    case KeyKind::Tab:
      return 48;
    case KeyKind::Space:
      return 49;
    case KeyKind::Escape:
      return 53;
    case KeyKind::Help:
      return 114;
    case KeyKind::Home:
      return 115;
    case KeyKind::End:
      return 119;
    case KeyKind::PageUp:
      return 116;
    case KeyKind::PageDown:
      return 121;
    case KeyKind::LeftArrow:
      return 123;
    case KeyKind::RightArrow:
      return 124;
    case KeyKind::DownArrow:
      return 125;
    case KeyKind::UpArrow:
      return 126;
    // The function keys do not follow their numbers.
    case KeyKind::F1:
      return 122;
    case KeyKind::F2:
      return 120;
    case KeyKind::F3:
      return 99;
    case KeyKind::F4:
      return 118;
    case KeyKind::F5:
      return 96;
    case KeyKind::F6:
      return 97;
    case KeyKind::F7:
      return 98;
    case KeyKind::F8:
      return 100;
    case KeyKind::F9:
      return 101;
    case KeyKind::F10:
      return 109;
    case KeyKind::F11:
      return 103;
    case KeyKind::F12:
      return 111;
    case KeyKind::Numpad0:
      return 82;
    case KeyKind::Numpad1:
      return 83;
    case KeyKind::Numpad2:
      return 84;
    case KeyKind::Numpad3:
      return 85;
    case KeyKind::Numpad4:
      return 86;
    case KeyKind::Numpad5:
      return 87;
    case KeyKind::Numpad6:
      return 88;
    case KeyKind::Numpad7:
      return 89;
    case KeyKind::Numpad8:
      return 91;
    case KeyKind::Numpad9:
      return 92;
    case KeyKind::Decimal:
      return 65;
    case KeyKind::Multiply:
      return 67;
    case KeyKind::Add:
      return 69;
    case KeyKind::Subtract:
      return 78;
    case KeyKind::Divide:
      return 75;
    case KeyKind::Equals:
      return 81;
    case KeyKind::NumpadEnter:
      return 76;
    case KeyKind::Clear:
    case KeyKind::NumLock:
      return 71;
    case KeyKind::Snapshot:
      return 105;
    case KeyKind::VolumeUp:
      return 72;
    case KeyKind::VolumeDown:
      return 73;
    case KeyKind::Mute:
      return 74;
    case KeyKind::Raw:
      return key.raw;
    // Layout keys end up here too, which is why Enigo::keycode_of sends them to layout_keycode
    // instead. So do some keys that control_key can return, such as Pause and Insert.
    default:
      return kNone;
  }
}

// Enigo::layout_keycode asks this before it looks for a layout, so '1' gives 18 even where the
// active layout puts that character on another key.
bool uses_fixed_table(char32_t c) {
  return (c >= U'0' && c <= U'9') || c == U'-' || c == U'=' || c == U'.' || c == U'/';
}

// Only unshifted characters have entries: 'a' gives 0, but 'A' and '!' give kNoKeycode, and so
// does a space. The tables are indexed by distance from '0' or 'a', so 'c' reads entry 2 and gives
// 8. Code 0 is a real key, so it must not be taken to mean failure.
uint16_t ansi_keycode(char32_t c) {
  static constexpr std::array<uint16_t, 10> kDigits = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  static constexpr std::array<uint16_t, 26> kLetters = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                                        45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
  if (c >= U'0' && c <= U'9') return kDigits[c - U'0'];
  if (c >= U'a' && c <= U'z') return kLetters[c - U'a'];
  switch (c) {
    case U'\'':
      return 39;
    case U',':
      return 43;
    case U'-':
      return 27;
    case U'.':
      return 47;
    case U'/':
      return 44;
    case U';':
      return 41;
    case U'=':
      return 24;
    case U'[':
      return 33;
    case U'\\':
      return 42;
    case U']':
      return 30;
    case U'`':
      return 50;
    default:
      return kNone;
  }
}

// Tries each printable ASCII character and keeps those with a code, which leaves out capitals and
// shifted symbols. No two characters share a code in ansi_keycode, so no entry overwrites another
// in this loop.
std::map<uint16_t, std::u16string> us_layout_units() {
  std::map<uint16_t, std::u16string> keys;
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    const uint16_t code = ansi_keycode(c);
    if (code != kNoKeycode) keys[code] = std::u16string(1, static_cast<char16_t>(c));
  }
  // These keys have no entry in ansi_keycode, so the loop cannot find them. Return and keypad
  // Enter type different characters, 0x0D and 0x03.
  keys[49] = u" ";
  keys[36] = u"\r";
  keys[48] = u"\t";
  keys[76] = u"\x03";
  // A keypad key can repeat a character of the main block under a code of its own: '.' is on both
  // 47 and 65. A map keyed by character would lose one of them.
  const std::pair<uint16_t, char16_t> keypad[] = {
      {65, u'.'}, {67, u'*'}, {69, u'+'}, {75, u'/'}, {78, u'-'}, {81, u'='}, {82, u'0'}, {83, u'1'},
      {84, u'2'}, {85, u'3'}, {86, u'4'}, {87, u'5'}, {88, u'6'}, {89, u'7'}, {91, u'8'}, {92, u'9'}};
  for (auto [code, c] : keypad) keys[code] = std::u16string(1, c);
  return keys;
}

std::optional<Key> control_key(int32_t number) {
  using K = KeyKind;
  // Numbers 1 to 75 in order; 45 repeats Alt.
  static constexpr std::array<K, 75> kTable = {
      K::Alt,       K::Backspace,   K::CapsLock,   K::Control,      K::Delete,    K::DownArrow, K::End,
      K::Escape,    K::F1,          K::F10,        K::F11,          K::F12,       K::F2,        K::F3,
      K::F4,        K::F5,          K::F6,         K::F7,           K::F8,        K::F9,        K::Home,
      K::LeftArrow, K::Meta,        K::Option,     K::PageDown,     K::PageUp,    K::Return,    K::RightArrow,
      K::Shift,     K::Space,       K::Tab,        K::UpArrow,      K::Numpad0,   K::Numpad1,   K::Numpad2,
      K::Numpad3,   K::Numpad4,     K::Numpad5,    K::Numpad6,      K::Numpad7,   K::Numpad8,   K::Numpad9,
      K::Cancel,    K::Clear,       K::Alt,        K::Pause,        K::Kana,      K::Hangul,    K::Junja,
      K::Final,     K::Hanja,       K::Kanji,      K::Convert,      K::Select,    K::Print,     K::Execute,
      K::Snapshot,  K::Insert,      K::Help,       K::Sleep,        K::Separator, K::Scroll,    K::NumLock,
      K::RWin,      K::Apps,        K::Multiply,   K::Add,          K::Subtract,  K::Decimal,   K::Divide,
      K::Equals,    K::NumpadEnter, K::RightShift, K::RightControl, K::RightAlt};
  // The table is read at number - 1, so 1 gives Alt, 27 gives Return and 75 gives RightAlt; zero,
  // negative and larger numbers are refused before the lookup. The position is the number, so an
  // entry added or removed in the middle would change the meaning of every number after it.
  if (number < 1 || number > static_cast<int32_t>(kTable.size())) return std::nullopt;
  return Key::named(kTable[number - 1]);
}

namespace {

// A character literal's escaped form: quotes and backslashes escaped, control
// characters as \u{..}.
std::string char_literal(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\0':
      out += "\\0";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
      } else {
        text_util::append_utf8(out, c);
      }
  }
  out += "'";
  return out;
}

}  // namespace

std::string key_debug_text(const Key& key) {
  // The kind's numeric value is the index, so kKeyNames must list the names in the order of the
  // enum.
  const std::string_view name = input_keys::kKeyNames[static_cast<size_t>(key.kind)];
  if (key.kind == KeyKind::Layout) return fmt::format("{}({})", name, char_literal(key.layout));
  if (key.kind == KeyKind::Raw) return fmt::format("{}({})", name, key.raw);
  return std::string(name);
}

}  // namespace enigo::macos
