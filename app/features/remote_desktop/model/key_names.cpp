/*
 * Turns a key into the name string used for it, such as "VK_A" or "RControl". keyNameOf tries the
 * physical key's HID usage first, then the logical key, and falls back on the logical key's own
 * label. Both lookups compute the names of letters, digits and function keys from their code
 * ranges and scan small constant tables for the rest. An empty optional means "no name here" and
 * passes control to the next step. No state is kept, so calls may come in any order.
 */
#include "features/remote_desktop/model/key_names.h"

#include <Qt>

#include "core/native/key_codes.h"

namespace app::models {

namespace {

using native::hidKey;
using native::hidUsage;
using native::KeySide;
using native::LogicalKey;

struct Row {
  std::uint32_t usage;
  const char* name;
};

// Usages that keyNameByUsage does not compute from a range. Rows carry the page as well as the id,
// since some lie outside the keyboard page. Several usages may share a name (0x28 and 0x58 both
// give "VK_ENTER"), so a name cannot be mapped back to one key.
constexpr Row kByUsage[] = {
    {hidUsage(0x01, 0x82), "VK_SLEEP"},
    {hidKey(0x28), "VK_ENTER"},
    {hidKey(0x29), "VK_ESCAPE"},
    {hidKey(0x2A), "VK_BACK"},
    {hidKey(0x2B), "VK_TAB"},
    {hidKey(0x2C), "VK_SPACE"},
    {hidKey(0x2D), "VK_MINUS"},
    {hidKey(0x2E), "VK_PLUS"},
    {hidKey(0x2F), "VK_LBRACKET"},
    {hidKey(0x30), "VK_RBRACKET"},
    {hidKey(0x33), "VK_SEMICOLON"},
    {hidKey(0x34), "VK_QUOTE"},
    {hidKey(0x36), "VK_COMMA"},
    {hidKey(0x38), "VK_SLASH"},
    {hidKey(0x39), "VK_CAPITAL"},
    {hidKey(0x49), "VK_INSERT"},
    {hidKey(0x4A), "VK_HOME"},
    {hidKey(0x4B), "VK_PRIOR"},
    {hidKey(0x4C), "VK_DELETE"},
    {hidKey(0x4D), "VK_END"},
    {hidKey(0x4E), "VK_NEXT"},
    {hidKey(0x4F), "VK_RIGHT"},
    {hidKey(0x50), "VK_LEFT"},
    {hidKey(0x51), "VK_DOWN"},
    {hidKey(0x52), "VK_UP"},
    {hidKey(0x53), "Num Lock"},
    {hidKey(0x54), "VK_DIVIDE"},
    {hidKey(0x55), "VK_MULTIPLY"},
    {hidKey(0x56), "VK_SUBTRACT"},
    {hidKey(0x57), "VK_ADD"},
    {hidKey(0x58), "VK_ENTER"},
    {hidKey(0x62), "VK_NUMPAD0"},
    {hidKey(0x63), "VK_DECIMAL"},
    {hidKey(0x75), "VK_HELP"},
    {hidKey(0x77), "VK_SELECT"},
    {hidKey(0x88), "VK_KANA"},
    {hidKey(0x8A), "VK_CONVERT"},
    {hidKey(0xE0), "VK_CONTROL"},
    {hidKey(0xE1), "VK_SHIFT"},
    {hidKey(0xE2), "VK_MENU"},
    {hidKey(0xE3), "Meta"},
    {hidKey(0xE4), "RControl"},
    {hidKey(0xE5), "RShift"},
    {hidKey(0xE6), "RAlt"},
    {hidKey(0xE7), "RWin"},
    {hidUsage(0x0C, 0xB1), "VK_PAUSE"},
    {hidUsage(0x0C, 0xCD), "VK_PAUSE"},
    {hidUsage(0x0C, 0x19E), "LOCK_SCREEN"},
    {hidUsage(0x0C, 0x208), "VK_PRINT"},
};

struct KeyRow {
  int key;
  const char* name;
};

// Keys without side or keypad.
constexpr KeyRow kByKey[] = {
    {Qt::Key_Space, "VK_SPACE"},
    {Qt::Key_QuoteDbl, "VK_QUOTE"},
    {Qt::Key_Comma, "VK_COMMA"},
    {Qt::Key_Minus, "VK_MINUS"},
    {Qt::Key_Slash, "VK_SLASH"},
    {Qt::Key_Semicolon, "VK_SEMICOLON"},
    {Qt::Key_Equal, "VK_PLUS"},
    {Qt::Key_BracketLeft, "VK_LBRACKET"},
    {Qt::Key_Backslash, "VK_BACKSLASH"},
    {Qt::Key_BracketRight, "VK_RBRACKET"},
    {Qt::Key_Backspace, "VK_BACK"},
    {Qt::Key_Tab, "VK_TAB"},
    {Qt::Key_Return, "VK_ENTER"},
    {Qt::Key_Enter, "VK_ENTER"},
    {Qt::Key_Escape, "VK_ESCAPE"},
    {Qt::Key_Delete, "VK_DELETE"},
    {Qt::Key_CapsLock, "VK_CAPITAL"},
    {Qt::Key_Down, "VK_DOWN"},
    {Qt::Key_Left, "VK_LEFT"},
    {Qt::Key_Right, "VK_RIGHT"},
    {Qt::Key_Up, "VK_UP"},
    {Qt::Key_End, "VK_END"},
    {Qt::Key_Home, "VK_HOME"},
    {Qt::Key_PageDown, "VK_NEXT"},
    {Qt::Key_PageUp, "VK_PRIOR"},
    {Qt::Key_Clear, "VK_CLEAR"},
    {Qt::Key_Insert, "VK_INSERT"},
    {Qt::Key_Cancel, "VK_CANCEL"},
    {Qt::Key_Execute, "VK_EXECUTE"},
    {Qt::Key_Help, "VK_HELP"},
    {Qt::Key_Pause, "VK_PAUSE"},
    {Qt::Key_Select, "VK_SELECT"},
    {Qt::Key_Print, "VK_PRINT"},
    {Qt::Key_Henkan, "VK_CONVERT"},
    {Qt::Key_Hangul, "VK_HANGUL"},
    {Qt::Key_Hangul_Hanja, "VK_HANJA"},
    {Qt::Key_Hangul_Jeonja, "VK_JUNJA"},
    {Qt::Key_Kana_Lock, "VK_KANA"},
    {Qt::Key_Kanji, "VK_KANJI"},
    {Qt::Key_Menu, "Apps"},
    {Qt::Key_Sleep, "VK_SLEEP"},
};

// Searched only when the keypad flag is set: Qt::Key_Minus is "VK_SUBTRACT" here but "VK_MINUS" in
// kByKey.
constexpr KeyRow kByKeypadKey[] = {
    {Qt::Key_Asterisk, "VK_MULTIPLY"}, {Qt::Key_Plus, "VK_ADD"},     {Qt::Key_Minus, "VK_SUBTRACT"},
    {Qt::Key_Period, "VK_DECIMAL"},    {Qt::Key_Slash, "VK_DIVIDE"}, {Qt::Key_Enter, "VK_ENTER"},
};

// An unknown side counts as left for Control, Shift and Alt.
std::optional<QString> modifierName(const LogicalKey& k) {
  const bool right = k.side == KeySide::right;
  switch (k.key) {
    case Qt::Key_Control:
      return QString::fromLatin1(right ? "RControl" : "VK_CONTROL");
    case Qt::Key_Shift:
      return QString::fromLatin1(right ? "RShift" : "VK_SHIFT");
    case Qt::Key_Alt:
      return QString::fromLatin1(right ? "RAlt" : "VK_MENU");
    case Qt::Key_Meta:
      // A Meta with a side gets no name here; its usage, 0xE3 or 0xE7, is what tells "Meta" from
      // "RWin".
      return k.side == KeySide::none ? std::optional<QString>(QStringLiteral("Meta")) : std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<QString> keyNameByUsage(std::uint32_t usage) {
  // Ids repeat across pages, so the ranges hold for the keyboard page alone; without this test id
  // 0x04 of another page would become "VK_A".
  if (native::hidPage(usage) == native::kHidPageKeyboard) {
    const std::uint32_t id = native::hidId(usage);
    // 0x06 - 0x04 = 2, so usage 0x06 gives "VK_C".
    if (id >= 0x04 && id <= 0x1D) return QStringLiteral("VK_") + QChar('A' + static_cast<int>(id - 0x04));
    if (id >= 0x1E && id <= 0x26) return QStringLiteral("VK_%1").arg(id - 0x1D);
    // HID puts 0 after 9; the formula above would make this "VK_10".
    if (id == 0x27) return QStringLiteral("VK_0");
    if (id >= 0x3A && id <= 0x45) return QStringLiteral("VK_F%1").arg(id - 0x39);
    // 0x59 gives "VK_NUMPAD1"; keypad 0 follows 9 at 0x62 and has its own row in kByUsage.
    if (id >= 0x59 && id <= 0x61) return QStringLiteral("VK_NUMPAD%1").arg(id - 0x58);
  }
  for (const Row& row : kByUsage)
    if (row.usage == usage) return QString::fromLatin1(row.name);
  return std::nullopt;
}

std::optional<QString> keyNameByLogicalKey(const LogicalKey& k) {
  // Must come before the side test below, which turns away every key that has a side.
  if (auto modifier = modifierName(k)) return modifier;
  if (k.keypad) {
    if (k.key >= Qt::Key_0 && k.key <= Qt::Key_9) return QStringLiteral("VK_NUMPAD%1").arg(k.key - Qt::Key_0);
    for (const KeyRow& row : kByKeypadKey)
      if (row.key == k.key) return QString::fromLatin1(row.name);
    // Stops here so that a keypad key never takes a name from the main-block rules, such as
    // "VK_HOME" for Qt::Key_Home.
    return std::nullopt;
  }
  if (k.side != KeySide::none) return std::nullopt;
  if (k.key >= Qt::Key_0 && k.key <= Qt::Key_9) return QStringLiteral("VK_%1").arg(k.key - Qt::Key_0);
  // Qt's letter key codes equal the capital letters' character codes, so the code itself is the
  // letter.
  if (k.key >= Qt::Key_A && k.key <= Qt::Key_Z) return QStringLiteral("VK_") + QChar(k.key);
  if (k.key >= Qt::Key_F1 && k.key <= Qt::Key_F12)
    return QStringLiteral("VK_F%1").arg(k.key - Qt::Key_F1 + 1);
  for (const KeyRow& row : kByKey)
    if (row.key == k.key) return QString::fromLatin1(row.name);
  return std::nullopt;
}

// The physical key wins, so the name follows the key's position and not the layout: usage 0x04 is
// "VK_A" even where that key types Q. The label is returned as it is, so callers may get text
// outside the tables.
QString keyNameOf(std::uint32_t physicalKey, const LogicalKey& logicalKey) {
  if (auto name = keyNameByUsage(physicalKey)) return *name;
  if (auto name = keyNameByLogicalKey(logicalKey)) return *name;
  return logicalKey.label();
}

}  // namespace app::models
