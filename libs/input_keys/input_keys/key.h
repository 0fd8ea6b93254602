// The key vocabulary of keyboard injection: the named keys, a character of the
// current layout, or a raw platform key code. The IPC catalogue reads and writes
// keys by these names, and the injector's tables are indexed by this order, so
// the order is part of both.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace input_keys {

#define GLIM_KEY_NAMES(X) \
  X(Alt)                  \
  X(Backspace)            \
  X(CapsLock)             \
  X(Command)              \
  X(Control)              \
  X(Delete)               \
  X(DownArrow)            \
  X(End)                  \
  X(Escape)               \
  X(F1)                   \
  X(F10)                  \
  X(F11)                  \
  X(F12)                  \
  X(F2)                   \
  X(F3)                   \
  X(F4)                   \
  X(F5)                   \
  X(F6)                   \
  X(F7)                   \
  X(F8)                   \
  X(F9)                   \
  X(Home)                 \
  X(LeftArrow)            \
  X(Meta)                 \
  X(Option)               \
  X(PageDown)             \
  X(PageUp)               \
  X(Return)               \
  X(RightArrow)           \
  X(Shift)                \
  X(Space)                \
  X(Super)                \
  X(Tab)                  \
  X(UpArrow)              \
  X(Windows)              \
  X(Numpad0)              \
  X(Numpad1)              \
  X(Numpad2)              \
  X(Numpad3)              \
  X(Numpad4)              \
  X(Numpad5)              \
  X(Numpad6)              \
  X(Numpad7)              \
  X(Numpad8)              \
  X(Numpad9)              \
  X(Cancel)               \
  X(Clear)                \
  X(Pause)                \
  X(Kana)                 \
  X(Hangul)               \
  X(Junja)                \
  X(Final)                \
  X(Hanja)                \
  X(Kanji)                \
  X(Convert)              \
  X(Select)               \
  X(Print)                \
  X(Execute)              \
  X(Snapshot)             \
  X(Insert)               \
  X(Help)                 \
  X(Sleep)                \
  X(Separator)            \
  X(VolumeUp)             \
  X(VolumeDown)           \
  X(Mute)                 \
  X(Scroll)               \
  X(NumLock)              \
  X(RWin)                 \
  X(Apps)                 \
  X(Multiply)             \
  X(Add)                  \
  X(Subtract)             \
  X(Decimal)              \
  X(Divide)               \
  X(Equals)               \
  X(NumpadEnter)          \
  X(RightShift)           \
  X(RightControl)         \
  X(RightAlt)             \
  X(Layout)               \
  X(Raw)

#define GLIM_KEY_ENUMERATOR(Name) Name,
#define GLIM_KEY_NAME(Name) #Name,

enum class KeyKind : std::uint8_t { GLIM_KEY_NAMES(GLIM_KEY_ENUMERATOR) };
inline constexpr auto kKeyNames = std::to_array<std::string_view>({GLIM_KEY_NAMES(GLIM_KEY_NAME)});
static_assert(kKeyNames.size() == 82);

#undef GLIM_KEY_NAME
#undef GLIM_KEY_ENUMERATOR
#undef GLIM_KEY_NAMES

// A key: one of the 80 named keys, a layout character or a raw platform code.
struct Key {
  KeyKind kind = KeyKind::Alt;
  char32_t layout = 0;    // KeyKind::Layout only
  std::uint16_t raw = 0;  // KeyKind::Raw only

  static constexpr Key named(KeyKind kind) { return Key{kind, 0, 0}; }
  static constexpr Key of_layout(char32_t character) { return Key{KeyKind::Layout, character, 0}; }
  static constexpr Key of_raw(std::uint16_t code) { return Key{KeyKind::Raw, 0, code}; }
  bool operator==(const Key&) const = default;
};

}  // namespace input_keys
