// Physical keys as USB HID usages (usage page in the upper 16 bits, usage id in
// the lower 16), found from what the platform reports of a key: the X11 key
// code on Linux, the virtual key code on macOS, and, for keys that come without
// native codes (synthetic events), the toolkit's key.
#pragma once

#include <cstdint>
#include <optional>

namespace app::native {

constexpr std::uint32_t kHidPageGenericDesktop = 0x01;
constexpr std::uint32_t kHidPageKeyboard = 0x07;
constexpr std::uint32_t kHidPageConsumer = 0x0C;

constexpr std::uint32_t hidUsage(std::uint32_t page, std::uint32_t id) {
  return (page << 16) | (id & 0xffff);
}
constexpr std::uint32_t hidKey(std::uint32_t id) {
  return hidUsage(kHidPageKeyboard, id);
}
constexpr std::uint32_t hidPage(std::uint32_t usage) {
  return usage >> 16;
}
constexpr std::uint32_t hidId(std::uint32_t usage) {
  return usage & 0xffff;
}

// Keyboard-page usages the input paths name.
namespace hid {
constexpr std::uint32_t kA = hidKey(0x04);
constexpr std::uint32_t kEnter = hidKey(0x28);
constexpr std::uint32_t kEscape = hidKey(0x29);
constexpr std::uint32_t kTab = hidKey(0x2B);
constexpr std::uint32_t kCapsLock = hidKey(0x39);
constexpr std::uint32_t kScrollLock = hidKey(0x47);
constexpr std::uint32_t kNumLock = hidKey(0x53);
constexpr std::uint32_t kControlLeft = hidKey(0xE0);
constexpr std::uint32_t kShiftLeft = hidKey(0xE1);
constexpr std::uint32_t kAltLeft = hidKey(0xE2);
constexpr std::uint32_t kMetaLeft = hidKey(0xE3);
constexpr std::uint32_t kControlRight = hidKey(0xE4);
constexpr std::uint32_t kShiftRight = hidKey(0xE5);
constexpr std::uint32_t kAltRight = hidKey(0xE6);
constexpr std::uint32_t kMetaRight = hidKey(0xE7);
}  // namespace hid

// Left and right Control, Shift, Alt and Meta.
constexpr bool isModifierUsage(std::uint32_t usage) {
  return hidPage(usage) == kHidPageKeyboard && hidId(usage) >= 0xE0 && hidId(usage) <= 0xE7;
}

// X11 key codes are the kernel's input codes plus 8.
std::optional<std::uint32_t> hidUsageFromX11Keycode(std::uint32_t keycode);
// macOS virtual key codes (kVK_...).
std::optional<std::uint32_t> hidUsageFromMacKeyCode(std::uint32_t keyCode);
// The toolkit's key (Qt::Key); `keypad` for keys of the numeric keypad. Modifiers
// without a side are taken as the left ones; symbols typed with Shift are the
// keys of a US layout that type them.
std::optional<std::uint32_t> hidUsageFromQtKey(int qtKey, bool keypad);

}  // namespace app::native
