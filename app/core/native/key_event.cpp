/*
 * Translates Qt key events into the two event forms of the input paths and follows which keys are
 * held. For each event, KeyboardState::translate first finds the physical key, then the logical
 * key from it, then brings the lock bits and the map of held keys up to date, and only then fills
 * in both forms. The map decides whether a press is a down or a repeat and whether an up is passed
 * on, and the modifier flags are computed from it too. Events therefore have to reach translate in
 * the order they happen.
 */
#include "core/native/key_event.h"

#include <QKeyEvent>
#include <QKeySequence>

#include "core/native/key_codes.h"

namespace app::native {

namespace {

#if defined(Q_OS_MACOS)
// Caps Lock in the modifier flags of a macOS event, bit 16.
constexpr std::uint32_t kMacCapsLock = 1u << 16;
#else
// X11 state bits of Caps Lock and (as commonly mapped) Num Lock.
constexpr std::uint32_t kX11Lock = 0x02, kX11Mod2 = 0x10;
#endif

struct Name {
  int key;
  const char* name;
};
// Searched by label() before its character ranges. Space has to be listed because those ranges
// start above 0x20. Names are read as Latin-1.
constexpr Name kNames[] = {
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backtab, "Tab"},
    {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Return, "Enter"},
    {Qt::Key_Enter, "Enter"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print Screen"},
    {Qt::Key_Clear, "Clear"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_Left, "Arrow Left"},
    {Qt::Key_Up, "Arrow Up"},
    {Qt::Key_Right, "Arrow Right"},
    {Qt::Key_Down, "Arrow Down"},
    {Qt::Key_PageUp, "Page Up"},
    {Qt::Key_PageDown, "Page Down"},
    {Qt::Key_CapsLock, "Caps Lock"},
    {Qt::Key_NumLock, "Num Lock"},
    {Qt::Key_ScrollLock, "Scroll Lock"},
    {Qt::Key_Menu, "Context Menu"},
    {Qt::Key_Help, "Help"},
    {Qt::Key_Space, " "},
    {Qt::Key_Super_L, "Super"},
    {Qt::Key_Super_R, "Super"},
    {Qt::Key_Dead_Grave, "Dead"},
    {Qt::Key_Dead_Acute, "Dead"},
    {Qt::Key_Dead_Circumflex, "Dead"},
    {Qt::Key_Dead_Tilde, "Dead"},
    {Qt::Key_Dead_Diaeresis, "Dead"},
};

// An empty result means the key is none of these four, and label() then goes on to its other
// rules. Key_Shift with the right side gives "Shift Right", and without a side just "Shift".
QString modifierName(const LogicalKey& k) {
  QString base;
  switch (k.key) {
    case Qt::Key_Control:
      base = QStringLiteral("Control");
      break;
    case Qt::Key_Shift:
      base = QStringLiteral("Shift");
      break;
    case Qt::Key_Alt:
      base = QStringLiteral("Alt");
      break;
    case Qt::Key_Meta:
      base = QStringLiteral("Meta");
      break;
    default:
      return {};
  }
  if (k.side == KeySide::left) return base + QStringLiteral(" Left");
  if (k.side == KeySide::right) return base + QStringLiteral(" Right");
  return base;
}

// The logical key of a modifier usage, by its side.
std::optional<LogicalKey> modifierOf(std::uint32_t usage) {
  // The cases cover usage ids 0xE0 to 0xE7, the range that isModifierUsage accepts.
  switch (usage) {
    case hid::kControlLeft:
      return logical::kControlLeft;
    case hid::kShiftLeft:
      return logical::kShiftLeft;
    case hid::kAltLeft:
      return logical::kAltLeft;
    case hid::kMetaLeft:
      return logical::kMetaLeft;
    case hid::kControlRight:
      return logical::kControlRight;
    case hid::kShiftRight:
      return logical::kShiftRight;
    case hid::kAltRight:
      return logical::kAltRight;
    case hid::kMetaRight:
      return logical::kMetaRight;
    default:
      return std::nullopt;
  }
}

// With both codes at 0 the event counts as synthetic, and its native modifiers say nothing about
// the lock keys.
bool hasNativeCodes(const QKeyEvent& e) {
  return e.nativeScanCode() != 0 || e.nativeVirtualKey() != 0;
}

// Android is tested before Linux because Qt defines Q_OS_LINUX there as well.
RawKeyPlatform rawPlatform() {
#if defined(Q_OS_MACOS)
  return RawKeyPlatform::macos;
#elif defined(Q_OS_WIN)
  return RawKeyPlatform::windows;
#elif defined(Q_OS_ANDROID)
  return RawKeyPlatform::android;
#elif defined(Q_OS_LINUX)
  return RawKeyPlatform::linuxX11;
#else
  return RawKeyPlatform::other;
#endif
}

// Lock keys as the event's native modifiers tell them. X11 reports the state
// before the event, so a lock key's own press turns its bit over.
int nativeLockModes(const QKeyEvent& e, std::uint32_t usage, int previous) {
  const std::uint32_t bits = e.nativeModifiers();
  int modes = previous;
#if defined(Q_OS_MACOS)
  // Replaces only the Caps Lock bit; the other lock bits stay as they were.
  modes = (modes & ~kLockCaps) | ((bits & kMacCapsLock) ? kLockCaps : 0);
  (void)usage;
#else
  // An auto-repeated press must not count, or holding a lock key would flip its bit again and
  // again.
  const bool press = e.type() == QEvent::KeyPress && !e.isAutoRepeat();
  bool caps = bits & kX11Lock;
  bool num = bits & kX11Mod2;
  if (press && usage == hid::kCapsLock) caps = !caps;
  if (press && usage == hid::kNumLock) num = !num;
  // Scroll Lock is carried over, since translate() tracks it by itself. With previous at 8, a Caps
  // Lock press whose bits are 0x10 gives 8 + 2 + 4 = 14.
  modes = (modes & kLockScroll) | (caps ? kLockCaps : 0) | (num ? kLockNum : 0);
#endif
  return modes;
}

// Control characters are keys, not text.
std::optional<QString> characterOf(const QKeyEvent& e) {
  const QString text = e.text();
  if (text.isEmpty()) return std::nullopt;
  // One control character rejects the whole text, so Ctrl+C, which may arrive as U+0003, yields no
  // character.
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
  return text;
}

}  // namespace

// The first rule that matches wins: modifier, keypad, named key, function key, printable
// character, and at last Qt's own name.
QString LogicalKey::label() const {
  if (QString m = modifierName(*this); !m.isEmpty()) return m;
  // Key_7 gives "Numpad 7". Other keypad keys, such as Key_Plus, go on to the general rules and
  // read "+".
  if (keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return QStringLiteral("Numpad %1").arg(key - Qt::Key_0);
    if (key == Qt::Key_Enter) return QStringLiteral("Numpad Enter");
  }
  for (const Name& n : kNames)
    if (n.key == key) return QString::fromLatin1(n.name);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
  if (key > 0x20 && key < 0x7f) return QString(QChar(key)).toUpper();
  if (key >= 0xa0 && key <= 0xff) return QString(QChar(key)).toUpper();
  // Must precede QKeySequence, so that a missing or unknown key gives an empty label.
  if (key <= 0 || key == Qt::Key_unknown) return {};
  return QKeySequence(key).toString(QKeySequence::PortableText);
}

bool isAltKey(const LogicalKey& k) {
  return k.key == Qt::Key_Alt || k.key == Qt::Key_AltGr;
}
bool isControlKey(const LogicalKey& k) {
  return k.key == Qt::Key_Control;
}
bool isShiftKey(const LogicalKey& k) {
  return k.key == Qt::Key_Shift;
}
bool isMetaKey(const LogicalKey& k) {
  return k.key == Qt::Key_Meta || k.key == Qt::Key_Super_L || k.key == Qt::Key_Super_R;
}

// Returns 0 when no table knows the key. No real usage is 0, because the page sits in the upper
// bits.
std::uint32_t physicalKeyOf(const QKeyEvent& e) {
  std::optional<std::uint32_t> usage;
#if defined(Q_OS_MACOS)
  if (hasNativeCodes(e)) usage = hidUsageFromMacKeyCode(e.nativeVirtualKey());
#else
  if (e.nativeScanCode() != 0) usage = hidUsageFromX11Keycode(e.nativeScanCode());
#endif
  // Also reached when there was a native code but its table has no row for it.
  if (!usage) usage = hidUsageFromQtKey(e.key(), e.modifiers().testFlag(Qt::KeypadModifier));
  return usage.value_or(0);
}

// The physical key decides first, because it tells the side: usage id 0xE5 gives the right Shift,
// where Qt's key says only Shift.
LogicalKey logicalKeyOf(const QKeyEvent& e, std::uint32_t physicalKey) {
  if (auto modifier = modifierOf(physicalKey)) return *modifier;
  LogicalKey k;
  k.key = e.key();
  if (k.key == Qt::Key_AltGr) return logical::kAltRight;
  k.keypad = e.modifiers().testFlag(Qt::KeypadModifier);
  return k;
}

std::optional<TranslatedKey> KeyboardState::translate(const QKeyEvent& e) {
  const bool press = e.type() == QEvent::KeyPress;
  if (!press && e.type() != QEvent::KeyRelease) return std::nullopt;
  // X11 sends a held key as release and press pairs, both marked.
  if (!press && e.isAutoRepeat()) return std::nullopt;
  const std::uint32_t physical = physicalKeyOf(e);
  const LogicalKey logicalKey = logicalKeyOf(e, physical);
  // Skipped for synthetic events, whose empty modifier bits would switch the lock states off. It
  // runs before the held-key check, so even an up that is dropped below refreshes them.
  if (hasNativeCodes(e)) m_lockModes = nativeLockModes(e, physical, m_lockModes);

  KeyEventKind kind;
  // Held keys are found by physical key, so an up still matches its down when the logical key has
  // changed in between, as when Shift is let go first.
  auto held = m_pressed.find(physical);
  if (press) {
    kind = held != m_pressed.end() ? KeyEventKind::repeat : KeyEventKind::down;
    if (kind == KeyEventKind::down) {
      m_pressed.emplace(physical, logicalKey);
      // Flips on a first down only: 0 becomes 8, the next press makes it 0 again, and repeats
      // leave it alone.
      if (physical == hid::kScrollLock) m_lockModes ^= kLockScroll;
    }
  } else {
    if (held == m_pressed.end()) return std::nullopt;
    kind = KeyEventKind::up;
    m_pressed.erase(held);
  }

  TranslatedKey out;
  out.event.kind = kind;
  out.event.physicalKey = physical;
  out.event.logicalKey = logicalKey;
  // A key-up types nothing.
  if (kind != KeyEventKind::up) out.event.character = characterOf(e);
  out.event.timestamp = static_cast<std::int64_t>(e.timestamp());

  // Read after the map has changed, so the down of Shift already reports shift, and its up does so
  // only if another Shift is still held.
  const ModifierState mods = modifiers();
  RawKeyEvent& raw = out.raw;
  raw.down = kind != KeyEventKind::up;
  raw.repeat = kind == KeyEventKind::repeat;
  raw.character = out.event.character;
  raw.data.platform = rawPlatform();
  raw.data.keyCode = static_cast<int>(e.nativeVirtualKey());
  raw.data.scanCode = static_cast<int>(e.nativeScanCode());
  raw.data.modifierBits = e.nativeModifiers();
  raw.data.alt = mods.alt;
  raw.data.ctrl = mods.ctrl;
  raw.data.shift = mods.shift;
  raw.data.meta = mods.meta;
  raw.data.physicalKey = physical;
  raw.data.logicalKey = logicalKey;
  return out;
}

std::set<std::uint32_t> KeyboardState::physicalKeysPressed() const {
  std::set<std::uint32_t> keys;
  for (const auto& [physical, logicalKey] : m_pressed) keys.insert(physical);
  return keys;
}

// Ordered by physical key, and a logical key appears twice if two held keys share it.
std::vector<LogicalKey> KeyboardState::logicalKeysPressed() const {
  std::vector<LogicalKey> keys;
  for (const auto& [physical, logicalKey] : m_pressed) keys.push_back(logicalKey);
  return keys;
}

// Side and keypad count in the comparison: with the left Shift held, logical::kShift is not found.
// modifiers() answers for either side.
bool KeyboardState::isLogicalKeyPressed(const LogicalKey& key) const {
  for (const auto& [physical, logicalKey] : m_pressed)
    if (logicalKey == key) return true;
  return false;
}

// Worked out from the held keys and not from Qt's modifier flags, so clear() releases the
// modifiers too.
ModifierState KeyboardState::modifiers() const {
  ModifierState m;
  for (const auto& [physical, k] : m_pressed) {
    m.alt = m.alt || isAltKey(k);
    m.ctrl = m.ctrl || isControlKey(k);
    m.shift = m.shift || isShiftKey(k);
    m.meta = m.meta || isMetaKey(k);
  }
  return m;
}

}  // namespace app::native
