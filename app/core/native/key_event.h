// Key events in the form the session's input paths take them, made from the
// toolkit's key events by the window's keyboard state:
//   KeyEvent:    down, repeat or up of a physical key (a USB HID usage), its
//                logical key and the typed character;
//   RawKeyEvent: the older form with the platform's own key codes and the
//                modifier state the event carries.
// KeyboardState keeps the keys held now and the lock keys, so that an up comes
// only after a down of the same key, a second down is a repeat, and a window
// that lost the keyboard forgets what it held.
#pragma once

#include <QString>
#include <Qt>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QKeyEvent;

namespace app::native {

enum class KeySide { none, left, right };

// The key's meaning: the toolkit's key (Qt::Key; letters as Qt::Key_A to
// Qt::Key_Z), with the side of a modifier and whether the keypad typed it.
struct LogicalKey {
  int key = 0;
  KeySide side = KeySide::none;
  bool keypad = false;

  friend bool operator==(const LogicalKey&, const LogicalKey&) = default;
  friend auto operator<=>(const LogicalKey&, const LogicalKey&) = default;
  // The key's character ("A", "1", "-"), or its name ("Arrow Down", "Shift Left").
  QString label() const;
};

namespace logical {
inline constexpr LogicalKey kControlLeft{Qt::Key_Control, KeySide::left};
inline constexpr LogicalKey kControlRight{Qt::Key_Control, KeySide::right};
inline constexpr LogicalKey kShiftLeft{Qt::Key_Shift, KeySide::left};
inline constexpr LogicalKey kShiftRight{Qt::Key_Shift, KeySide::right};
inline constexpr LogicalKey kAltLeft{Qt::Key_Alt, KeySide::left};
inline constexpr LogicalKey kAltRight{Qt::Key_Alt, KeySide::right};
inline constexpr LogicalKey kMetaLeft{Qt::Key_Meta, KeySide::left};
inline constexpr LogicalKey kMetaRight{Qt::Key_Meta, KeySide::right};
// A modifier whose side nothing told.
inline constexpr LogicalKey kControl{Qt::Key_Control};
inline constexpr LogicalKey kShift{Qt::Key_Shift};
inline constexpr LogicalKey kAlt{Qt::Key_Alt};
inline constexpr LogicalKey kMeta{Qt::Key_Meta};
inline constexpr LogicalKey kSuper{Qt::Key_Super_L};
}  // namespace logical

bool isAltKey(const LogicalKey& key);
bool isControlKey(const LogicalKey& key);
bool isShiftKey(const LogicalKey& key);
// Meta (Command) or Super, either side.
bool isMetaKey(const LogicalKey& key);

enum class KeyEventKind { down, repeat, up };

struct KeyEvent {
  KeyEventKind kind = KeyEventKind::down;
  std::uint32_t physicalKey = 0;
  LogicalKey logicalKey;
  std::optional<QString> character;
  std::int64_t timestamp = 0;
};

enum class RawKeyPlatform { macos, windows, linuxX11, android, other };

struct RawKeyData {
  RawKeyPlatform platform = RawKeyPlatform::other;
  // macOS: the virtual key code; Linux: the key symbol, with the X11 key code as
  // the scan code.
  int keyCode = 0;
  int scanCode = 0;
  bool alt = false, ctrl = false, shift = false, meta = false;
  // The platform's own modifier bits.
  std::uint32_t modifierBits = 0;
  std::uint32_t physicalKey = 0;
  LogicalKey logicalKey;
};

struct RawKeyEvent {
  bool down = true;
  bool repeat = false;
  std::optional<QString> character;
  RawKeyData data;
};

// Lock keys on now, as the input paths send them.
enum LockMode : int { kLockCaps = 2, kLockNum = 4, kLockScroll = 8 };

struct ModifierState {
  bool alt = false, ctrl = false, shift = false, meta = false;
};

// Both forms of one key event.
struct TranslatedKey {
  KeyEvent event;
  RawKeyEvent raw;
};

class KeyboardState {
 public:
  // Follows the event and gives it in both forms; none for an event that must
  // not reach the input paths (X11's auto-repeat release, an up whose down was
  // never seen here).
  std::optional<TranslatedKey> translate(const QKeyEvent& event);

  // The physical keys held now, with their logical keys.
  const std::map<std::uint32_t, LogicalKey>& pressed() const { return m_pressed; }
  std::set<std::uint32_t> physicalKeysPressed() const;
  std::vector<LogicalKey> logicalKeysPressed() const;
  bool isLogicalKeyPressed(const LogicalKey& key) const;
  ModifierState modifiers() const;
  // Sum of the LockMode bits of the lock keys on.
  int lockModes() const { return m_lockModes; }
  void setLockModes(int modes) { m_lockModes = modes; }
  // The window lost the keyboard: nothing is held any more. Lock states stay.
  void clear() { m_pressed.clear(); }

 private:
  std::map<std::uint32_t, LogicalKey> m_pressed;
  int m_lockModes = 0;
};

// The physical key and logical key of a toolkit event, without any state.
std::uint32_t physicalKeyOf(const QKeyEvent& event);
LogicalKey logicalKeyOf(const QKeyEvent& event, std::uint32_t physicalKey);

}  // namespace app::native
