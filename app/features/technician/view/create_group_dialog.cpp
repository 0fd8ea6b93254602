/*
 * Builds the dialog that creates a group around one computer, completing with the group the model
 * reports as created or with nothing on cancel. The content widget owns the model: input calls the
 * model, the model emits changed, and sync() copies its state back into the widgets. The typed
 * name is the exception, staying in its field until Save Group passes it on. The footer buttons
 * are made outside the content and handed over through setButtons(); until then sync() skips them.
 */
#include "features/technician/view/create_group_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/create_group.h"
#include "features/technician/model/fleet.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/theme.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

constexpr int kCreateWidth = 480;

// The model is a plain member, so it dies with this widget. The constructor sets every widget
// pointer except the two footer buttons, which stay null until setButtons().
class CreateGroupContent : public QWidget {
 public:
  CreateGroupContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                     const QString& deviceId, const QString& label)
      : m_ctx(ctx), m_model(ctx, std::move(api), deviceId) {
    setObjectName(QStringLiteral("createGroupContent"));
    setFixedWidth(kCreateWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plainLabel(QStringLiteral("Save Group creates the group immediately and adds ") +
                                 label + QStringLiteral(" to it.")));
    m_nameField =
        new common::DialogTextField(ctx, {QStringLiteral("Group name"), {}, {}, {}, false, kGroupNameLimit});
    m_nameField->setObjectName(QStringLiteral("createGroupNameBox"));
    name()->setObjectName(QStringLiteral("createGroupName"));
    m_counter = plainLabel({}, QStringLiteral("createGroupCounter"), 11);
    m_counter->setAlignment(Qt::AlignRight);
    connect(name(), &QLineEdit::textChanged, this, [this] { count(); });
    column->addWidget(m_nameField);
    column->addWidget(m_counter);
    // The untouched field sends no textChanged, so the counter gets its first text here.
    count();

    m_spinner = new common::CircularProgressIndicator(ctx.theme().tokens().primary, 28, 3);
    m_spinner->setObjectName(QStringLiteral("createGroupSpinner"));
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);

    m_form = new QWidget;
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    m_selectMode = new QRadioButton(QStringLiteral("Select users"));
    m_selectMode->setObjectName(QStringLiteral("createGroupSelectUsers"));
    m_inheritMode = new QRadioButton(QStringLiteral("Inherit users from another group"));
    m_inheritMode->setObjectName(QStringLiteral("createGroupInherit"));
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_selectMode);
    modes->addButton(m_inheritMode);
    m_selectMode->setChecked(true);
    // The two buttons exclude each other, so this one signal covers both directions: true when
    // inheriting is picked, false when "Select users" takes over.
    connect(m_inheritMode, &QRadioButton::toggled, this, [this](bool on) { m_model.setInherit(on); });
    form->addWidget(m_selectMode);
    form->addWidget(m_inheritMode);

    m_inheritPart = new QWidget;
    auto* inherit = new QVBoxLayout(m_inheritPart);
    inherit->setContentsMargins(0, 0, 0, 0);
    inherit->addWidget(plainLabel(QStringLiteral("Copy users from group"), {}, 12));
    m_groupChoice = new QComboBox;
    m_groupChoice->setObjectName(QStringLiteral("createGroupCopyFrom"));
    const common::ThemeTokens& t = ctx.theme().tokens();
    m_groupChoice->setMinimumHeight(36);
    m_groupChoice->setStyleSheet(
        QStringLiteral(
            "QComboBox#createGroupCopyFrom{border:1px solid %1;border-radius:8px;padding-left:12px;"
            "background:transparent;color:%2;}"
            "QComboBox#createGroupCopyFrom::drop-down{border:none;width:30px;}"
            "QComboBox#createGroupCopyFrom QAbstractItemView{background:%3;color:%2;}")
            .arg(t.color.border2.name(), t.onSurface.name(), t.popupMenuBackground.name()));
    // activated fires only for a user's pick, so the clear() and setCurrentIndex() in fillGroups()
    // never reach the model. An entry stored without an id gives an invalid QVariant and is passed
    // on as no group.
    connect(m_groupChoice, &QComboBox::activated, this, [this](int index) {
      const QVariant id = m_groupChoice->itemData(index);
      m_model.chooseGroup(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    inherit->addWidget(m_groupChoice);
    inherit->addWidget(plainLabel(
        QStringLiteral(
            "Copies the group’s current active users. Later membership changes are managed separately."),
        {}, 12));
    form->addWidget(m_inheritPart);

    m_selectPart = new QWidget;
    auto* select = new QVBoxLayout(m_selectPart);
    select->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("createGroupSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search users"));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.setSearch(t); });
    select->addWidget(m_search);
    m_users = new QListWidget;
    m_users->setObjectName(QStringLiteral("createGroupUsers"));
    m_users->setFixedHeight(220);
    m_users->setStyleSheet(
        QStringLiteral("QListWidget{background:transparent;border:1px solid %1;border-radius:6px;}")
            .arg(ctx.theme().color().border.name()));
    // itemChanged also fires for changes made by code, so m_filling keeps a rebuild in fillUsers()
    // from being taken for the user's ticks. The user id travels in Qt::UserRole because the row's
    // text is only for display.
    connect(m_users, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
      if (!m_filling)
        m_model.toggleUser(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
    });
    select->addWidget(m_users);
    form->addWidget(m_selectPart);
    form->addSpacing(8);
    form->addWidget(plainLabel(
        QStringLiteral(
            "Administrators and users with access to all computers already have access to this group."),
        {}, 12));
    column->addWidget(m_form);
    m_error = errorText(ctx, QStringLiteral("createGroupError"));
    column->addWidget(m_error);
    // Connecting and loading come last: sync() touches widgets made all through this constructor,
    // so a changed emitted during load() must find them built.
    connect(&m_model, &CreateGroupModel::changed, this, [this] { sync(); });
    m_model.load();
  }

  CreateGroupModel& model() { return m_model; }
  QLineEdit* name() const { return m_nameField->field(); }
  void setButtons(QPushButton* cancel, QPushButton* save) {
    m_cancel = cancel;
    m_save = save;
    sync();
  }

  // Safe to repeat at any moment after construction, since it derives everything from the model
  // and keeps no state of its own. While saving, the inputs and Cancel are disabled; whether Save
  // is enabled is the model's decision alone.
  void sync() {
    const bool saving = m_model.saving();
    // Spinner and form swap places, so exactly one of them is shown; the name field sits outside
    // the form and can be filled in during loading.
    m_spinner->setVisible(m_model.loading());
    m_form->setVisible(!m_model.loading());
    m_nameField->setEnabled(!saving);
    m_selectMode->setEnabled(!saving);
    m_inheritMode->setEnabled(!saving);
    m_inheritPart->setVisible(m_model.inherit());
    m_selectPart->setVisible(!m_model.inherit());
    m_search->setEnabled(!saving);
    m_groupChoice->setEnabled(!saving);
    fillGroups();
    fillUsers();
    setErrorText(m_ctx, m_error, m_model.error());
    if (m_cancel) m_cancel->setEnabled(!saving);
    if (m_save) {
      m_save->setText(saving ? QStringLiteral("Saving…") : QStringLiteral("Save Group"));
      m_save->setEnabled(m_model.saveEnabled());
    }
  }

 private:
  void count() {
    m_counter->setText(QStringLiteral("%1/%2").arg(name()->text().size()).arg(kGroupNameLimit));
  }

  // Rebuilds the choices only when their number differs from the model's. sync() runs after every
  // model change, and clearing the box each time would drop the group the user has just picked.
  void fillGroups() {
    if (m_groupChoice->count() == m_model.groups().size()) return;
    m_groupChoice->clear();
    for (const QJsonObject& g : m_model.groups()) {
      const std::optional<QString> id = jsonOptionalText(g, "id");
      m_groupChoice->addItem(fieldText(g, "name"), id ? QVariant(*id) : QVariant());
    }
    // Adding the first entry to an empty combo box selects it. Going back to -1 leaves the box
    // blank, so it doesn't show a group that the model was never told about.
    m_groupChoice->setCurrentIndex(-1);
  }

  // Runs on every sync(), so the rows are throwaway: nothing may be kept on an item, and item
  // pointers don't survive a model change.
  void fillUsers() {
    m_filling = true;
    m_users->clear();
    for (const QJsonObject& u : m_model.shownUsers()) {
      const QString id = jsonTextAt(u, "id");
      auto* item = new QListWidgetItem(fieldText(u, "name") + QLatin1Char('\n') + fieldText(u, "email"));
      item->setData(Qt::UserRole, id);
      // These flags replace the defaults, so rows can be ticked but not selected or dragged.
      // Without ItemIsEnabled, during a save, the tick can't be changed either.
      item->setFlags(m_model.saving() ? Qt::ItemIsUserCheckable
                                      : Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
      // Ticks come from the model's selection and not from the old rows, so a user hidden by one
      // search and shown by the next gets the tick the model holds.
      item->setCheckState(m_model.selectedUsers().contains(id) ? Qt::Checked : Qt::Unchecked);
      m_users->addItem(item);
    }
    m_filling = false;
  }

  WindowContext& m_ctx;
  CreateGroupModel m_model;
  common::DialogTextField* m_nameField;
  QLabel* m_counter;
  QWidget* m_spinner;
  QWidget* m_form;
  QRadioButton* m_selectMode;
  QRadioButton* m_inheritMode;
  QWidget* m_inheritPart;
  QComboBox* m_groupChoice;
  QWidget* m_selectPart;
  QLineEdit* m_search;
  QListWidget* m_users;
  QLabel* m_error;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_save = nullptr;
  bool m_filling = false;
};

}  // namespace

// Returns the dialog manager's task directly. The builder lambda holds its own copies of the id
// and label, so `computer` is needed only during this call, while `ctx` is held by reference and
// must outlive the dialog.
QCoro::Task<std::optional<QVariant>> showCreateGroup(WindowContext& ctx,
                                                     std::shared_ptr<models::GlimmersteadApi> api,
                                                     const QJsonObject& computer) {
  const QString id = fieldText(computer, "id");
  const QString label = computerTitle(computer, QString());
  return ctx.dialogManager().show(
      [&ctx, api = std::move(api), id, label](const common::OverlayDialogManager::Close& close) {
        auto* content = new CreateGroupContent(ctx, api, id, label);
        // Shared by the Cancel button and the dialog's own onCancel, so neither can close the
        // dialog during a save and lose its result. `close` is copied because the parameter is
        // only a reference.
        auto cancel = [close, content] {
          if (!content->model().saving()) close(std::nullopt);
        };
        QPushButton* cancelButton = common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true});
        QPushButton* save = common::dialogButton(
            ctx, QStringLiteral("Save Group"), [content] { content->model().save(content->name()->text()); });
        save->setObjectName(QStringLiteral("createGroupSave"));
        // With `content` as context object, the connection goes away together with the content.
        QObject::connect(&content->model(), &CreateGroupModel::created, content,
                         [close](const QJsonObject& group) { close(QVariant(group)); });
        common::CustomAlertDialog::Options o;
        o.title = pcDialogTitle(QStringLiteral("Add Group"));
        o.content = content;
        o.actions = {cancelButton, save};
        o.maxWidth = kCreateWidth;
        o.onCancel = cancel;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("createGroupDialog"));
        fitDialogToContent(dialog, content);
        // Handing over the buttons runs sync(), which brings them in line with whatever the model
        // did while the dialog was being put together.
        content->setButtons(cancelButton, save);
        return dialog;
      });
}

}  // namespace app::technician
