/*
 * Keeps a peer id grouped while it is typed and while it is held; both ways go through formatID,
 * and reading the id strips the spaces again.
 */
#include "kit/formatter/id_text_controls.h"

#include <algorithm>

#include "kit/formatter/id_formatter.h"

namespace app::common {

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue) {
  if (newValue.text.isEmpty()) {
    TextEditingValue cleared = newValue;
    cleared.text.clear();
    return cleared;
  }
  // A mere caret or selection change passes through, since the code below would collapse the
  // selection.
  if (newValue.text == oldValue.text) return newValue;
  TextEditingValue formatted = newValue;
  formatted.text = formatID(newValue.text);
  // Deleting the first digit of "1 234" would put the caret before the text.
  const int caret = newValue.selectionExtent + int(formatted.text.size() - newValue.text.size());
  // Typing 4 after "123" gives "1234" with the caret at 4; grouping adds one space, so it moves to
  // 5.
  formatted.selectionBase = formatted.selectionExtent = std::clamp(caret, 0, int(formatted.text.size()));
  return formatted;
}

void IDTextEditingController::setText(const QString& text) {
  // Stopping on equal text keeps a slot that writes the same text back from looping.
  if (text == m_text) return;
  m_text = text;
  emit textChanged(m_text);
}

QString IDTextEditingController::id() const {
  return trimID(m_text);
}

void IDTextEditingController::setId(const QString& id) {
  setText(formatID(id));
}

}  // namespace app::common
