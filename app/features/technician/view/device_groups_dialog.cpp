/*
 * Shows one computer's groups as check boxes and completes with true once the model reports them
 * saved, or with nothing on cancel. Ticks go to the model, whose changed signal makes sync()
 * rebuild the rows and refresh messages and buttons. The constructor leaves the row list empty:
 * the first fill comes from setButtons(), so that call is required even though the button pointers
 * are null-checked.
 */
#include "features/technician/view/device_groups_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

constexpr int kGroupsWidth = 420;

class DeviceGroupsContent : public QWidget {
 public:
  DeviceGroupsContent(WindowContext& ctx, const QString& name, QList<QJsonObject> groups,
                      DeviceGroupsOperations operations)
      : m_ctx(ctx), m_model(ctx, std::move(groups), std::move(operations)) {
    setObjectName(QStringLiteral("deviceGroupsContent"));
    setFixedWidth(kGroupsWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        plainLabel(QStringLiteral("Select the groups that ") + name + QStringLiteral(" belongs to.")));
    QScrollArea* scroll = dialogScroll();
    scroll->setMaximumHeight(320);
    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    // The layout has to be on the widget before setWidget(); the rows themselves can follow later
    // because dialogScroll() makes the area resize its widget.
    scroll->setWidget(rows);
    column->addWidget(scroll);
    // Asked once, at construction. When creation isn't offered, m_add stays null for the dialog's
    // whole life, hence the check in sync().
    if (m_model.canCreate()) {
      m_add = common::dialogButton(ctx, QStringLiteral("Add Group"), [this] { m_model.addGroup(); },
                                   {QStringLiteral("add"), true});
      m_add->setObjectName(QStringLiteral("deviceGroupsAdd"));
      column->addWidget(m_add, 0, Qt::AlignLeft);
    }
    m_empty = errorText(ctx, QStringLiteral("deviceGroupsEmpty"));
    m_error = errorText(ctx, QStringLiteral("deviceGroupsError"));
    column->addWidget(m_empty);
    column->addWidget(m_error);
    connect(&m_model, &DeviceGroupsModel::changed, this, [this] { sync(); });
  }

  DeviceGroupsModel& model() { return m_model; }
  void setButtons(QPushButton* cancel, QPushButton* confirm) {
    m_cancel = cancel;
    m_confirm = confirm;
    sync();
  }

  // Rebuilds all rows from the model, so a group added to its list appears with no further work
  // here. The stretch is added again after the rows to keep them packed at the top.
  void sync() {
    clearLayout(m_rows);
    for (const QJsonObject& g : m_model.groups()) {
      const QString id = jsonTextAt(g, "id");
      auto* box = new QCheckBox(jsonTextAt(g, "name"));
      box->setObjectName(QStringLiteral("group-") + id);
      // State is set before toggled is connected; the other way round, each rebuild would send the
      // ticks back to the model as if the user had made them.
      box->setChecked(m_model.selected().contains(id));
      box->setEnabled(m_model.boxesEnabled());
      connect(box, &QCheckBox::toggled, this, [this, id](bool on) { m_model.toggle(id, on); });
      m_rows->addWidget(box);
    }
    m_rows->addStretch();
    if (m_add) m_add->setEnabled(!m_model.saving());
    // Follows the selection alone: unticking the last group brings the message up, ticking one
    // hides it. Save errors have their own label, so both can show together.
    setErrorText(m_ctx, m_empty,
                 m_model.selected().isEmpty()
                     ? std::optional<QString>(QStringLiteral("Select at least one group."))
                     : std::nullopt);
    setErrorText(m_ctx, m_error, m_model.error());
    if (m_cancel) m_cancel->setEnabled(!m_model.saving());
    if (m_confirm) {
      m_confirm->setText(m_model.saving() ? QStringLiteral("Saving…") : QStringLiteral("Confirm"));
      m_confirm->setEnabled(m_model.confirmEnabled());
    }
  }

 private:
  WindowContext& m_ctx;
  DeviceGroupsModel m_model;
  QVBoxLayout* m_rows;
  QPushButton* m_add = nullptr;
  QLabel* m_empty;
  QLabel* m_error;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_confirm = nullptr;
};

}  // namespace

// `groups` and `name` are copied into the builder lambda and `operations` is moved in, so the
// caller's arguments may go away while the dialog is open. `ctx` is kept by reference and must
// outlive it.
QCoro::Task<std::optional<QVariant>> showDeviceGroups(WindowContext& ctx, const QJsonObject& computer,
                                                      const QList<QJsonObject>& groups,
                                                      DeviceGroupsOperations operations) {
  const QString name = computerTitle(computer, QString());
  return ctx.dialogManager().show(
      [&ctx, name, groups,
       operations = std::move(operations)](const common::OverlayDialogManager::Close& close) {
        auto* content = new DeviceGroupsContent(ctx, name, groups, operations);
        // Used for the button and for onCancel alike, and does nothing during a save, so the
        // dialog stays open until the model has finished.
        auto cancel = [close, content] {
          if (!content->model().saving()) close(std::nullopt);
        };
        QPushButton* cancelButton = common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true});
        QPushButton* confirm =
            common::dialogButton(ctx, QStringLiteral("Confirm"), [content] { content->model().save(); });
        confirm->setObjectName(QStringLiteral("deviceGroupsConfirm"));
        QObject::connect(&content->model(), &DeviceGroupsModel::saved, content,
                         [close] { close(QVariant(true)); });
        common::CustomAlertDialog::Options o;
        o.title = pcDialogTitle(QStringLiteral("Manage groups"));
        o.content = content;
        o.actions = {cancelButton, confirm};
        o.maxWidth = kGroupsWidth;
        o.onCancel = cancel;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("deviceGroupsDialog"));
        fitDialogToContent(dialog, content);
        content->setButtons(cancelButton, confirm);
        return dialog;
      },
      {.clickMaskDismiss = true});
}

}  // namespace app::technician
