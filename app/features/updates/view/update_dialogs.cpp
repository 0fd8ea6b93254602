/*
 * Gives the update code two ways to speak to the user: a question whose answer is awaited, and a
 * waiting notice that stays until the function returned for it is called. updateDialogs() wraps
 * both as callbacks over the window's dialog manager. Each dialog gets a tag of its own, by which
 * its opener can dismiss it. The callbacks keep the context by reference, so it must outlive them.
 */
#include "features/updates/view/update_dialogs.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>

#include "core/window_context.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::updates {

namespace {

QLabel* titleLabel(const QString& text) {
  auto* title = new QLabel(text);
  title->setObjectName(QStringLiteral("dialogTitle"));
  title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
  return title;
}

QLabel* textLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("dialogText"));
  label->setWordWrap(true);
  return label;
}

// Questions and notices share this counter, so dismissing one by tag can't close another. It isn't
// synchronised: call it from one thread.
QString nextTag() {
  static int counter = 0;
  return QStringLiteral("glimmerstead-update-%1").arg(++counter);
}

// Closes the question when the run waiting for it ends first.
struct DismissOnExit {
  WindowContext& ctx;
  QString tag;
  // Also runs after a normal answer, when the dialog may already be gone, hence the check before
  // dismissing.
  ~DismissOnExit() {
    if (ctx.dialogManager().existing(tag)) ctx.dialogManager().dismissByTag(tag);
  }
};

// The cancel and submit handlers give the same answers as the two buttons. They hold copies of
// close, since the reference may end with the builder's call.
QWidget* question(WindowContext& ctx, const QString& title, const QString& text, const QString& button,
                  const common::OverlayDialogManager::Close& close) {
  auto no = [close] { close(QVariant(false)); };
  auto yes = [close] { close(QVariant(true)); };
  common::CustomAlertDialog::Options o;
  o.title = titleLabel(title);
  o.content = textLabel(text);
  auto* cancel = common::dialogButton(ctx, QStringLiteral("Cancel"), no, {{}, true});
  cancel->setObjectName(QStringLiteral("updateCancel"));
  auto* confirm = common::dialogButton(ctx, button, yes);
  confirm->setObjectName(QStringLiteral("updateConfirm"));
  o.actions = {cancel, confirm};
  o.onSubmit = yes;
  o.onCancel = no;
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("updatePrompt"));
  return dialog;
}

QWidget* waiting(WindowContext& ctx, const QString& title, const QString& text) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  column->addWidget(bar);
  column->addSpacing(12);
  column->addWidget(textLabel(text));
  common::CustomAlertDialog::Options o;
  o.title = titleLabel(title);
  o.content = body;
  // Only the driver closes it.
  o.onCancel = [] {};
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("updateWait"));
  return dialog;
}

QCoro::Task<bool> ask(WindowContext& ctx, const QString& titleText, const QString& bodyText,
                      const QString& buttonText) {
  // Copied before the first suspension: the caller's texts may go.
  const QString title = titleText, text = bodyText, button = buttonText;
  // Lives in the coroutine's frame, so destroying the suspended coroutine takes the question off
  // the screen too.
  DismissOnExit guard{ctx, nextTag()};
  auto shown = ctx.dialogManager().show(
      [&ctx, title, text, button](const common::OverlayDialogManager::Close& close) {
        return question(ctx, title, text, button, close);
      },
      {.tag = guard.tag});
  const common::OverlayDialogManager::Result answer = co_await std::move(shown);
  // A dialog closed without a result, as when it is dismissed by tag, counts as a no.
  co_return answer && answer->toBool();
}

}  // namespace

UpdateDialogs updateDialogs(WindowContext& ctx) {
  UpdateDialogs d;
  d.confirm = [&ctx](const QString& title, const QString& text, const QString& button) {
    return ask(ctx, title, text, button);
  };
  // Returns at once instead of waiting. The notice has no buttons, so the caller must call the
  // returned function on every path, failures included.
  d.wait = [&ctx](const QString& title, const QString& text) -> std::function<void()> {
    const QString tag = nextTag();
    auto shown = ctx.dialogManager().show(
        [&ctx, title, text](const common::OverlayDialogManager::Close&) { return waiting(ctx, title, text); },
        {.tag = tag});
    (void)shown;
    return [&ctx, tag] { ctx.dialogManager().dismissByTag(tag); };
  };
  return d;
}

}  // namespace app::updates
