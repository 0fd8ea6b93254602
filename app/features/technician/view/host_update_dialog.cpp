/*
 * Shows the update state of one computer and lets the technician approve its update.
 * HostUpdateModel turns its state into a ready-made screen value, and `sync()` copies that into
 * the labels and buttons whenever `changed` fires. Approval runs through the model: the button
 * calls `approve()`, and only its `approved` signal closes the dialog with true, while Cancel
 * closes it with nothing. The signals and buttons are connected before the model is started.
 */
#include "features/technician/view/host_update_dialog.h"

#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/host_update.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

// Used for the content's fixed width and the dialog's greatest width, so the two must stay equal.
constexpr int kHostUpdateWidth = 440;

// Holds the labels and the model, while the buttons come from outside. It takes no decision about
// the update itself: which parts show and what they say is read from HostUpdateScreen.
class HostUpdateContent : public QWidget {
 public:
  HostUpdateContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                    const QJsonObject& computer)
      : m_ctx(ctx), m_model(ctx, std::move(api), computer) {
    setObjectName(QStringLiteral("hostUpdateContent"));
    setFixedWidth(kHostUpdateWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_installed = plainLabel({}, QStringLiteral("hostUpdateInstalled"));
    m_latest = plainLabel({}, QStringLiteral("hostUpdateLatest"));
    m_status = plainLabel({}, QStringLiteral("hostUpdateStatus"), 14, true);
    m_note = plainLabel({}, QStringLiteral("hostUpdateNote"), 12);
    m_error = errorText(ctx, QStringLiteral("hostUpdateError"));
    m_bar = thinBar(QStringLiteral("hostUpdateBar"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_installed, m_latest, m_status, m_note, m_error, m_bar})
      column->addWidget(w);
    connect(&m_model, &HostUpdateModel::changed, this, [this] { sync(); });
  }

  HostUpdateModel& model() { return m_model; }
  // Ends with a sync, the first one, since the constructor only connects the signal.
  void setButtons(QPushButton* first, QPushButton* update) {
    m_first = first;
    m_update = update;
    sync();
  }

  // Takes one copy of the screen, so all parts show the same moment. Optional lines are hidden
  // when absent and so leave no gap in the column.
  void sync() {
    const HostUpdateScreen s = m_model.screen();
    m_installed->setText(s.installed);
    m_latest->setText(s.latest.value_or(QString()));
    m_latest->setVisible(s.latest.has_value());
    m_status->setText(s.status);
    m_note->setText(s.note.value_or(QString()));
    m_note->setVisible(s.note.has_value());
    setErrorText(m_ctx, m_error, s.error);
    m_bar->setVisible(s.progressBar);
    // Only the label follows the state; the button's action stays dismissal whatever it is called.
    if (m_first) m_first->setText(s.firstButton);
    if (m_update) {
      m_update->setVisible(s.updateShown);
      m_update->setText(s.updateLabel);
      m_update->setEnabled(s.updateEnabled);
    }
  }

 private:
  WindowContext& m_ctx;
  HostUpdateModel m_model;
  QLabel* m_installed;
  QLabel* m_latest;
  QLabel* m_status;
  QLabel* m_note;
  QLabel* m_error;
  QProgressBar* m_bar;
  QPushButton* m_first = nullptr;
  QPushButton* m_update = nullptr;
};

// Builds the dialog inside the manager's callback. The button lambda keeps a plain pointer to the
// content, which holds because both belong to the same dialog.
QWidget* hostUpdateDialog(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                          const QJsonObject& computer, const common::OverlayDialogManager::Close& close) {
  auto* content = new HostUpdateContent(ctx, std::move(api), computer);
  auto dismiss = [close] { close(std::nullopt); };
  QPushButton* first = common::dialogButton(ctx, QStringLiteral("Cancel"), dismiss, {{}, true});
  first->setObjectName(QStringLiteral("hostUpdateClose"));
  QPushButton* update =
      common::dialogButton(ctx, QStringLiteral("Update Host"), [content] { content->model().approve(); });
  update->setObjectName(QStringLiteral("hostUpdateApprove"));
  // With `content` as the context object the connection ends when the content is destroyed, so
  // `close` is not called on its behalf afterwards.
  QObject::connect(&content->model(), &HostUpdateModel::approved, content,
                   [close] { close(QVariant(true)); });
  common::CustomAlertDialog::Options o;
  // The title is worked out once from the computer passed in, with the other inputs empty, and
  // does not follow later reads.
  o.title = pcDialogTitle(hostUpdateScreen(computer, std::nullopt, std::nullopt, false).title);
  o.content = content;
  o.actions = {first, update};
  o.maxWidth = kHostUpdateWidth;
  o.onCancel = dismiss;
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("hostUpdateDialog"));
  fitDialogToContent(dialog, content);
  // The buttons come first, then the start, so the first change reported by the model already
  // reaches them.
  content->setButtons(first, update);
  content->model().start();
  return dialog;
}

}  // namespace

QCoro::Task<std::optional<QVariant>> showHostUpdate(WindowContext& ctx,
                                                    std::shared_ptr<models::GlimmersteadApi> api,
                                                    const QJsonObject& computer) {
  // `computer` is captured by copy because the parameter is only a reference to the caller's
  // object; `api` is moved in and shared with the content from there.
  return ctx.dialogManager().show(
      [&ctx, api = std::move(api), computer](const common::OverlayDialogManager::Close& close) {
        return hostUpdateDialog(ctx, api, computer, close);
      });
}

}  // namespace app::technician
