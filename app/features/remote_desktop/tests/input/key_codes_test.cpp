// The physical-key tables, checked against standard sources rather than
// against themselves: the kernel's input codes (X11 adds 8 to them), the
// macOS virtual key names, and the usage names of the USB HID usage tables
// (keyboard page 0x07, consumer page 0x0C, generic desktop page 0x01).
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <QKeyEvent>

#include "core/native/key_codes.h"
#include "core/native/key_event.h"
#include "features/remote_desktop/model/key_names.h"
#include "support/qt_app.h"

namespace app::native {
namespace {

// A usage as the HID usage tables name it.
struct Usage {
  std::uint32_t page;
  std::uint32_t id;
  // Used for the trace of a failing row; the comparisons use page and id alone.
  const char* name;
};

// Keyboard page.
constexpr Usage a{7, 0x04, "Keyboard a and A"}, z{7, 0x1D, "Keyboard z and Z"},
    one{7, 0x1E, "Keyboard 1 and !"}, zero{7, 0x27, "Keyboard 0 and )"},
    enter{7, 0x28, "Keyboard Return (ENTER)"}, escape{7, 0x29, "Keyboard ESCAPE"},
    backspace{7, 0x2A, "Keyboard DELETE (Backspace)"}, tab{7, 0x2B, "Keyboard Tab"},
    space{7, 0x2C, "Keyboard Spacebar"}, minus{7, 0x2D, "Keyboard - and (underscore)"},
    equal{7, 0x2E, "Keyboard = and +"}, bracketLeft{7, 0x2F, "Keyboard [ and {"},
    backslash{7, 0x31, "Keyboard \\ and |"}, semicolon{7, 0x33, "Keyboard ; and :"},
    quote{7, 0x34, "Keyboard ' and \""}, grave{7, 0x35, "Keyboard Grave Accent and Tilde"},
    comma{7, 0x36, "Keyboard , and <"}, slash{7, 0x38, "Keyboard / and ?"},
    capsLock{7, 0x39, "Keyboard Caps Lock"}, f1{7, 0x3A, "Keyboard F1"}, f10{7, 0x43, "Keyboard F10"},
    f11{7, 0x44, "Keyboard F11"}, f12{7, 0x45, "Keyboard F12"}, printScreen{7, 0x46, "Keyboard PrintScreen"},
    scrollLock{7, 0x47, "Keyboard Scroll Lock"}, pause{7, 0x48, "Keyboard Pause"},
    insert{7, 0x49, "Keyboard Insert"}, home{7, 0x4A, "Keyboard Home"}, pageUp{7, 0x4B, "Keyboard PageUp"},
    del{7, 0x4C, "Keyboard Delete Forward"}, end{7, 0x4D, "Keyboard End"},
    pageDown{7, 0x4E, "Keyboard PageDown"}, right{7, 0x4F, "Keyboard RightArrow"},
    left{7, 0x50, "Keyboard LeftArrow"}, down{7, 0x51, "Keyboard DownArrow"}, up{7, 0x52, "Keyboard UpArrow"},
    numLock{7, 0x53, "Keypad Num Lock and Clear"}, kpSlash{7, 0x54, "Keypad /"},
    kpAsterisk{7, 0x55, "Keypad *"}, kpMinus{7, 0x56, "Keypad -"}, kpPlus{7, 0x57, "Keypad +"},
    kpEnter{7, 0x58, "Keypad ENTER"}, kp1{7, 0x59, "Keypad 1 and End"}, kp9{7, 0x61, "Keypad 9 and Page Up"},
    kp0{7, 0x62, "Keypad 0 and Insert"}, kpDot{7, 0x63, "Keypad . and Delete"},
    nonUsBackslash{7, 0x64, "Keyboard Non-US \\ and |"}, application{7, 0x65, "Keyboard Application"},
    power{7, 0x66, "Keyboard Power"}, kpEqual{7, 0x67, "Keypad ="}, f13{7, 0x68, "Keyboard F13"},
    f17{7, 0x6C, "Keyboard F17"}, f24{7, 0x73, "Keyboard F24"}, help{7, 0x75, "Keyboard Help"},
    mute{7, 0x7F, "Keyboard Mute"}, volumeUp{7, 0x80, "Keyboard Volume Up"},
    volumeDown{7, 0x81, "Keyboard Volume Down"}, international3{7, 0x89, "Keyboard International3"},
    lang1{7, 0x90, "Keyboard LANG1"}, lang2{7, 0x91, "Keyboard LANG2"},
    leftControl{7, 0xE0, "Keyboard LeftControl"}, leftShift{7, 0xE1, "Keyboard LeftShift"},
    leftAlt{7, 0xE2, "Keyboard LeftAlt"}, leftGui{7, 0xE3, "Keyboard Left GUI"},
    rightControl{7, 0xE4, "Keyboard RightControl"}, rightShift{7, 0xE5, "Keyboard RightShift"},
    rightAlt{7, 0xE6, "Keyboard RightAlt"}, rightGui{7, 0xE7, "Keyboard Right GUI"};
// Other pages.
constexpr Usage systemSleep{1, 0x82, "System Sleep"}, playPause{0x0C, 0xCD, "Play/Pause"},
    alTerminalLock{0x0C, 0x19E, "AL Terminal Lock/Screensaver"}, acPrint{0x0C, 0x208, "AC Print"},
    pauseConsumer{0x0C, 0xB1, "Pause"};

// Joins page and id into the single number the tables return, so equal ids on different pages stay
// apart.
std::uint32_t usageOf(const Usage& u) {
  return hidUsage(u.page, u.id);
}

// Checks the X11 table from kernel codes. KEY_A is 30, so X11 sends 38, which has to give id 0x04
// on page 7. The last rows leave the keyboard page, so a table that assumed page 7 for each key
// would fail there.
TEST(KeyCodes, KernelInputCodesPlusEightGiveTheirUsages) {
  const struct {
    int kernel;
    Usage usage;
  } rows[] = {
      {KEY_A, a},
      {KEY_Z, z},
      {KEY_1, one},
      {KEY_0, zero},
      {KEY_ENTER, enter},
      {KEY_ESC, escape},
      {KEY_BACKSPACE, backspace},
      {KEY_TAB, tab},
      {KEY_SPACE, space},
      {KEY_MINUS, minus},
      {KEY_EQUAL, equal},
      {KEY_LEFTBRACE, bracketLeft},
      {KEY_BACKSLASH, backslash},
      {KEY_SEMICOLON, semicolon},
      {KEY_APOSTROPHE, quote},
      {KEY_GRAVE, grave},
      {KEY_COMMA, comma},
      {KEY_SLASH, slash},
      {KEY_CAPSLOCK, capsLock},
      {KEY_F1, f1},
      {KEY_F10, f10},
      {KEY_F11, f11},
      {KEY_F12, f12},
      {KEY_SYSRQ, printScreen},
      {KEY_SCROLLLOCK, scrollLock},
      {KEY_PAUSE, pause},
      {KEY_INSERT, insert},
      {KEY_HOME, home},
      {KEY_PAGEUP, pageUp},
      {KEY_DELETE, del},
      {KEY_END, end},
      {KEY_PAGEDOWN, pageDown},
      {KEY_RIGHT, right},
      {KEY_LEFT, left},
      {KEY_DOWN, down},
      {KEY_UP, up},
      {KEY_NUMLOCK, numLock},
      {KEY_KPSLASH, kpSlash},
      {KEY_KPASTERISK, kpAsterisk},
      {KEY_KPMINUS, kpMinus},
      {KEY_KPPLUS, kpPlus},
      {KEY_KPENTER, kpEnter},
      {KEY_KP1, kp1},
      {KEY_KP9, kp9},
      {KEY_KP0, kp0},
      {KEY_KPDOT, kpDot},
      {KEY_102ND, nonUsBackslash},
      {KEY_COMPOSE, application},
      {KEY_POWER, power},
      {KEY_KPEQUAL, kpEqual},
      {KEY_F13, f13},
      {KEY_F17, f17},
      {KEY_F24, f24},
      {KEY_HELP, help},
      {KEY_MUTE, mute},
      {KEY_VOLUMEUP, volumeUp},
      {KEY_VOLUMEDOWN, volumeDown},
      {KEY_YEN, international3},
      {KEY_HANGEUL, lang1},
      {KEY_HANJA, lang2},
      {KEY_LEFTCTRL, leftControl},
      {KEY_LEFTSHIFT, leftShift},
      {KEY_LEFTALT, leftAlt},
      {KEY_LEFTMETA, leftGui},
      {KEY_RIGHTCTRL, rightControl},
      {KEY_RIGHTSHIFT, rightShift},
      {KEY_RIGHTALT, rightAlt},
      {KEY_RIGHTMETA, rightGui},
      {KEY_SLEEP, systemSleep},
      {KEY_PLAYPAUSE, playPause},
      {KEY_SCREENLOCK, alTerminalLock},
      {KEY_PRINT, acPrint},
      {KEY_PAUSECD, pauseConsumer},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message, since the comparison prints bare numbers.
    SCOPED_TRACE(row.usage.name);
    EXPECT_EQ(hidUsageFromX11Keycode(static_cast<std::uint32_t>(row.kernel + 8)), usageOf(row.usage));
  }
  // X11 key code 30 is kernel code 22, which is KEY_U. Forgetting the offset therefore yields a
  // plausible but wrong key rather than nothing.
  EXPECT_NE(hidUsageFromX11Keycode(KEY_A), usageOf(a)) << "without the 8, KEY_A's number is another key's";
  // Key code 0 stands for no physical key, and the macro key has no usage in the table; both have
  // to answer a false value rather than a neighbour's usage.
  EXPECT_FALSE(hidUsageFromX11Keycode(0));
  EXPECT_FALSE(hidUsageFromX11Keycode(KEY_MACRO1 + 8));
}

// Checks the macOS table. Code 0x00 is a real key here, the letter A, so zero cannot be used as
// "no key" as it is for X11. Some names differ from the usage they give: kVK_Delete is Backspace,
// kVK_ANSI_KeypadClear is Num Lock, and kVK_Help is Insert, the key in that place on a PC
// keyboard.
TEST(KeyCodes, MacVirtualKeyCodesGiveTheirUsages) {
  // The virtual key codes under their macOS names.
  const struct {
    // Text for the failure trace; the lookup takes the code.
    const char* name;
    std::uint32_t code;
    Usage usage;
  } rows[] = {
      {"kVK_ANSI_A", 0x00, a},
      {"kVK_ANSI_Z", 0x06, z},
      {"kVK_ANSI_1", 0x12, one},
      {"kVK_ANSI_0", 0x1D, zero},
      {"kVK_ANSI_Equal", 0x18, equal},
      {"kVK_ANSI_Minus", 0x1B, minus},
      {"kVK_ANSI_LeftBracket", 0x21, bracketLeft},
      {"kVK_ANSI_Quote", 0x27, quote},
      {"kVK_ANSI_Semicolon", 0x29, semicolon},
      {"kVK_ANSI_Backslash", 0x2A, backslash},
      {"kVK_ANSI_Comma", 0x2B, comma},
      {"kVK_ANSI_Slash", 0x2C, slash},
      {"kVK_ANSI_Grave", 0x32, grave},
      {"kVK_ISO_Section", 0x0A, nonUsBackslash},
      {"kVK_Return", 0x24, enter},
      {"kVK_Tab", 0x30, tab},
      {"kVK_Space", 0x31, space},
      {"kVK_Delete", 0x33, backspace},
      {"kVK_Escape", 0x35, escape},
      {"kVK_Command", 0x37, leftGui},
      {"kVK_RightCommand", 0x36, rightGui},
      {"kVK_Shift", 0x38, leftShift},
      {"kVK_RightShift", 0x3C, rightShift},
      {"kVK_CapsLock", 0x39, capsLock},
      {"kVK_Option", 0x3A, leftAlt},
      {"kVK_RightOption", 0x3D, rightAlt},
      {"kVK_Control", 0x3B, leftControl},
      {"kVK_RightControl", 0x3E, rightControl},
      {"kVK_F17", 0x40, f17},
      {"kVK_ANSI_KeypadDecimal", 0x41, kpDot},
      {"kVK_ANSI_KeypadMultiply", 0x43, kpAsterisk},
      {"kVK_ANSI_KeypadPlus", 0x45, kpPlus},
      {"kVK_ANSI_KeypadClear", 0x47, numLock},
      {"kVK_VolumeUp", 0x48, volumeUp},
      {"kVK_VolumeDown", 0x49, volumeDown},
      {"kVK_Mute", 0x4A, mute},
      {"kVK_ANSI_KeypadDivide", 0x4B, kpSlash},
      {"kVK_ANSI_KeypadEnter", 0x4C, kpEnter},
      {"kVK_ANSI_KeypadMinus", 0x4E, kpMinus},
      {"kVK_ANSI_KeypadEquals", 0x51, kpEqual},
      {"kVK_ANSI_Keypad0", 0x52, kp0},
      {"kVK_ANSI_Keypad1", 0x53, kp1},
      {"kVK_ANSI_Keypad9", 0x5C, kp9},
      {"kVK_JIS_Yen", 0x5D, international3},
      {"kVK_JIS_Kana", 0x68, lang1},
      {"kVK_JIS_Eisu", 0x66, lang2},
      {"kVK_F1", 0x7A, f1},
      {"kVK_F10", 0x6D, f10},
      {"kVK_F11", 0x67, f11},
      {"kVK_F12", 0x6F, f12},
      {"kVK_F13", 0x69, f13},
      {"kVK_Help", 0x72, insert},
      {"kVK_Home", 0x73, home},
      {"kVK_PageUp", 0x74, pageUp},
      {"kVK_ForwardDelete", 0x75, del},
      {"kVK_End", 0x77, end},
      {"kVK_PageDown", 0x79, pageDown},
      {"kVK_LeftArrow", 0x7B, left},
      {"kVK_RightArrow", 0x7C, right},
      {"kVK_DownArrow", 0x7D, down},
      {"kVK_UpArrow", 0x7E, up},
  };
  for (const auto& row : rows) {
    // Shows both names, because the macOS name and the usage name of one key can differ, as with
    // kVK_Help and Keyboard Insert.
    SCOPED_TRACE(std::string(row.name) + " -> " + row.usage.name);
    EXPECT_EQ(hidUsageFromMacKeyCode(row.code), usageOf(row.usage));
  }
  EXPECT_FALSE(hidUsageFromMacKeyCode(0x3F)) << "kVK_Function has no usage";
}

// Checks the lookup used with a Qt key alone. A shifted symbol leads back to the key that types it
// on a US layout: the exclamation mark to 1, plus to the equals key, the question mark to slash.
// Qt::Key_Shift does not tell its side and counts as the left one, while AltGr is the right Alt.
TEST(KeyCodes, ToolkitKeysWithoutNativeCodesGiveTheKeyOfAUsLayout) {
  const struct {
    int key;
    // Separates keys that share a Qt code: Qt::Key_0 is the digit row's zero when false and the
    // keypad's when true, and plus splits the same way.
    bool keypad;
    Usage usage;
  } rows[] = {
      {Qt::Key_A, false, a},
      {Qt::Key_Z, false, z},
      {Qt::Key_1, false, one},
      {Qt::Key_Exclam, false, one},
      {Qt::Key_0, false, zero},
      {Qt::Key_0, true, kp0},
      {Qt::Key_Enter, true, kpEnter},
      {Qt::Key_Return, false, enter},
      {Qt::Key_Plus, false, equal},
      {Qt::Key_Plus, true, kpPlus},
      {Qt::Key_Question, false, slash},
      {Qt::Key_F1, false, f1},
      {Qt::Key_F24, false, f24},
      {Qt::Key_Shift, false, leftShift},
      {Qt::Key_AltGr, false, rightAlt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.usage.name);
    EXPECT_EQ(hidUsageFromQtKey(row.key, row.keypad), usageOf(row.usage));
  }
}

// The core's key names by usage, for the usages whose names are easy to confuse.
TEST(KeyNames, UsagesAndLogicalKeysNameTheKeysTheCoreKnows) {
  using app::models::keyNameOf;
  // Pairs where a guess from the usage's name would go wrong: the equals key is VK_PLUS, Page Up
  // is VK_PRIOR, left Alt is VK_MENU but right Alt is RAlt. Play/Pause and Pause are two usages
  // that share VK_PAUSE, so a name does not lead back to one usage.
  const struct {
    Usage usage;
    const char* name;
  } byUsage[] = {
      {equal, "VK_PLUS"},
      {numLock, "Num Lock"},
      {kpEnter, "VK_ENTER"},
      {pageUp, "VK_PRIOR"},
      {pageDown, "VK_NEXT"},
      {leftGui, "Meta"},
      {rightGui, "RWin"},
      {rightAlt, "RAlt"},
      {leftAlt, "VK_MENU"},
      {kp0, "VK_NUMPAD0"},
      {kp9, "VK_NUMPAD9"},
      {f12, "VK_F12"},
      {systemSleep, "VK_SLEEP"},
      {playPause, "VK_PAUSE"},
      {pauseConsumer, "VK_PAUSE"},
      {acPrint, "VK_PRINT"},
      {alTerminalLock, "LOCK_SCREEN"},
      {zero, "VK_0"},
      {a, "VK_A"},
  };
  for (const auto& row : byUsage) {
    SCOPED_TRACE(row.usage.name);
    // The logical key is left empty, so the name can come from the usage alone.
    EXPECT_EQ(keyNameOf(usageOf(row.usage), {}), row.name);
  }
  // Keys without a row of their own are named by their meaning, else by their label.
  EXPECT_EQ(keyNameOf(0, {Qt::Key_Backslash}), "VK_BACKSLASH") << "not in the usage rows";
  // Usage 0 matches no row, which leaves the logical key to decide.
  EXPECT_EQ(keyNameOf(0, {Qt::Key_Menu}), "Apps");
  // The third value marks the keypad; it makes the digit VK_NUMPAD3.
  EXPECT_EQ(keyNameOf(0, {Qt::Key_3, KeySide::none, true}), "VK_NUMPAD3");
  // The side is given explicitly here, since the Qt code is the same for both Shift keys.
  EXPECT_EQ(keyNameOf(0, {Qt::Key_Shift, KeySide::right}), "RShift");
  // A usage that is valid but unnamed falls through in the same way as usage 0.
  EXPECT_EQ(keyNameOf(usageOf(grave), {Qt::Key_QuoteLeft}), "`") << "the grave accent has no name: its label";
  // Comes out without the VK_ prefix that F12 has in the usage rows above.
  EXPECT_EQ(keyNameOf(0, {Qt::Key_F20}), "F20");
}

// The keyboard state: X11's held-key repeats, ups without downs, sides of
// modifiers from the key codes, and lock keys from the state bits.
TEST(KeyboardStateTest, FollowsTheKeysAndDropsWhatMustNotReachTheSession) {
  // The steps below share one KeyboardState and build on each other: keys pressed earlier stay
  // down until they are released or the state is cleared, so their order matters.
  runner_test::ensureApp();
  KeyboardState state;
  // The key symbol is 0 and the Qt modifiers are empty for each event, so sides and modifiers can
  // come only from the key code and the state bits. A false result means that the event was
  // dropped.
  auto key = [&](QEvent::Type type, int qtKey, quint32 keycode, quint32 bits, const QString& text = {},
                 bool repeat = false) {
    QKeyEvent e(type, qtKey, Qt::NoModifier, keycode, 0, bits, text, repeat);
    return state.translate(e);
  };
  const auto shiftRight = key(QEvent::KeyPress, Qt::Key_Shift, KEY_RIGHTSHIFT + 8, 0);
  ASSERT_TRUE(shiftRight);
  EXPECT_EQ(shiftRight->event.logicalKey, logical::kShiftRight);
  // The state bits are 0 because X11 reports them from before the press, yet Shift already counts
  // as held: the event's own key has to be added.
  EXPECT_TRUE(shiftRight->raw.data.shift);

  // Bit 0x01 is Shift, still held from the step above.
  const auto first = key(QEvent::KeyPress, Qt::Key_Q, KEY_Q + 8, 0x01, "Q");
  EXPECT_EQ(first->event.kind, KeyEventKind::down);
  EXPECT_EQ(first->event.character, "Q");
  // X11 sends a held key as pairs of release and press. Passing this release on would make the
  // session see Q let go while it is still down.
  EXPECT_FALSE(key(QEvent::KeyRelease, Qt::Key_Q, KEY_Q + 8, 0x01, "Q", true)) << "X11's repeat release";
  // Q is still recorded as down because the release was dropped, which is what makes this press a
  // repeat and not a second down.
  const auto again = key(QEvent::KeyPress, Qt::Key_Q, KEY_Q + 8, 0x01, "Q", true);
  EXPECT_EQ(again->event.kind, KeyEventKind::repeat);
  EXPECT_TRUE(again->raw.repeat);
  // Ids run from 0x04 for A, so Q, sixteen letters on, is 0x14. The repeat added no entry, and the
  // right Shift of the first step is still there.
  EXPECT_EQ(state.physicalKeysPressed(), (std::set<std::uint32_t>{hidKey(0x14), hid::kShiftRight}));

  // Forgets the held keys, as when the keyboard goes elsewhere. The release of Q that follows then
  // has no matching down and has to be dropped.
  state.clear();
  EXPECT_FALSE(key(QEvent::KeyRelease, Qt::Key_Q, KEY_Q + 8, 0)) << "its down was before the keyboard left";
  // This Tab stays down on purpose: its release at the end needs a recorded down to pass as an up.
  const auto tab = key(QEvent::KeyPress, Qt::Key_Tab, KEY_TAB + 8, 0, "\t");
  EXPECT_FALSE(tab->event.character) << "control characters are keys, not text";

  // X11 reports the state before the event: Caps Lock's own press turns it on.
  key(QEvent::KeyPress, Qt::Key_CapsLock, KEY_CAPSLOCK + 8, 0x10);
  // The bits held Num Lock alone (0x10); Caps Lock comes from the press itself.
  EXPECT_EQ(state.lockModes(), kLockCaps | kLockNum);
  key(QEvent::KeyRelease, Qt::Key_CapsLock, KEY_CAPSLOCK + 8, 0x12);
  // By the release the bits are 0x12, with both locks on. The release must not toggle Caps Lock a
  // second time.
  EXPECT_EQ(state.lockModes(), kLockCaps | kLockNum);
  const auto up = key(QEvent::KeyRelease, Qt::Key_Tab, KEY_TAB + 8, 0x02);
  // The bits now hold Caps Lock alone (0x02). Num Lock goes off although no key event for it was
  // seen, so the modes follow the bits of the latest event and not a count of presses.
  EXPECT_EQ(state.lockModes(), kLockCaps);
  EXPECT_EQ(up->event.kind, KeyEventKind::up);
}

}  // namespace
}  // namespace app::native
