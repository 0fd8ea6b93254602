/*
 * Asks for a computer's new name or for consent to its removal. Each ask function reads the
 * current name from the record, hands a builder to the dialog manager and returns the manager's
 * task, which brings back the value a button passes to close. The builders arrange the widgets and
 * wire the same functions to the buttons and to the dialog's submit and cancel hooks.
 */
#include "features/technician/view/computer_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/fleet.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

constexpr int kNameLimit = 100;

QLabel* dialogTitle(const QString& text) {
  auto* title = new QLabel(text);
  title->setObjectName(QStringLiteral("dialogTitle"));
  title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
  return title;
}

QWidget* renameDialog(WindowContext& ctx, const QString& current,
                      const common::OverlayDialogManager::Close& close) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* field = new common::DialogTextField(ctx, {QStringLiteral("Name"), {}, {}, {}, false, kNameLimit});
  field->setObjectName(QStringLiteral("renameField"));
  QLineEdit* edit = field->field();
  // A stored name longer than the limit is cut before it is shown, so 120 characters come up as
  // the first 100 and saving keeps the short form.
  edit->setText(current.left(kNameLimit));
  auto* counter = new QLabel;
  counter->setObjectName(QStringLiteral("renameCounter"));
  counter->setAlignment(Qt::AlignRight);
  auto count = [edit, counter] {
    // Counts the text as typed, while save trims it: two spaces and "ab" read 4/100 though "ab" is
    // what is returned.
    counter->setText(QStringLiteral("%1/%2").arg(edit->text().size()).arg(kNameLimit));
  };
  QObject::connect(edit, &QLineEdit::textChanged, counter, count);
  count();
  column->addWidget(field);
  column->addWidget(counter);
  // Blank names keep the dialog open.
  auto save = [edit, close] {
    const QString name = edit->text().trimmed();
    if (!name.isEmpty()) close(QVariant(name));
  };
  auto cancel = [close] { close(std::nullopt); };
  common::CustomAlertDialog::Options o;
  o.title = dialogTitle(QStringLiteral("Rename computer"));
  o.content = body;
  o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
               common::dialogButton(ctx, QStringLiteral("Save"), save)};
  // Submitting goes through the same blank test as the Save button.
  o.onSubmit = save;
  o.onCancel = cancel;
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("renameComputerDialog"));
  // Focus and selection come once the text is in place, so that typing replaces the old name at
  // once.
  edit->setFocus();
  edit->selectAll();
  return dialog;
}

QWidget* removeDialog(WindowContext& ctx, const QString& name,
                      const common::OverlayDialogManager::Close& close) {
  auto* text =
      new QLabel(QStringLiteral("Remove %1 and revoke its access? The Host must be enrolled again to "
                                "reconnect. Activity records are retained.")
                     .arg(name));
  text->setObjectName(QStringLiteral("deleteQuestion"));
  text->setWordWrap(true);
  // Cancel answers false rather than nothing, unlike the rename dialog, so a caller must read the
  // value and not just test whether one is there.
  auto cancel = [close] { close(QVariant(false)); };
  auto remove = [close] { close(QVariant(true)); };
  common::CustomAlertDialog::Options o;
  o.title = dialogTitle(QStringLiteral("Delete computer?"));
  o.content = text;
  o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
               common::dialogButton(ctx, QStringLiteral("Delete"), remove)};
  o.onCancel = cancel;
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("deleteComputerDialog"));
  return dialog;
}

}  // namespace

// No coroutine here: GCC 12 destroys a by-value parameter of such a small
// coroutine twice, so the dialog manager's own task is handed on.
QCoro::Task<std::optional<QVariant>> askComputerName(WindowContext& ctx, const QJsonObject& computer) {
  const QString current = fieldText(computer, "siteName");
  // The builder captures the name by value, so it does not need the caller's record any more.
  return ctx.dialogManager().show([&ctx, current](const common::OverlayDialogManager::Close& close) {
    return renameDialog(ctx, current, close);
  });
}

QCoro::Task<std::optional<QVariant>> askRemoveComputer(WindowContext& ctx, const QJsonObject& computer) {
  const QString name = fieldText(computer, "siteName");
  return ctx.dialogManager().show([&ctx, name](const common::OverlayDialogManager::Close& close) {
    return removeDialog(ctx, name, close);
  });
}

}  // namespace app::technician
