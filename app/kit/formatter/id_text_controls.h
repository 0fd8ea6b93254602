// Typing and holding a peer id in its display form: the formatter regroups the
// digits while they are typed and keeps the caret behind the typed character;
// the controller's `id` is its text without spaces.
#pragma once

#include <QObject>
#include <QString>

namespace app::common {

// A field's text with its selection and input-method composing range; -1 for none.
struct TextEditingValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const TextEditingValue&) const = default;
};

struct IDTextInputFormatter {
  // The value the field takes after an edit from `oldValue` to `newValue`. The
  // caret moves by what the grouping added or removed, kept inside the text.
  static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                           const TextEditingValue& newValue);
};

// Holds an id as shown ("123 456 789"); `id` reads and writes it without spaces.
class IDTextEditingController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QString& text() const { return m_text; }
  void setText(const QString& text);
  QString id() const;
  // Shows `id` in groups.
  void setId(const QString& id);

 signals:
  void textChanged(const QString& text);

 private:
  QString m_text;
};

}  // namespace app::common
