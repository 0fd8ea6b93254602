// The controls dialogs are made of, and three ready-made dialogs.
//
// Use: a builder given to OverlayDialogManager::show returns a
// CustomAlertDialog holding a title, a content widget and buttons made with
// dialogButton (labels are translated there). Enter runs onSubmit, Escape
// onCancel; after a Tab, Enter goes to the focused button instead.
#pragma once

#include <QFrame>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QTimer;

namespace app {
class WindowContext;
}

namespace app::common {

class OverlayDialogManager;

struct DialogButtonOptions {
  QString icon;  // an icon name of icons.h, before the label
  bool isOutline = false;
};
// A filled (or outlined) button with the translated label.
QPushButton* dialogButton(WindowContext& ctx, const QString& label, std::function<void()> onPressed,
                          DialogButtonOptions options = {});

class CustomAlertDialog : public QFrame {
  Q_OBJECT

 public:
  struct Options {
    QWidget* title = nullptr;
    std::optional<QMargins> titlePadding;
    QWidget* content = nullptr;
    std::vector<QWidget*> actions;
    int maxWidth = 500;  // of the content
    std::function<void()> onSubmit;
    std::function<void()> onCancel;
  };
  CustomAlertDialog(WindowContext& ctx, Options options);
  ~CustomAlertDialog() override;

  bool tabPressed() const { return m_tabPressed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool handleKey(QKeyEvent* key);
  void focusNext();

  Options m_options;
  bool m_tabPressed = false;
};

// A single-line field with a label, hint, helper and an error below it.
class DialogTextField : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString title, hintText, helperText;
    std::optional<QString> errorText;
    bool obscureText = false;
    int maxLength = 0;  // 0: no limit
  };
  DialogTextField(WindowContext& ctx, Options options, QWidget* parent = nullptr);

  QLineEdit* field() const { return m_field; }
  void setErrorText(const std::optional<QString>& text);
  std::optional<QString> errorText() const;

 private:
  WindowContext& m_ctx;
  QLineEdit* m_field;
  QLabel* m_error;
};

// The password field: lock icon, eye button, translated "Password" and
// "Enter your password" unless given.
class PasswordWidget : public DialogTextField {
  Q_OBJECT

 public:
  PasswordWidget(WindowContext& ctx, bool autoFocus = true, std::optional<QString> title = {},
                 std::optional<QString> hintText = {}, std::optional<QString> errorText = {});
  bool passwordVisible() const { return m_visible; }
  void toggleVisible();

 private:
  void updateEye();
  WindowContext& m_ctx;
  bool m_visible = false;
  class QAction* m_eye = nullptr;
};

// An outlined button "Label (Ns)" counting down once a second; at 0 it stops
// and, with `pressOnTimeout`, presses itself.
class CountDownButton : public QPushButton {
  Q_OBJECT

 public:
  CountDownButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed, int submitTimeout,
                  bool pressOnTimeout);
  int remainingSeconds() const { return m_remaining; }

 private:
  void tick();
  void relabel();
  WindowContext& m_ctx;
  QString m_text;
  std::function<void()> m_onPressed;
  int m_remaining;
  bool m_pressOnTimeout;
  QTimer* m_timer;
};

// A filled button that, once pressed, stays disabled and shows "N s" until its
// count-down ends.
class TestCountDownButton : public QPushButton {
  Q_OBJECT

 public:
  TestCountDownButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed, int seconds);
  bool counting() const { return m_counting; }

 private:
  void tick();
  QString m_label;
  std::function<void()> m_onPressed;
  int m_seconds;
  int m_remaining = 0;
  bool m_counting = false;
  QTimer* m_timer;
};

// Asks before deleting: "OK" runs `action` and closes once it succeeded.
void deleteConfirmDialog(WindowContext& ctx, std::function<QCoro::Task<>()> action, const QString& title);
// "OK" closes, then runs `action`.
void CommonConfirmDialog(WindowContext& ctx, OverlayDialogManager& manager, const QString& content,
                         std::function<void()> action);
// Answers the validator's message for a rejected name, none for a good one.
using NameValidator = std::function<std::optional<QString>(const QString&)>;
// "OK" hands the trimmed name to `submit` and closes.
void renameDialog(WindowContext& ctx, const QString& oldName, std::function<void(QString)> submit,
                  std::function<void()> onCancel = {}, NameValidator validator = {});

}  // namespace app::common
