// A one-line field for a peer id that groups the digits while they are typed
// ("123456789" shows as "123 456 789"); other text stays as typed.
#pragma once

#include <QLineEdit>

namespace app::desktop::widgets {

class IDTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit IDTextField(QWidget* parent = nullptr);

 private:
  void onEdited(const QString& text);

  // The text before the latest change and now: an edit is told after the change.
  QString m_before, m_now;
};

}  // namespace app::desktop::widgets
