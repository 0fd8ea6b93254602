/*
 * Turns the key numbers of X11, macOS and Qt into USB HID usages, so that the input paths see one
 * numbering whatever reported the key. Constant tables pair a source's code with a usage, and one
 * search function reads them. The X11 and macOS functions are a single table search, with an
 * offset taken off first for X11. The Qt function works out letters, digits and function keys by
 * arithmetic and leaves the rest to its tables. Nothing here keeps state, and a code that has no
 * entry gives none, which the caller has to handle.
 */
#include "core/native/key_codes.h"

#include <Qt>
#include <algorithm>
#include <iterator>
#include <utility>

namespace app::native {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Takes the table as a reference to an array, so the compiler fills in N and a table can grow or
// shrink without a length being kept anywhere. None means the table has no row for the code, which
// differs from a usage of 0.
template <std::size_t N>
std::optional<std::uint32_t> lookup(const Pair (&table)[N], std::uint32_t code) {
  // The search runs from the first row to the last, so rows may stand in any order (the kernel
  // table begins with 30, 48, 46). If a code were entered twice, the earlier row would win and the
  // later one would have no effect.
  auto it =
      std::find_if(std::begin(table), std::end(table), [code](const Pair& p) { return p.first == code; });
  // The end iterator points at no row, so this test has to come before the result is read.
  if (it == std::end(table)) return std::nullopt;
  return it->second;
}

// Media and system control usages live on a page of their own, apart from the keyboard page that
// hidKey fills in: consumer(0xCD) is 0x000C00CD, while hidKey(0xCD) would be 0x000700CD. It must
// stay constexpr because the constexpr tables below call it.
constexpr std::uint32_t consumer(std::uint32_t id) {
  return hidUsage(kHidPageConsumer, id);
}

// Kernel input code -> usage.
constexpr Pair kLinux[] = {
    {30, hidKey(0x04)},    {48, hidKey(0x05)},     {46, hidKey(0x06)},
    {32, hidKey(0x07)},    {18, hidKey(0x08)},     {33, hidKey(0x09)},
    {34, hidKey(0x0A)},    {35, hidKey(0x0B)},     {23, hidKey(0x0C)},
    {36, hidKey(0x0D)},    {37, hidKey(0x0E)},     {38, hidKey(0x0F)},
    {50, hidKey(0x10)},    {49, hidKey(0x11)},     {24, hidKey(0x12)},
    {25, hidKey(0x13)},    {16, hidKey(0x14)},     {19, hidKey(0x15)},
    {31, hidKey(0x16)},    {20, hidKey(0x17)},     {22, hidKey(0x18)},
    {47, hidKey(0x19)},    {17, hidKey(0x1A)},     {45, hidKey(0x1B)},
    {21, hidKey(0x1C)},    {44, hidKey(0x1D)},     {2, hidKey(0x1E)},
    {3, hidKey(0x1F)},     {4, hidKey(0x20)},      {5, hidKey(0x21)},
    {6, hidKey(0x22)},     {7, hidKey(0x23)},      {8, hidKey(0x24)},
    {9, hidKey(0x25)},     {10, hidKey(0x26)},     {11, hidKey(0x27)},
    {28, hidKey(0x28)},    {1, hidKey(0x29)},      {14, hidKey(0x2A)},
    {15, hidKey(0x2B)},    {57, hidKey(0x2C)},     {12, hidKey(0x2D)},
    {13, hidKey(0x2E)},    {26, hidKey(0x2F)},     {27, hidKey(0x30)},
    {43, hidKey(0x31)},    {39, hidKey(0x33)},     {40, hidKey(0x34)},
    {41, hidKey(0x35)},    {51, hidKey(0x36)},     {52, hidKey(0x37)},
    {53, hidKey(0x38)},    {58, hidKey(0x39)},     {59, hidKey(0x3A)},
    {60, hidKey(0x3B)},    {61, hidKey(0x3C)},     {62, hidKey(0x3D)},
    {63, hidKey(0x3E)},    {64, hidKey(0x3F)},     {65, hidKey(0x40)},
    {66, hidKey(0x41)},    {67, hidKey(0x42)},     {68, hidKey(0x43)},
    {87, hidKey(0x44)},    {88, hidKey(0x45)},     {99, hidKey(0x46)},
    {70, hidKey(0x47)},    {119, hidKey(0x48)},    {110, hidKey(0x49)},
    {102, hidKey(0x4A)},   {104, hidKey(0x4B)},    {111, hidKey(0x4C)},
    {107, hidKey(0x4D)},   {109, hidKey(0x4E)},    {106, hidKey(0x4F)},
    {105, hidKey(0x50)},   {108, hidKey(0x51)},    {103, hidKey(0x52)},
    {69, hidKey(0x53)},    {98, hidKey(0x54)},     {55, hidKey(0x55)},
    {74, hidKey(0x56)},    {78, hidKey(0x57)},     {96, hidKey(0x58)},
    {79, hidKey(0x59)},    {80, hidKey(0x5A)},     {81, hidKey(0x5B)},
    {75, hidKey(0x5C)},    {76, hidKey(0x5D)},     {77, hidKey(0x5E)},
    {71, hidKey(0x5F)},    {72, hidKey(0x60)},     {73, hidKey(0x61)},
    {82, hidKey(0x62)},    {83, hidKey(0x63)},     {86, hidKey(0x64)},
    {127, hidKey(0x65)},   {116, hidKey(0x66)},    {117, hidKey(0x67)},
    {183, hidKey(0x68)},   {184, hidKey(0x69)},    {185, hidKey(0x6A)},
    {186, hidKey(0x6B)},   {187, hidKey(0x6C)},    {188, hidKey(0x6D)},
    {189, hidKey(0x6E)},   {190, hidKey(0x6F)},    {191, hidKey(0x70)},
    {192, hidKey(0x71)},   {193, hidKey(0x72)},    {194, hidKey(0x73)},
    {138, hidKey(0x75)},   {113, hidKey(0x7F)},    {115, hidKey(0x80)},
    {114, hidKey(0x81)},   {121, hidKey(0x85)},    {89, hidKey(0x87)},
    {93, hidKey(0x88)},    {124, hidKey(0x89)},    {92, hidKey(0x8A)},
    {94, hidKey(0x8B)},    {122, hidKey(0x90)},    {123, hidKey(0x91)},
    {29, hidKey(0xE0)},    {42, hidKey(0xE1)},     {56, hidKey(0xE2)},
    {125, hidKey(0xE3)},   {97, hidKey(0xE4)},     {54, hidKey(0xE5)},
    {100, hidKey(0xE6)},   {126, hidKey(0xE7)},    {142, hidUsage(kHidPageGenericDesktop, 0x82)},
    {164, consumer(0xCD)}, {152, consumer(0x19E)}, {210, consumer(0x208)},
    {201, consumer(0xB1)},
};

// macOS virtual key code -> usage. The Help key sits where Insert is.
constexpr Pair kMac[] = {
    {0x00, hidKey(0x04)}, {0x01, hidKey(0x16)}, {0x02, hidKey(0x07)}, {0x03, hidKey(0x09)},
    {0x04, hidKey(0x0B)}, {0x05, hidKey(0x0A)}, {0x06, hidKey(0x1D)}, {0x07, hidKey(0x1B)},
    {0x08, hidKey(0x06)}, {0x09, hidKey(0x19)}, {0x0A, hidKey(0x64)}, {0x0B, hidKey(0x05)},
    {0x0C, hidKey(0x14)}, {0x0D, hidKey(0x1A)}, {0x0E, hidKey(0x08)}, {0x0F, hidKey(0x15)},
    {0x10, hidKey(0x1C)}, {0x11, hidKey(0x17)}, {0x12, hidKey(0x1E)}, {0x13, hidKey(0x1F)},
    {0x14, hidKey(0x20)}, {0x15, hidKey(0x21)}, {0x16, hidKey(0x23)}, {0x17, hidKey(0x22)},
    {0x18, hidKey(0x2E)}, {0x19, hidKey(0x26)}, {0x1A, hidKey(0x24)}, {0x1B, hidKey(0x2D)},
    {0x1C, hidKey(0x25)}, {0x1D, hidKey(0x27)}, {0x1E, hidKey(0x30)}, {0x1F, hidKey(0x12)},
    {0x20, hidKey(0x18)}, {0x21, hidKey(0x2F)}, {0x22, hidKey(0x0C)}, {0x23, hidKey(0x13)},
    {0x24, hidKey(0x28)}, {0x25, hidKey(0x0F)}, {0x26, hidKey(0x0D)}, {0x27, hidKey(0x34)},
    {0x28, hidKey(0x0E)}, {0x29, hidKey(0x33)}, {0x2A, hidKey(0x31)}, {0x2B, hidKey(0x36)},
    {0x2C, hidKey(0x38)}, {0x2D, hidKey(0x11)}, {0x2E, hidKey(0x10)}, {0x2F, hidKey(0x37)},
    {0x30, hidKey(0x2B)}, {0x31, hidKey(0x2C)}, {0x32, hidKey(0x35)}, {0x33, hidKey(0x2A)},
    {0x35, hidKey(0x29)}, {0x36, hidKey(0xE7)}, {0x37, hidKey(0xE3)}, {0x38, hidKey(0xE1)},
    {0x39, hidKey(0x39)}, {0x3A, hidKey(0xE2)}, {0x3B, hidKey(0xE0)}, {0x3C, hidKey(0xE5)},
    {0x3D, hidKey(0xE6)}, {0x3E, hidKey(0xE4)}, {0x40, hidKey(0x6C)}, {0x41, hidKey(0x63)},
    {0x43, hidKey(0x55)}, {0x45, hidKey(0x57)}, {0x47, hidKey(0x53)}, {0x48, hidKey(0x80)},
    {0x49, hidKey(0x81)}, {0x4A, hidKey(0x7F)}, {0x4B, hidKey(0x54)}, {0x4C, hidKey(0x58)},
    {0x4E, hidKey(0x56)}, {0x4F, hidKey(0x6D)}, {0x50, hidKey(0x6E)}, {0x51, hidKey(0x67)},
    {0x52, hidKey(0x62)}, {0x53, hidKey(0x59)}, {0x54, hidKey(0x5A)}, {0x55, hidKey(0x5B)},
    {0x56, hidKey(0x5C)}, {0x57, hidKey(0x5D)}, {0x58, hidKey(0x5E)}, {0x59, hidKey(0x5F)},
    {0x5A, hidKey(0x6F)}, {0x5B, hidKey(0x60)}, {0x5C, hidKey(0x61)}, {0x5D, hidKey(0x89)},
    {0x5E, hidKey(0x87)}, {0x5F, hidKey(0x85)}, {0x60, hidKey(0x3E)}, {0x61, hidKey(0x3F)},
    {0x62, hidKey(0x40)}, {0x63, hidKey(0x3C)}, {0x64, hidKey(0x41)}, {0x65, hidKey(0x42)},
    {0x66, hidKey(0x91)}, {0x67, hidKey(0x44)}, {0x68, hidKey(0x90)}, {0x69, hidKey(0x68)},
    {0x6A, hidKey(0x6B)}, {0x6B, hidKey(0x69)}, {0x6D, hidKey(0x43)}, {0x6E, hidKey(0x65)},
    {0x6F, hidKey(0x45)}, {0x71, hidKey(0x6A)}, {0x72, hidKey(0x49)}, {0x73, hidKey(0x4A)},
    {0x74, hidKey(0x4B)}, {0x75, hidKey(0x4C)}, {0x76, hidKey(0x3D)}, {0x77, hidKey(0x4D)},
    {0x78, hidKey(0x3B)}, {0x79, hidKey(0x4E)}, {0x7A, hidKey(0x3A)}, {0x7B, hidKey(0x50)},
    {0x7C, hidKey(0x4F)}, {0x7D, hidKey(0x51)}, {0x7E, hidKey(0x52)},
};

// Qt key -> usage, for what hidUsageFromQtKey does not compute. Letters, digits and F1 to F24 are
// left out because that function answers them before it gets here. Several Qt keys may share a
// usage, since Qt names the symbol and a usage names the key: Key_Exclam gives 0x1E, the same as
// Key_1, and Key_Backtab gives 0x2B, the same as Key_Tab. Key_Enter is the keypad's key even
// without the keypad flag, as Key_Return stands for the main one.
constexpr Pair kQt[] = {
    {Qt::Key_Return, hidKey(0x28)},
    {Qt::Key_Enter, hidKey(0x58)},
    {Qt::Key_Escape, hidKey(0x29)},
    {Qt::Key_Backspace, hidKey(0x2A)},
    {Qt::Key_Tab, hidKey(0x2B)},
    {Qt::Key_Backtab, hidKey(0x2B)},
    {Qt::Key_Space, hidKey(0x2C)},
    {Qt::Key_Minus, hidKey(0x2D)},
    {Qt::Key_Underscore, hidKey(0x2D)},
    {Qt::Key_Equal, hidKey(0x2E)},
    {Qt::Key_Plus, hidKey(0x2E)},
    {Qt::Key_BracketLeft, hidKey(0x2F)},
    {Qt::Key_BraceLeft, hidKey(0x2F)},
    {Qt::Key_BracketRight, hidKey(0x30)},
    {Qt::Key_BraceRight, hidKey(0x30)},
    {Qt::Key_Backslash, hidKey(0x31)},
    {Qt::Key_Bar, hidKey(0x31)},
    {Qt::Key_Semicolon, hidKey(0x33)},
    {Qt::Key_Colon, hidKey(0x33)},
    {Qt::Key_Apostrophe, hidKey(0x34)},
    {Qt::Key_QuoteDbl, hidKey(0x34)},
    {Qt::Key_QuoteLeft, hidKey(0x35)},
    {Qt::Key_AsciiTilde, hidKey(0x35)},
    {Qt::Key_Comma, hidKey(0x36)},
    {Qt::Key_Less, hidKey(0x36)},
    {Qt::Key_Period, hidKey(0x37)},
    {Qt::Key_Greater, hidKey(0x37)},
    {Qt::Key_Slash, hidKey(0x38)},
    {Qt::Key_Question, hidKey(0x38)},
    {Qt::Key_Exclam, hidKey(0x1E)},
    {Qt::Key_At, hidKey(0x1F)},
    {Qt::Key_NumberSign, hidKey(0x20)},
    {Qt::Key_Dollar, hidKey(0x21)},
    {Qt::Key_Percent, hidKey(0x22)},
    {Qt::Key_AsciiCircum, hidKey(0x23)},
    {Qt::Key_Ampersand, hidKey(0x24)},
    {Qt::Key_Asterisk, hidKey(0x25)},
    {Qt::Key_ParenLeft, hidKey(0x26)},
    {Qt::Key_ParenRight, hidKey(0x27)},
    {Qt::Key_CapsLock, hidKey(0x39)},
    {Qt::Key_Print, hidKey(0x46)},
    {Qt::Key_ScrollLock, hidKey(0x47)},
    {Qt::Key_Pause, hidKey(0x48)},
    {Qt::Key_Insert, hidKey(0x49)},
    {Qt::Key_Home, hidKey(0x4A)},
    {Qt::Key_PageUp, hidKey(0x4B)},
    {Qt::Key_Delete, hidKey(0x4C)},
    {Qt::Key_End, hidKey(0x4D)},
    {Qt::Key_PageDown, hidKey(0x4E)},
    {Qt::Key_Right, hidKey(0x4F)},
    {Qt::Key_Left, hidKey(0x50)},
    {Qt::Key_Down, hidKey(0x51)},
    {Qt::Key_Up, hidKey(0x52)},
    {Qt::Key_NumLock, hidKey(0x53)},
    {Qt::Key_Menu, hidKey(0x65)},
    {Qt::Key_PowerOff, hidKey(0x66)},
    {Qt::Key_Help, hidKey(0x75)},
    {Qt::Key_VolumeMute, hidKey(0x7F)},
    {Qt::Key_VolumeUp, hidKey(0x80)},
    {Qt::Key_VolumeDown, hidKey(0x81)},
    {Qt::Key_Control, hidKey(0xE0)},
    {Qt::Key_Shift, hidKey(0xE1)},
    {Qt::Key_Alt, hidKey(0xE2)},
    {Qt::Key_Meta, hidKey(0xE3)},
    {Qt::Key_Super_L, hidKey(0xE3)},
    {Qt::Key_Super_R, hidKey(0xE7)},
    {Qt::Key_AltGr, hidKey(0xE6)},
    {Qt::Key_Sleep, hidUsage(kHidPageGenericDesktop, 0x82)},
    {Qt::Key_MediaTogglePlayPause, consumer(0xCD)},
    {Qt::Key_ScreenSaver, consumer(0x19E)},
    {Qt::Key_Henkan, hidKey(0x8A)},
    {Qt::Key_Muhenkan, hidKey(0x8B)},
    {Qt::Key_Hangul, hidKey(0x90)},
    {Qt::Key_Hangul_Hanja, hidKey(0x91)},
    {Qt::Key_Kana_Lock, hidKey(0x88)},
};

// Keys that the numeric keypad types.
constexpr Pair kQtKeypad[] = {
    {Qt::Key_0, hidKey(0x62)},      {Qt::Key_1, hidKey(0x59)},     {Qt::Key_2, hidKey(0x5A)},
    {Qt::Key_3, hidKey(0x5B)},      {Qt::Key_4, hidKey(0x5C)},     {Qt::Key_5, hidKey(0x5D)},
    {Qt::Key_6, hidKey(0x5E)},      {Qt::Key_7, hidKey(0x5F)},     {Qt::Key_8, hidKey(0x60)},
    {Qt::Key_9, hidKey(0x61)},      {Qt::Key_Slash, hidKey(0x54)}, {Qt::Key_Asterisk, hidKey(0x55)},
    {Qt::Key_Minus, hidKey(0x56)},  {Qt::Key_Plus, hidKey(0x57)},  {Qt::Key_Enter, hidKey(0x58)},
    {Qt::Key_Period, hidKey(0x63)}, {Qt::Key_Equal, hidKey(0x67)},
};

}  // namespace

// Key code 38 becomes kernel code 30, whose row gives usage id 0x04, the letter A. Key code 9
// becomes 1, which gives 0x29, Escape.
std::optional<std::uint32_t> hidUsageFromX11Keycode(std::uint32_t keycode) {
  // The subtraction below is unsigned, so a code under 8 would wrap round to a huge number instead
  // of going negative. Code 8 itself passes and becomes 0, which has no row and so gives none as
  // well.
  if (keycode < 8) return std::nullopt;
  return lookup(kLinux, keycode - 8);
}

// Code 0 is an ordinary key here (usage id 0x04), so a caller cannot take 0 to mean that there is
// no key. Codes that the table skips, such as 0x34 or 0x3F, give none.
std::optional<std::uint32_t> hidUsageFromMacKeyCode(std::uint32_t keyCode) {
  return lookup(kMac, keyCode);
}

// Goes from the most specific rule to the most general: keypad table, computed ranges, then the
// common table. The order matters, because the keypad's digits carry the same Qt key as those of
// the main row.
std::optional<std::uint32_t> hidUsageFromQtKey(int qtKey, bool keypad) {
  // The tables hold unsigned codes, while the range tests below compare the signed value with Qt's
  // enumerators. A negative key fails those tests and turns into a large number that no row holds,
  // so it ends as none.
  const auto key = static_cast<std::uint32_t>(qtKey);
  // Key_1 gives 0x59 with the flag and 0x1E without it. A flagged key that is missing from the
  // keypad table, such as Key_Home, is no failure: it falls through to the rules below and gets
  // the usage of the ordinary key, 0x4A.
  if (keypad)
    if (auto usage = lookup(kQtKeypad, key)) return usage;
  // Qt and HID both number the letters without gaps in alphabetical order, so the distance from A
  // carries over: Key_C is 2 past Key_A and gives 0x06, and Key_Z gives 0x1D.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return hidKey(0x04 + (qtKey - Qt::Key_A));
  // HID counts the main row as 1 to 9 and then 0, while Qt puts 0 before 1. So 1 to 9 run from
  // 0x1E to 0x26 by distance, and 0 needs the line of its own below, with 0x27.
  if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return hidKey(0x1E + (qtKey - Qt::Key_1));
  if (qtKey == Qt::Key_0) return hidKey(0x27);
  // Function keys form two separate runs in HID, 0x3A to 0x45 and 0x68 to 0x73. One formula across
  // both would go wrong at F13, which would get 0x46, the usage of Print Screen. F5 gives 0x3E
  // here, and F15 gives 0x6A on the next line.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return hidKey(0x3A + (qtKey - Qt::Key_F1));
  if (qtKey >= Qt::Key_F13 && qtKey <= Qt::Key_F24) return hidKey(0x68 + (qtKey - Qt::Key_F13));
  // Last resort for symbols, editing keys, modifiers and media keys. Keys that no rule covers, F25
  // for example, come out as none.
  return lookup(kQt, key);
}

}  // namespace app::native
