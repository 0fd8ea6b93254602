// The terminal view's key hook, which sees each key before the view turns it
// into input: the selection-copy shortcut, then an optional fallback. The
// desktop page installs it without a fallback; the fallback here is the
// compact layout's paste key.
#pragma once

#include <QString>
#include <functional>

namespace app::models {

class TerminalController;

enum class KeyAnswer { handled, ignored };

struct TerminalKeyEvent {
  int key = 0;
  bool down = true;
  bool repeat = false;
  bool alt = false, control = false, meta = false, shift = false;
};

using TerminalKeyHook = std::function<KeyAnswer(const TerminalKeyEvent&)>;

// No key copies the selection on this platform: Command+C is the window's.
bool isSelectionCopyShortcut(const TerminalKeyEvent& event);

TerminalKeyHook terminalCopyHandler(TerminalController& controller, TerminalKeyHook fallback = {});

// What the compact layout's paste key reaches. `mounted` is asked again after
// the clipboard is read, as the page can go meanwhile.
struct PasteKeyTarget {
  std::function<bool()> enabled;
  std::function<bool()> mounted;
  std::function<QString()> clipboardText;
  std::function<void(const QString&)> pasteText;
  std::function<void()> clearSelection;
};

TerminalKeyHook terminalPasteKeyHandler(PasteKeyTarget target);

}  // namespace app::models
