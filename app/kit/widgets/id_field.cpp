/*
 * Passes each user edit of the field through the peer-id formatter and writes the regrouped text
 * and caret back when it differs.
 */
#include "kit/widgets/id_field.h"

#include "kit/formatter/id_text_controls.h"

namespace app::desktop::widgets {

IDTextField::IDTextField(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_before = m_now;
    m_now = text;
  });
  connect(this, &QLineEdit::textEdited, this, &IDTextField::onEdited);
}

void IDTextField::onEdited(const QString& text) {
  const int caret = cursorPosition();
  const common::TextEditingValue shown =
      common::IDTextInputFormatter::formatEditUpdate({m_before}, {text, caret, caret});
  if (shown.text == text) return;
  // setText emits textChanged but not textEdited, so this write does not come back into onEdited.
  setText(shown.text);
  setCursorPosition(shown.selectionExtent);
}

}  // namespace app::desktop::widgets
