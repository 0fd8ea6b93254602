/*
 * Shows the dialogs of a file-transfer page as coroutines that end when their dialog closes. Each
 * one gives the dialog manager a builder, which makes the widgets and wires the buttons to
 * `close`; what is passed to `close` comes back as the awaited result. Create Folder and Rename
 * check the name while the dialog is still up, so a bad name is reported under the field and can
 * be corrected. The two questions turn the result into an optional bool for the file model and the
 * panes. Panes and widgets are held through QPointer and tested before use, because they may go
 * while a dialog is open.
 */
#include "features/file_transfer/view/file_dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/call_scope.h"
#include "core/path_util.h"
#include "core/window_context.h"
#include "features/file_transfer/model/file_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"

namespace app::views {

namespace {

using common::CustomAlertDialog;
using common::DialogTextField;
using common::OverlayDialogManager;

// A dialog body that owns the checks its OK button starts.
class FileDialogBody : public QWidget {
 public:
  FileDialogBody() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
  }
  // The cast relies on the constructor having installed a QVBoxLayout; the body must not be given
  // another kind of layout.
  QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }
  models::CallScope scope;
};

// A name field that loses its error once edited, focused at once.
DialogTextField* nameField(WindowContext& ctx, const QString& label, const QString& text) {
  auto* field = new DialogTextField(ctx, {label, {}, {}, {}});
  field->field()->setText(text);
  QPointer<DialogTextField> ref(field);
  // textEdited fires for the user's typing but not for setText, so filling in the field from code
  // leaves an error in place.
  QObject::connect(field->field(), &QLineEdit::textEdited, field, [ref] {
    if (ref) ref->setErrorText(std::nullopt);
  });
  // The builder is still running and the field is not yet part of a shown dialog, so focus waits
  // for the next turn of the event loop. With the field as the timer's context, nothing runs if it
  // is deleted before then.
  QTimer::singleShot(0, field->field(), [f = field->field()] { f->setFocus(); });
  return field;
}

QWidget* warningTitle(WindowContext& ctx, const QString& title) {
  return desktop::widgets::dialogIconTitle(QStringLiteral("warning"), ctx.theme().tokens().error, title);
}

// The flag behind `setChecked` outlives a single question. It is set to false here to match the
// new, unticked box, because the box sends no signal for its initial state; without this, a tick
// from an earlier question would still count.
QCheckBox* conflictsBox(WindowContext& ctx, const QuestionBox& box) {
  auto* check = new QCheckBox(common::translate(ctx, QStringLiteral("Do this for all conflicts")));
  check->setObjectName(QStringLiteral("forAllConflicts"));
  if (box.setChecked) {
    box.setChecked(false);
    QObject::connect(check, &QCheckBox::toggled, check, [set = box.setChecked](bool on) { set(on); });
  }
  return check;
}

QLabel* plainLabel(const QString& text, int pixelSize, bool bold = false) {
  auto* label = new QLabel(text);
  // File names and paths end up in these labels. As plain text, a name such as "<b>x</b>" is shown
  // letter by letter instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

// Cancel and one confirming button; Enter confirms, Escape cancels.
QWidget* confirmDialog(WindowContext& ctx, QWidget* title, QWidget* content, const QString& confirm,
                       std::function<void()> cancel, std::function<void()> ok) {
  // `ok` serves both the button and Enter, and `cancel` both the button and Escape. Closing is
  // left to these two functions, which lets `ok` keep the dialog open when the input is refused.
  CustomAlertDialog::Options o;
  o.title = title;
  o.content = content;
  o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
               common::dialogButton(ctx, confirm, ok, {QStringLiteral("done"), false})};
  o.onSubmit = ok;
  o.onCancel = cancel;
  return new CustomAlertDialog(ctx, std::move(o));
}

}  // namespace

QCoro::Task<void> showCreateFolderDialog(WindowContext& ctx, OverlayDialogManager& dialogs,
                                         models::FileController& pane) {
  QPointer<models::FileController> paneRef(&pane);
  // Named, not temporaries of the awaited call: GCC 12 may destroy those twice.
  OverlayDialogManager::Builder builder = [&ctx,
                                           paneRef](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new FileDialogBody;
    auto* field = nameField(ctx, common::translate(ctx, QStringLiteral("Please enter the folder name")), {});
    body->column()->addWidget(field);
    QPointer<DialogTextField> fieldRef(field);
    auto ok = [paneRef, fieldRef, close] {
      // The pane or the field may have gone since the dialog was built. An empty name is ignored
      // without a message, and the dialog stays open.
      if (!paneRef || !fieldRef) return;
      const QString name = fieldRef->field()->text();
      if (name.isEmpty()) return;
      // A value here is the text of an error: it goes under the field and the dialog stays up for
      // another try. No value means that the name can be used.
      if (const std::optional<QString> error = paneRef->checkNewFolderName(name)) {
        fieldRef->setErrorText(error);
        return;
      }
      // The path style follows the pane's own side, since the remote computer may run a different
      // system from this one.
      const bool windows = paneRef->options().isWindows;
      paneRef->createDir(models::PathUtil::join(paneRef->directory().path, name, windows));
      close(std::nullopt);
    };
    QWidget* title =
        desktop::widgets::dialogIconTitle(QStringLiteral("create_new_folder"), ctx.theme().tokens().primary,
                                          common::translate(ctx, QStringLiteral("Create Folder")));
    return confirmDialog(
        ctx, title, body, QStringLiteral("Ok"), [close] { close(std::nullopt); }, ok);
  };
  auto shown = dialogs.show(std::move(builder), {.tag = QStringLiteral("file-create-folder")});
  co_await std::move(shown);
}

// Unlike a new folder's name, the new name is checked by a task, so OK starts that task and the
// dialog closes once it ends without an error. The entry is captured as a shared pointer and stays
// alive even if the pane reloads its listing meanwhile.
QCoro::Task<void> showRenameDialog(WindowContext& ctx, OverlayDialogManager& dialogs,
                                   models::FileController& pane, models::EntryPtr entry) {
  QPointer<models::FileController> paneRef(&pane);
  OverlayDialogManager::Builder builder = [&ctx, paneRef,
                                           entry](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new FileDialogBody;
    auto* field = nameField(ctx, {}, entry->name);
    body->column()->addWidget(field);
    QPointer<DialogTextField> fieldRef(field);
    QPointer<FileDialogBody> bodyRef(body);
    auto ok = [paneRef, fieldRef, bodyRef, entry, close] {
      if (!paneRef || !fieldRef || !bodyRef) return;
      const QString name = fieldRef->field()->text();
      // The lambda is a coroutine, and its captures live in the lambda object, not in the
      // coroutine's frame. It is started through the body's scope, which ties the running check to
      // the dialog and not to the page.
      bodyRef->scope.start(
          [=]() -> QCoro::Task<void> {
            const std::optional<QString> error = co_await paneRef->submitRename(entry, name);
            if (!error) {
              close(std::nullopt);
            } else if (fieldRef) {
              // The field is tested again because the dialog may have been closed while the rename
              // was awaited.
              fieldRef->setErrorText(error);
            }
          },
          "FileManagerView", "rename");
    };
    QWidget* title = desktop::widgets::dialogIconTitle(
        QStringLiteral("edit"), ctx.theme().tokens().primary,
        common::translate(ctx, QStringLiteral("Rename")) + QLatin1Char(' ') + entry->name);
    return confirmDialog(
        ctx, title, body, QStringLiteral("OK"), [close] { close(std::nullopt); }, ok);
  };
  auto shown = dialogs.show(std::move(builder), {.tag = QStringLiteral("file-rename")});
  co_await std::move(shown);
}

// OK closes with true, Cancel and Escape with false, and a dismissal from outside leaves no
// result, which also counts as false. A removal therefore needs an explicit OK. The optional is
// not left empty here, as this question has no Skip.
QCoro::Task<std::optional<bool>> showRemoveQuestion(WindowContext& ctx, OverlayDialogManager& dialogs,
                                                    QString title, QString content, QuestionBox box) {
  OverlayDialogManager::Builder builder = [&ctx, title, content,
                                           box](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new FileDialogBody;
    body->setMinimumWidth(400);
    body->column()->addWidget(plainLabel(content, 15));
    auto* warning = plainLabel(common::translate(ctx, QStringLiteral("This is irreversible!")), 15, true);
    warning->setStyleSheet(QStringLiteral("color:%1;").arg(ctx.theme().tokens().error.name(QColor::HexArgb)));
    body->column()->addWidget(warning);
    if (box.show) body->column()->addWidget(conflictsBox(ctx, box));
    return confirmDialog(
        ctx, warningTitle(ctx, title), body, QStringLiteral("OK"), [close] { close(QVariant(false)); },
        [close] { close(QVariant(true)); });
  };
  auto shown = dialogs.show(std::move(builder), {.tag = QStringLiteral("file-remove-question")});
  const OverlayDialogManager::Result result = co_await std::move(shown);
  co_return result ? result->toBool() : false;
}

// The result has three forms: true overwrites, none skips this file and false cancels. An
// identical file gets an extra hint, but the same buttons.
QCoro::Task<std::optional<bool>> showOverwriteQuestion(WindowContext& ctx, OverlayDialogManager& dialogs,
                                                       QString title, QString content, bool isIdentical,
                                                       QuestionBox box) {
  OverlayDialogManager::Builder builder = [&ctx, title, content, isIdentical,
                                           box](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new FileDialogBody;
    body->setMinimumWidth(400);
    body->column()->addWidget(plainLabel(
        common::translate(ctx, QStringLiteral("This file exists, skip or overwrite this file?")), 15, true));
    body->column()->addSpacing(5);
    body->column()->addWidget(plainLabel(content, 15));
    if (isIdentical) {
      body->column()->addSpacing(12);
      body->column()->addWidget(plainLabel(common::translate(ctx, QStringLiteral("identical_file_tip")), 15));
    }
    if (box.show) body->column()->addWidget(conflictsBox(ctx, box));
    CustomAlertDialog::Options o;
    o.title = warningTitle(ctx, title);
    o.content = body;
    // A dialog result of none is a dismissal; Skip answers with an invalid value.
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(QVariant(false)); },
                                      {QStringLiteral("close"), true}),
                 common::dialogButton(ctx, QStringLiteral("Skip"), [close] { close(QVariant()); },
                                      {QStringLiteral("skip_next"), true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), [close] { close(QVariant(true)); },
                                      {QStringLiteral("done"), false})};
    // Enter does the same as OK, so it overwrites.
    o.onSubmit = [close] { close(QVariant(true)); };
    o.onCancel = [close] { close(QVariant(false)); };
    return new CustomAlertDialog(ctx, std::move(o));
  };
  auto shown = dialogs.show(std::move(builder), {.tag = QStringLiteral("file-overwrite-question")});
  const OverlayDialogManager::Result result = co_await std::move(shown);
  // The order matters. A missing result is a dismissal and counts as Cancel; a result holding an
  // invalid value is Skip. Calling toBool first would give false for the invalid value and turn
  // Skip into Cancel.
  if (!result) co_return false;
  if (!result->isValid()) co_return std::nullopt;
  co_return result->toBool();
}

}  // namespace app::views
