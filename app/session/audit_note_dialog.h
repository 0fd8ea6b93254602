// The note a technician leaves on a connection's audit record when the
// connection ends: the note field, the dialog that offers it (with the
// checkbox that turns the offer off), and the checks the close paths make
// before a session tab goes.
//
// Use: a session's dialogs show it for the session model; every window's close
// paths ask through showConnEndAuditDialogCloseCanceled (the remote window's,
// by tab, desktopTryShowTabAuditDialogCloseCancelled) and close only on false.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// The note: at least five lines, at most 256 characters with their count shown
// below. Enter adds a line break where the selection starts (the dialog's Enter
// would submit); Escape runs `onEscape`.
class NoteTextField : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxLength = 256;
  NoteTextField(WindowContext& ctx, std::function<void()> onEscape, QWidget* parent = nullptr);
  QPlainTextEdit* editor() const { return m_editor; }
  QString text() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void limit();
  QPlainTextEdit* m_editor;
  QLabel* m_counter;
  std::function<void()> m_onEscape;
};

NoteTextField* buildNoteTextField(WindowContext& ctx, std::function<void()> onEscape);

// The dialog over the session's dialog manager. Without a type it asks as a
// close confirmation. Answers true when the user cancelled the close or chose
// to reconnect, false when the note was submitted, the dialog went another way
// or no note is to be asked (then nothing is shown).
QCoro::Task<bool> showConnEndAuditDialog(models::FFI& ffi, common::OverlayDialogManager& manager,
                                         std::optional<QString> type, QString title, QString text);

// The dialog alone, without asking whether a note is due.
QCoro::Task<bool> showAuditNoteDialog(models::FFI& ffi, common::OverlayDialogManager& manager,
                                      std::optional<QString> type, QString title, QString text);

// The same through the session's dialogs.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(models::FFI& ffi, std::optional<QString> type = {},
                                                      QString title = {}, QString text = {});

}  // namespace app::desktop::widgets
