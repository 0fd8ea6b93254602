// What goes to a remote terminal for typed text under a latched Control or Alt,
// for pasted text, and whether a key press is the paste shortcut.
#pragma once

#include <QString>

namespace app::models {

enum class TerminalInputSource { keyboard, paste };

QString prepareTerminalInputPayload(const QString& text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source);
QString applyTerminalInputModifiers(const QString& text, bool alt, bool ctrl);
// One grapheme whose first unit is printable (above 31, not 127).
bool shouldApplyTerminalInputModifiers(const QString& text);
QString terminalPastePayload(const QString& text, bool bracketedPasteMode);
// On a Mac Qt reports Command as Control and Control as Meta; elsewhere
// Command is the Meta (system) key.
inline bool commandHeld(Qt::KeyboardModifiers m) {
#if defined(Q_OS_MACOS)
  return m & Qt::ControlModifier;
#else
  return m & Qt::MetaModifier;
#endif
}
inline bool controlHeld(Qt::KeyboardModifiers m) {
#if defined(Q_OS_MACOS)
  return m & Qt::MetaModifier;
#else
  return m & Qt::ControlModifier;
#endif
}

bool shouldHandleTerminalPasteShortcut(bool alt, bool control, bool isKeyDown, bool isKeyRepeat, int key,
                                       bool meta, bool enabled, bool shift);

}  // namespace app::models
