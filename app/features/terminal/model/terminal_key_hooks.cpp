/*
 * Builds two key hooks as closures: one answers for the selection-copy shortcut and passes other
 * keys to its fallback, the other pastes clipboard text through the callbacks it was given. The
 * copy hook holds its controller by reference, so the controller must outlive it.
 */
#include "features/terminal/model/terminal_key_hooks.h"

#include "features/terminal/model/input_modifier_utils.h"
#include "features/terminal/model/terminal_clipboard.h"
#include "features/terminal/model/terminal_controller.h"

namespace app::models {

bool isSelectionCopyShortcut(const TerminalKeyEvent&) {
  return false;
}

TerminalKeyHook terminalCopyHandler(TerminalController& controller, TerminalKeyHook fallback) {
  return [&controller, fallback = std::move(fallback)](const TerminalKeyEvent& e) {
    if (isSelectionCopyShortcut(e) && controller.hasSelection() && !controller.selectedText().isEmpty()) {
      // Repeats and the release of the shortcut are the copy's too.
      if (e.down && !e.repeat) (void)writeTerminalClipboardPlatform(controller.selectedText());
      return KeyAnswer::handled;
    }
    return fallback ? fallback(e) : KeyAnswer::ignored;
  };
}

TerminalKeyHook terminalPasteKeyHandler(PasteKeyTarget target) {
  return [target = std::move(target)](const TerminalKeyEvent& e) {
    const bool enabled = target.enabled && target.enabled();
    if (!shouldHandleTerminalPasteShortcut(e.alt, e.control, e.down && !e.repeat, e.repeat, e.key, e.meta,
                                           enabled, e.shift))
      return KeyAnswer::ignored;
    const QString text = target.clipboardText ? target.clipboardText() : QString();
    if (!text.isEmpty() && target.mounted && target.mounted()) {
      target.pasteText(text);
      // Asked again after the paste, so clearSelection does not run on a page that went away
      // during pasteText.
      if (target.mounted() && target.clearSelection) target.clearSelection();
    }
    // The key is consumed even with nothing to paste, so it does not become terminal input.
    return KeyAnswer::handled;
  };
}

}  // namespace app::models
