/*
 * Builds the share dialog and keeps its widgets in step with a ShareModel. User input goes
 * straight to the model's setters, and each change the model signals leads to one full redraw that
 * reads everything back from it, so the widgets hold no state of their own that matters. The same
 * content shows a loading bar, then the form for choosing a recipient, then, if the model holds an
 * invitation, the setup link. The title and buttons are made outside the content and handed to it
 * before loading starts. The dialog's result is a bool carried in a QVariant.
 */
#include "features/technician/view/share_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/host_invites.h"
#include "features/technician/model/share.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/theme.h"
#include "kit/toast.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

// Used both for the content's fixed width and for the dialog's maximum width, so the two change
// together.
constexpr int kShareWidth = 500;

// The count may arrive as a JSON number or as text. A number goes through 16 significant digits,
// so 12.0 reads "12" and not "12.0"; a missing count gives an empty string.
QString countText(const QJsonObject& group) {
  const QJsonValue count = group.value(QLatin1String("count"));
  return count.isDouble() ? QString::number(count.toDouble(), 'g', 16) : count.toString();
}

QString quoted(const QString& text) {
  return QLatin1Char('"') + text + QLatin1Char('"');
}

// Owns the model by value, so the model lives exactly as long as this widget. The widget cannot
// draw its title and buttons until setButtons() has supplied them.
class ShareContent : public QWidget {
 public:
  ShareContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, const QString& computerId,
               bool group, ClipboardWriter clipboard)
      : m_ctx(ctx), m_model(ctx, std::move(api), computerId, group), m_clipboard(std::move(clipboard)) {
    setObjectName(QStringLiteral("shareContent"));
    setFixedWidth(kShareWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_spinner = thinBar(QStringLiteral("shareLoading"));
    column->addWidget(m_spinner);
    buildInvitation(column);
    buildShare(column);
    m_error = errorText(ctx, QStringLiteral("shareError"));
    column->addWidget(m_error);
    // The scroll area stretches the content: the room goes below it.
    column->addStretch(1);
    // Every change redraws the whole content. The constructor itself does not draw; the first
    // redraw comes from setButtons().
    connect(&m_model, &ShareModel::changed, this, [this] { sync(); });
  }

  ShareModel& model() { return m_model; }
  // The buttons' handlers capture this content, so the content has to exist first and receives
  // them afterwards. The closing sync() gives the widgets their first state, before anything is
  // loaded.
  void setButtons(QLabel* title, QPushButton* cancel, QPushButton* primary) {
    m_title = title;
    m_cancel = cancel;
    m_primary = primary;
    sync();
  }

 private:
  // Lays out the page shown after a new user has been invited. The sentence and the link start
  // empty and are filled by sync() once the model has an invitation.
  void buildInvitation(QVBoxLayout* column) {
    m_invitation = new QWidget;
    auto* v = new QVBoxLayout(m_invitation);
    v->setContentsMargins(0, 0, 0, 0);
    m_sent = plainLabel({}, QStringLiteral("shareInvitationText"));
    v->addWidget(m_sent);
    v->addWidget(
        plainLabel(QStringLiteral("Access starts after the recipient sets a strong password. This link "
                                  "expires in 24 hours and works once.")));
    v->addWidget(plainLabel(QStringLiteral("Private password setup link"), {}, 12));
    m_link = new QPlainTextEdit;
    m_link->setObjectName(QStringLiteral("shareLink"));
    // Read-only still allows selecting text, which the manual fallback in copyLink() relies on.
    m_link->setReadOnly(true);
    m_link->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background:transparent;color:%1;border:1px solid %2;"
                       "border-radius:6px;padding:4px;}")
            .arg(m_ctx.theme().tokens().onSurface.name(), m_ctx.theme().color().border2.name()));
    // Room for about three lines of a long link: with a line spacing of 17 pixels the limit is 17
    // * 3 + 12 = 63.
    m_link->setMaximumHeight(m_link->fontMetrics().lineSpacing() * 3 + 12);
    v->addWidget(m_link);
    auto* copy = common::dialogButton(m_ctx, QStringLiteral("Copy link"), [this] { copyLink(); },
                                      {QStringLiteral("content_copy"), true});
    copy->setObjectName(QStringLiteral("shareCopy"));
    auto* row = new QHBoxLayout;
    row->addWidget(copy);
    row->addStretch();
    v->addLayout(row);
    column->addWidget(m_invitation);
  }

  // Creates the widgets for every variant at once: computer or group, existing or new user.
  // Nothing is added or removed later; sync() only shows and hides them.
  void buildShare(QVBoxLayout* column) {
    m_share = new QWidget;
    auto* v = new QVBoxLayout(m_share);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    m_noGroup =
        plainLabel(QStringLiteral("No group is available to share. Access to this computer alone does not "
                                  "grant access to its entire group."),
                   QStringLiteral("shareNoGroup"));
    m_groupLabel = plainLabel(QStringLiteral("Group to share"), {}, 12);
    m_groups = new QComboBox;
    m_groups->setObjectName(QStringLiteral("shareGroups"));
    themedChoice(m_ctx, m_groups);
    // activated fires only for a choice made by the user, so the setCurrentIndex() in sync() does
    // not come back here as a selection.
    connect(m_groups, &QComboBox::activated, this,
            [this](int i) { m_model.selectGroup(m_groups->itemData(i).toString()); });
    m_warning = plainLabel({}, QStringLiteral("shareWarning"), 13, true);
    const common::ThemeTokens& t = m_ctx.theme().tokens();
    m_warning->setStyleSheet(
        QStringLiteral("background:%1;color:%2;padding:10px;border-radius:8px;font-weight:600;")
            .arg(t.error.lighter(185).name(), t.error.darker(160).name()));
    m_about = plainLabel({}, QStringLiteral("shareAbout"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_noGroup, m_groupLabel, m_groups, m_warning, m_about})
      v->addWidget(w);
    m_existing = new QRadioButton(QStringLiteral("Existing user"));
    m_existing->setObjectName(QStringLiteral("shareExisting"));
    m_create = new QRadioButton(QStringLiteral("Create a new user"));
    m_create->setObjectName(QStringLiteral("shareCreate"));
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_existing);
    modes->addButton(m_create);
    // clicked, unlike toggled, is not emitted by setChecked(), so redrawing the two radio buttons
    // never changes the mode in the model.
    connect(m_existing, &QRadioButton::clicked, this, [this] { m_model.setNewUserMode(false); });
    connect(m_create, &QRadioButton::clicked, this, [this] { m_model.setNewUserMode(true); });
    m_createOnly =
        plainLabel(QStringLiteral("Create a new user"), QStringLiteral("shareCreateOnly"), 13, true);
    v->addWidget(m_existing);
    v->addWidget(m_create);
    v->addWidget(m_createOnly);
    // Existing users.
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("shareSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search users by name or email"));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.setSearch(t); });
    m_users = new QListWidget;
    m_users->setObjectName(QStringLiteral("shareUsers"));
    m_users->setFixedHeight(180);
    themedList(m_ctx, m_users);
    // The row carries the user's id in Qt::UserRole, so the choice does not depend on row numbers,
    // which shift as the search narrows the list.
    connect(m_users, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { m_model.selectUser(item->data(Qt::UserRole).toString()); });
    m_noUsers =
        plainLabel(QStringLiteral("No existing users are available."), QStringLiteral("shareNoUsers"));
    v->addWidget(m_search);
    v->addWidget(m_users);
    v->addWidget(m_noUsers);
    // A new user.
    m_newUser = new QWidget;
    auto* n = new QVBoxLayout(m_newUser);
    n->setContentsMargins(0, 0, 0, 0);
    m_name = new common::DialogTextField(m_ctx, {QStringLiteral("Name"), {}, {}, {}, false, 100});
    m_name->setObjectName(QStringLiteral("shareName"));
    m_email = new common::DialogTextField(m_ctx, {QStringLiteral("Email"), {}, {}, {}, false, 254});
    m_email->setObjectName(QStringLiteral("shareEmail"));
    m_email->field()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    connect(m_name->field(), &QLineEdit::textChanged, this, [this](const QString& t) { m_model.setName(t); });
    connect(m_email->field(), &QLineEdit::textChanged, this,
            [this](const QString& t) { m_model.setEmail(t); });
    n->addWidget(m_name);
    n->addWidget(m_email);
    n->addWidget(plainLabel(
        QStringLiteral(
            "New users receive the End-User level with no management or sharing privileges. We’ll email a "
            "private link to choose a password of at least 12 characters. Two-factor and passkey "
            "requirements are off by default. You can also copy the link after saving."),
        {}, 12));
    v->addWidget(m_newUser);
    m_ack = new QCheckBox;
    m_ack->setObjectName(QStringLiteral("shareAcknowledge"));
    // toggled also fires when sync() sets the box from the model. The flag keeps that from being
    // taken for the user's own acknowledgement.
    connect(m_ack, &QCheckBox::toggled, this, [this](bool on) {
      if (!m_syncing) m_model.setAcknowledged(on);
    });
    v->addWidget(m_ack);
    column->addWidget(m_share);
  }

  // Success shows a toast. A failed copy writes its hint directly to the error label, not to the
  // model, so the next sync() replaces it with the model's own error.
  void copyLink() {
    const QString link = jsonTextAt(m_model.invitation().value_or(QJsonObject()), "setupUrl");
    if (m_clipboard(link))
      common::showToast(m_ctx, QStringLiteral("Link copied"));
    else
      setErrorText(m_ctx, m_error, QStringLiteral("Select the link and copy it manually."));
  }

 public:
  // Redraws everything from the model, in one direction. It must stay cheap and repeatable, since
  // it runs on each change, including those caused by typing; hence the comparisons before text
  // and rows are replaced.
  void sync() {
    m_syncing = true;
    const ShareModel& m = m_model;
    const bool invited = m.invitation().has_value();
    const bool saving = m.saving();
    m_spinner->setVisible(m.loading());
    m_invitation->setVisible(invited);
    // Loading, form and invitation exclude one another. If loading ends without a computer,
    // neither the form nor the invitation shows and only the error line is left to explain it.
    m_share->setVisible(!m.loading() && m.computer() && !invited);
    if (invited) {
      m_sent->setText(m.invitationText());
      const QString link = jsonTextAt(*m.invitation(), "setupUrl");
      // Setting the same text again would drop a selection the user has made in the link, so it is
      // replaced only when it differs.
      if (m_link->toPlainText() != link) m_link->setPlainText(link);
    }
    const std::optional<QJsonObject> g = m.group();
    m_noGroup->setVisible(m.groupFlag() && m.groups().isEmpty());
    m_groupLabel->setVisible(m.groupFlag());
    m_groups->setVisible(m.groupFlag());
    if (m_groups->count() != m.groups().size()) {
      m_groups->clear();
      for (const QJsonObject& x : m.groups()) m_groups->addItem(jsonTextAt(x, "name"), jsonTextAt(x, "id"));
    }
    // An index of -1 leaves the box without a choice. That happens when no group is selected, and
    // also when findData() does not find the selected id.
    m_groups->setCurrentIndex(m.selectedGroup() ? m_groups->findData(*m.selectedGroup()) : -1);
    m_groups->setEnabled(!saving);
    // The warning and its acknowledgement appear only once a group is chosen, because both texts
    // name it. A group named Lab with a count of 12 gives: ENTIRE GROUP "Lab" containing 12
    // computers.
    m_warning->setVisible(m.groupFlag() && g.has_value());
    m_ack->setVisible(m.groupFlag() && g.has_value());
    if (g) {
      const QString name = jsonTextAt(*g, "name");
      m_warning->setText(
          QStringLiteral("WARNING: You are about to share the ENTIRE GROUP ") + quoted(name) +
          QStringLiteral(" containing ") + countText(*g) +
          QStringLiteral(" computers. The recipient will be able to remotely control every computer "
                         "in this group, including computers added later. Be very careful: review "
                         "the group and recipient before continuing."));
      m_ack->setText(QStringLiteral("I understand this shares all ") + countText(*g) +
                     QStringLiteral(" computers in ") + quoted(name) +
                     QStringLiteral(" and future additions."));
    }
    // This emits toggled whenever the model's value differs from the box, which is the case
    // m_syncing guards against.
    m_ack->setChecked(m.acknowledged());
    m_ack->setEnabled(!saving);
    m_about->setVisible(!m.groupFlag() && m.computer());
    if (m.computer())
      m_about->setText(QStringLiteral("Share ") + jsonTextAt(*m.computer(), "name") + QStringLiteral(" (") +
                       jsonTextAt(*m.computer(), "pcName") + QStringLiteral(") with one user."));
    // Without the right to pick an existing user there is nothing to choose between, so a plain
    // heading stands in for the two radio buttons.
    const bool may = m.maySelectExisting();
    m_existing->setVisible(may);
    m_create->setVisible(may);
    m_createOnly->setVisible(!may);
    // The checked button of an exclusive group ignores setChecked(false); checking the other one
    // is what unchecks it. Going from existing to new, this line has no effect and the next one
    // makes the switch. Going back, this line does it.
    m_existing->setChecked(!m.newUserMode());
    m_create->setChecked(m.newUserMode());
    m_existing->setEnabled(!saving);
    m_create->setEnabled(!saving);
    const bool existing = !m.newUserMode();
    m_search->setVisible(existing);
    m_search->setEnabled(!saving);
    // Compares the field in lower case, so a typed "Ann" counts as equal to "ann" in the model and
    // keeps its capitals and cursor position.
    if (m_search->text().toLower() != m.search()) m_search->setText(m.search());
    // Both lines look at all users, not at the filtered ones. A search without matches therefore
    // leaves an empty list, while the message appears only when there are no users at all.
    m_users->setVisible(existing && !m.users().isEmpty());
    m_noUsers->setVisible(existing && m.users().isEmpty());
    // Rebuilt only when the rows change: a click's own row must outlive its signal.
    const QList<QJsonObject> visible = m.visibleUsers();
    // The ids in order stand for the rows. Selecting a user leaves them equal and the items stay;
    // a search that narrows u1, u2, u3 to u2 rebuilds the list.
    QStringList ids;
    for (const QJsonObject& u : visible) ids << jsonTextAt(u, "id");
    if (ids != m_userIds) {
      m_userIds = ids;
      m_users->clear();
      for (const QJsonObject& u : visible) {
        auto* item = new QListWidgetItem(jsonTextAt(u, "name") + QLatin1Char('\n') + jsonTextAt(u, "email"));
        item->setData(Qt::UserRole, jsonTextAt(u, "id"));
        m_users->addItem(item);
      }
    }
    // A rebuilt list has lost its selection, so it is set again from the model on each pass.
    for (int i = 0; i < m_users->count(); ++i)
      m_users->item(i)->setSelected(m.selectedUser() == m_users->item(i)->data(Qt::UserRole).toString());
    m_users->setEnabled(!saving);
    m_newUser->setVisible(m.newUserMode());
    m_name->setErrorText(m.nameMessage());
    m_email->setErrorText(m.emailMessage());
    setErrorText(m_ctx, m_error, m.error());
    // setButtons() sets all three pointers together, so testing one covers the title and the
    // cancel button too.
    if (m_primary) {
      m_title->setText(m.title());
      // Once an invitation exists the save button disappears, and the remaining button only closes
      // the dialog.
      m_cancel->setText(invited ? QStringLiteral("Done") : QStringLiteral("Cancel"));
      m_cancel->setEnabled(!saving);
      m_primary->setVisible(!invited);
      m_primary->setText(m.primaryLabel());
      m_primary->setEnabled(m.primaryEnabled());
    }
    m_syncing = false;
  }

 private:
  WindowContext& m_ctx;
  ShareModel m_model;
  ClipboardWriter m_clipboard;
  QProgressBar* m_spinner;
  QWidget* m_invitation;
  QLabel* m_sent;
  QPlainTextEdit* m_link;
  QWidget* m_share;
  QLabel* m_noGroup;
  QLabel* m_groupLabel;
  QComboBox* m_groups;
  QLabel* m_warning;
  QLabel* m_about;
  QRadioButton* m_existing;
  QRadioButton* m_create;
  QLabel* m_createOnly;
  QLineEdit* m_search;
  QListWidget* m_users;
  QLabel* m_noUsers;
  // The ids of the rows now in m_users, in the same order. It has to be updated together with the
  // list, or sync() would skip a rebuild that is needed.
  QStringList m_userIds;
  QWidget* m_newUser;
  common::DialogTextField* m_name;
  common::DialogTextField* m_email;
  QCheckBox* m_ack;
  QLabel* m_error;
  // These three stay null until setButtons(). They belong to the dialog, not to this content.
  QLabel* m_title = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_primary = nullptr;
  // True while sync() writes to the widgets; the acknowledgement box's handler reads it.
  bool m_syncing = false;
};

}  // namespace

// The builder runs inside the dialog manager and captures the context by reference, so the context
// must outlive the dialog; the other arguments are held by value.
QCoro::Task<std::optional<QVariant>> showShareDialog(WindowContext& ctx,
                                                     std::shared_ptr<models::GlimmersteadApi> api,
                                                     const QString& computerId, bool group) {
  return ctx.dialogManager().show([&ctx, api = std::move(api), computerId,
                                   group](const common::OverlayDialogManager::Close& close) {
    auto* content = new ShareContent(ctx, api, computerId, group, systemClipboard());
    // Shared by the cancel button and the dialog's own cancel path. While a save runs it does
    // nothing, so the outcome is not lost. Otherwise the result is true if an invitation was made:
    // "Done" gives true, "Cancel" before saving gives false.
    auto finish = [close, content] {
      if (!content->model().saving()) close(QVariant(content->model().invitation().has_value()));
    };
    QPushButton* cancel = common::dialogButton(ctx, QStringLiteral("Cancel"), finish, {{}, true});
    cancel->setObjectName(QStringLiteral("shareCancel"));
    QPushButton* primary =
        common::dialogButton(ctx, QStringLiteral("Share Computer"), [content] { content->model().save(); });
    primary->setObjectName(QStringLiteral("shareSave"));
    // The model can also end the dialog by itself, with its own verdict as the result.
    QObject::connect(&content->model(), &ShareModel::finished, content,
                     [close](bool shared) { close(QVariant(shared)); });
    QLabel* title = pcDialogTitle(group ? QStringLiteral("Share Group") : QStringLiteral("Share Computer"));
    common::CustomAlertDialog::Options o;
    o.title = title;
    auto* scroll = dialogScroll(QStringLiteral("shareScroll"));
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    o.content = scroll;
    o.actions = {cancel, primary};
    o.maxWidth = kShareWidth;
    o.onCancel = finish;
    auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
    dialog->setObjectName(QStringLiteral("shareDialog"));
    fitDialogToContent(dialog, content);
    // The buttons must be in place before load(), so that any change it signals can already draw
    // the title and the primary button.
    content->setButtons(title, cancel, primary);
    content->model().load();
    return dialog;
  });
}

}  // namespace app::technician
