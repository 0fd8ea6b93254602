/*
 * Turns typed or pasted text into the payload for a remote terminal. prepareTerminalInputPayload
 * picks the route: a paste ignores Control and Alt and gets at most the bracketed paste markers,
 * while keyboard text is changed only when a modifier is on and the text is one printable
 * grapheme. Longer keyboard text passes through as it is.
 */
#include "features/terminal/model/input_modifier_utils.h"

#include <QTextBoundaryFinder>

namespace app::models {

namespace {

bool isOneGrapheme(const QString& text) {
  if (text.isEmpty()) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  return finder.toNextBoundary() == text.size();
}

QString controlForm(const QString& text) {
  if (!isOneGrapheme(text)) return text;
  const auto ucs = text.toUcs4();
  // One grapheme can hold several code points, such as a letter with a combining accent, and those
  // have no control form.
  if (ucs.size() != 1) return text;
  const char32_t c = ucs.front();
  int code = -1;
  // Both cases give the same code: 'c' is 99 - 96 = 3 and 'C' is 67 - 64 = 3.
  if (c >= 'a' && c <= 'z')
    code = int(c) - 96;
  else if (c >= 'A' && c <= 'Z')
    code = int(c) - 64;
  else if (c == ' ')
    code = 0;
  else if (c == '[')
    code = 27;
  else if (c == '\\')
    code = 28;
  else if (c == ']')
    code = 29;
  else if (c == '^')
    code = 30;
  else if (c == '_' || c == '/')
    code = 31;
  // Space maps to the valid code 0, which is why "no match" is -1.
  return code < 0 ? text : QString(QChar(code));
}

}  // namespace

bool shouldApplyTerminalInputModifiers(const QString& text) {
  if (!isOneGrapheme(text)) return false;
  const ushort first = text.at(0).unicode();
  return first > 31 && first != 127;
}

QString applyTerminalInputModifiers(const QString& text, bool alt, bool ctrl) {
  QString out = ctrl ? controlForm(text) : text;
  // Escape goes in front of the control form, so Control and Alt with 'c' send 27, then 3.
  if (alt) out.prepend(QChar(27));
  return out;
}

QString terminalPastePayload(const QString& text, bool bracketedPasteMode) {
  if (!bracketedPasteMode) return text;
  return QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~");
}

QString prepareTerminalInputPayload(const QString& text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source) {
  if (source == TerminalInputSource::paste) return terminalPastePayload(text, bracketedPasteMode);
  if ((ctrl || alt) && shouldApplyTerminalInputModifiers(text))
    return applyTerminalInputModifiers(text, alt, ctrl);
  return text;
}

bool shouldHandleTerminalPasteShortcut(bool alt, bool control, bool isKeyDown, bool isKeyRepeat, int key,
                                       bool meta, bool enabled, bool shift) {
  return enabled && (isKeyDown || isKeyRepeat) && key == Qt::Key_V && meta && !alt && !control && !shift;
}

}  // namespace app::models
