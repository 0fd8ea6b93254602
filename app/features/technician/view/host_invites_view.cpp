/*
 * Lets a technician make a link that invites one computer, and lists the links made before.
 * InviteContent draws the state of an InviteDialogModel, first the choice of group and days, then
 * the finished link; inviteDialog() puts it into a dialog with its buttons. AddComputerButton and
 * InviteHistory both open that dialog through showInviteDialog(), and the history loads its list
 * again once the dialog has closed. The widgets follow one pattern: user input calls the model,
 * the model's changed signal calls sync(), and sync() redraws from the model.
 */
#include "features/technician/view/host_invites_view.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/fleet.h"
#include "features/technician/model/technician_model.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

// Used for the content's fixed width and for the dialog's maximum width, which have to fit each
// other.
constexpr int kInviteWidth = 480;

// Holds both steps of the dialog as two panels, built once and shown in turn. The model is a
// member, so it lives exactly as long as this widget, and the button handlers in inviteDialog()
// reach it through model().
class InviteContent : public QWidget {
 public:
  InviteContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api)
      : m_ctx(ctx), m_model(ctx, std::move(api)) {
    setObjectName(QStringLiteral("inviteContent"));
    setFixedWidth(kInviteWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_bar = thinBar(QStringLiteral("inviteLoading"));
    column->addWidget(m_bar);
    // Choosing the group and the days.
    m_choose = new QWidget;
    auto* choose = new QVBoxLayout(m_choose);
    choose->setContentsMargins(0, 0, 0, 0);
    choose->addWidget(
        plainLabel(QStringLiteral("Create a link to invite one computer to receive remote support. "
                                  "The person installing Host will not need to sign in."),
                   QStringLiteral("inviteIntro")));
    m_oneGroup = plainLabel({}, QStringLiteral("inviteGroupName"), 13, true);
    choose->addWidget(m_oneGroup);
    m_groupLabel = plainLabel(QStringLiteral("Group"), {}, 12);
    choose->addWidget(m_groupLabel);
    m_groups = new QComboBox;
    m_groups->setObjectName(QStringLiteral("inviteGroups"));
    themedChoice(ctx, m_groups);
    choose->addWidget(m_groups);
    choose->addWidget(plainLabel(QStringLiteral("Invitation valid for (days)"), {}, 12));
    // Takes the model's starting value before textChanged is connected, so the first text is not
    // reported back.
    m_days = new QLineEdit(m_model.days());
    m_days->setObjectName(QStringLiteral("inviteDays"));
    // Length and validator admit up to two digits or an empty field, not the range as such: 45 can
    // be typed. The raw text goes to setDays(), and canCreate() decides whether the Create button
    // is enabled.
    m_days->setMaxLength(2);
    m_days->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_days));
    m_days->setInputMethodHints(Qt::ImhDigitsOnly);
    choose->addWidget(m_days);
    choose->addWidget(plainLabel(QStringLiteral("1–30 days · Default: 7"), {}, 11));
    column->addWidget(m_choose);
    // The link made.
    m_result = new QWidget;
    auto* result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    m_resultGroup = plainLabel({}, QStringLiteral("inviteResultGroup"), 13, true);
    m_expires = plainLabel({}, QStringLiteral("inviteExpires"));
    m_url = plainLabel({}, QStringLiteral("inviteUrl"));
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copy = common::dialogButton(ctx, QStringLiteral("Copy link"), [this] { m_model.copy(); },
                                  {QStringLiteral("content_copy"), true});
    m_copy->setObjectName(QStringLiteral("inviteCopy"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_resultGroup, m_expires, m_url}) result->addWidget(w);
    auto* copyRow = new QHBoxLayout;
    copyRow->addWidget(m_copy);
    copyRow->addStretch();
    result->addLayout(copyRow);
    result->addWidget(plainLabel(
        QStringLiteral("Share this link privately. You can view or revoke it in Settings → Invite Links."),
        {}, 12));
    column->addWidget(m_result);
    m_error = errorText(ctx, QStringLiteral("inviteError"));
    column->addWidget(m_error);
    // The scroll area stretches the content: the room goes below it.
    column->addStretch(1);

    connect(m_days, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.setDays(t); });
    // activated is emitted for the user's choice and not for setCurrentIndex(), so the selection
    // made in sync() does not come back as a new choice.
    connect(m_groups, &QComboBox::activated, this,
            [this](int i) { m_model.selectGroup(m_groups->itemData(i).toString()); });
    connect(&m_model, &InviteDialogModel::changed, this, [this] { sync(); });
  }

  InviteDialogModel& model() { return m_model; }
  // The buttons are made after the content because their handlers need it, so they are handed over
  // here. The three pointers are set together, which is why sync() tests just m_cancel before
  // using them all.
  void setButtons(QPushButton* cancel, QPushButton* create, QPushButton* ok) {
    m_cancel = cancel;
    m_createButton = create;
    m_ok = ok;
    sync();
  }

  void sync() {
    // The presence of an invitation is the one switch between the two panels and between Cancel
    // with Create and OK.
    const bool made = m_model.invite().has_value();
    m_bar->setVisible(m_model.loading());
    m_choose->setVisible(!made);
    m_result->setVisible(made);
    const QList<QJsonObject>& groups = m_model.groups();
    // No group shows neither form, one group shows its name as plain text, and two or more show
    // the drop-down.
    m_oneGroup->setVisible(groups.size() == 1);
    if (groups.size() == 1)
      m_oneGroup->setText(QStringLiteral("Group: ") + jsonTextAt(groups.first(), "name"));
    m_groupLabel->setVisible(groups.size() >= 2);
    m_groups->setVisible(groups.size() >= 2);
    // Compares just the number of entries, so the repeated sync() calls, one for each typed digit
    // for instance, do not rebuild the drop-down.
    if (m_groups->count() != groups.size()) {
      m_groups->clear();
      for (const QJsonObject& g : groups) m_groups->addItem(jsonTextAt(g, "name"), jsonTextAt(g, "id"));
    }
    // Restores the selection, which clear() loses. An id that is not in the list gives -1, which
    // leaves the drop-down without a selection.
    m_groups->setCurrentIndex(m_groups->findData(m_model.selectedGroup().value_or(QString())));
    m_groups->setEnabled(!m_model.creating());
    m_days->setEnabled(!m_model.creating());
    if (made) {
      const QJsonObject& invite = *m_model.invite();
      m_resultGroup->setText(QStringLiteral("Group: ") + jsonTextAt(invite, "groupName"));
      m_expires->setText(QStringLiteral("One installation · Expires ") +
                         inviteDate(invite.value(QLatin1String("expiresAt"))));
      m_url->setText(jsonTextAt(invite, "url"));
      m_copy->setText(m_model.copied() ? QStringLiteral("Copied") : QStringLiteral("Copy link"));
    }
    setErrorText(m_ctx, m_error, m_model.error());
    // Null while the dialog is still being put together; a sync() before setButtons() updates the
    // content alone.
    if (m_cancel) {
      m_cancel->setVisible(!made);
      // Cancel is disabled while the link is being made, matching the test in the dialog's
      // onCancel.
      m_cancel->setEnabled(!m_model.creating());
      m_createButton->setVisible(!made);
      m_createButton->setText(m_model.creating() ? QStringLiteral("Creating…")
                                                 : QStringLiteral("Create link"));
      m_createButton->setEnabled(m_model.canCreate());
      m_ok->setVisible(made);
    }
  }

 private:
  WindowContext& m_ctx;
  InviteDialogModel m_model;
  QProgressBar* m_bar;
  QWidget* m_choose;
  QWidget* m_result;
  QLabel* m_oneGroup;
  QLabel* m_groupLabel;
  QComboBox* m_groups;
  QLineEdit* m_days;
  QLabel* m_resultGroup;
  QLabel* m_expires;
  QLabel* m_url;
  QPushButton* m_copy;
  QLabel* m_error;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_createButton = nullptr;
  QPushButton* m_ok = nullptr;
};

// The order matters: the content comes first because the Create handler captures it, then the
// buttons, then the dialog around them. setButtons() follows, and load() comes last so that
// changes it reports find the content and buttons complete.
QWidget* inviteDialog(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                      const common::OverlayDialogManager::Close& close) {
  auto* content = new InviteContent(ctx, std::move(api));
  // Closes without a value, whereas OK closes with true, so a caller can tell the two apart.
  auto dismiss = [close] { close(std::nullopt); };
  QPushButton* cancel = common::dialogButton(ctx, QStringLiteral("Cancel"), dismiss, {{}, true});
  cancel->setObjectName(QStringLiteral("inviteCancel"));
  QPushButton* create =
      common::dialogButton(ctx, QStringLiteral("Create link"), [content] { content->model().create(); });
  create->setObjectName(QStringLiteral("inviteCreate"));
  QPushButton* ok = common::dialogButton(ctx, QStringLiteral("OK"), [close] { close(QVariant(true)); });
  ok->setObjectName(QStringLiteral("inviteOk"));
  common::CustomAlertDialog::Options o;
  o.title = pcDialogTitle(QStringLiteral("Add Computer"));
  auto* scroll = dialogScroll(QStringLiteral("inviteScroll"));
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  o.content = scroll;
  o.actions = {cancel, create, ok};
  o.maxWidth = kInviteWidth;
  // Applies the Cancel button's rule to other ways of cancelling: a request that arrives while the
  // link is being made is ignored, so the dialog stays to show the link or the error.
  o.onCancel = [content, dismiss] {
    if (!content->model().creating()) dismiss();
  };
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("inviteDialog"));
  fitDialogToContent(dialog, content);
  content->setButtons(cancel, create, ok);
  content->model().load();
  return dialog;
}

}  // namespace

QCoro::Task<std::optional<QVariant>> showInviteDialog(WindowContext& ctx,
                                                      std::shared_ptr<models::GlimmersteadApi> api) {
  common::OverlayDialogManager::Options options;
  options.clickMaskDismiss = true;
  // The builder owns a share of the client and passes on a copy, so the client stays alive until
  // the dialog is built, however late that happens.
  return ctx.dialogManager().show(
      [&ctx, api = std::move(api)](const common::OverlayDialogManager::Close& close) {
        return inviteDialog(ctx, api, close);
      },
      options);
}

// ---- Add Computer --------------------------------------------------------------

AddComputerButton::AddComputerButton(WindowContext& ctx, TechnicianModel& model, QWidget* parent)
    : QPushButton(QStringLiteral("Add Computer"), parent), m_ctx(ctx), m_model(model), m_scope(ctx) {
  setObjectName(QStringLiteral("addComputerButton"));
  setProperty("kind", "outlined");
  // The button follows the model and the theme by itself, so whoever places it has nothing to
  // update.
  connect(&model, &TechnicianModel::changed, this, [this] { sync(); });
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { sync(); });
  connect(this, &QPushButton::clicked, this,
          [this] { m_scope.start([this] { return invite(); }, "Technician", "adding a computer"); });
  sync();
}

AddComputerButton::~AddComputerButton() = default;

void AddComputerButton::sync() {
  // Without the right the button is hidden. With it, a busy model or an empty group list disables
  // it, since an invitation is made for a group.
  setVisible(can(m_model.account(), "addComputer"));
  setEnabled(!m_model.busy() && !m_model.groups().isEmpty());
  // The icon's colour is fixed when it is drawn, so it is made again here; this is why a theme
  // change also leads to sync().
  setIcon(common::icon(QStringLiteral("add"), m_ctx.theme().tokens().outlinedButtonText, 16));
}

// Ends when the dialog is closed. The dialog's answer is not used.
QCoro::Task<void> AddComputerButton::invite() {
  QCoro::Task<std::optional<QVariant>> shown = showInviteDialog(m_ctx, m_model.client());
  co_await std::move(shown);
}

// ---- the history ---------------------------------------------------------------

InviteHistory::InviteHistory(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                             QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_model(ctx, std::move(api)), m_scope(ctx) {
  setObjectName(QStringLiteral("inviteHistory"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->addWidget(plainLabel(QStringLiteral("Invite Links"), {}, 20, true), 1);
  m_refresh =
      common::dialogButton(ctx, QString(), [this] { m_model.load(); }, {QStringLiteral("refresh"), true});
  m_refresh->setObjectName(QStringLiteral("inviteHistoryRefresh"));
  m_refresh->setToolTip(QStringLiteral("Refresh invitations"));
  // Runs as a task in m_scope because createFlow() waits for the dialog to close before it goes
  // on.
  m_create = common::dialogButton(
      ctx, QStringLiteral("Create"),
      [this] { m_scope.start([this] { return createFlow(); }, "Invite Links", "creating an invitation"); },
      {QStringLiteral("add_link"), true});
  m_create->setObjectName(QStringLiteral("inviteHistoryCreate"));
  header->addWidget(m_refresh);
  header->addWidget(m_create);
  column->addLayout(header);
  column->addWidget(plainLabel(
      QStringLiteral("Links created by your account. Each link can register one computer."), {}, 12));
  m_bar = thinBar(QStringLiteral("inviteHistoryBusy"));
  column->addWidget(m_bar);
  m_error = errorText(ctx, QStringLiteral("inviteHistoryError"));
  column->addWidget(m_error);
  m_empty = plainLabel(QStringLiteral("No invitation links yet."), QStringLiteral("inviteHistoryEmpty"));
  m_empty->setAlignment(Qt::AlignCenter);
  column->addWidget(m_empty, 1);
  auto* scroll = dialogScroll(QStringLiteral("inviteHistoryScroll"));
  auto* list = new QWidget;
  m_rows = new QVBoxLayout(list);
  m_rows->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  column->addWidget(scroll, 1);
  connect(&m_model, &InviteHistoryModel::changed, this, [this] { sync(); });
  // Gives the widgets a defined state before the first load; later states arrive through the
  // changed signal connected above.
  sync();
  // Built with its dialog, and read then, whichever tab shows first.
  m_model.load();
}

InviteHistory::~InviteHistory() = default;

QCoro::Task<void> InviteHistory::createFlow() {
  QCoro::Task<std::optional<QVariant>> dialog = showInviteDialog(m_ctx, m_model.api());
  co_await std::move(dialog);
  // Loads whatever the dialog's answer was, so the list is read again after a cancelled dialog as
  // well as after a finished one.
  m_model.load();
}

// Throws away the rows and builds them from the model again. No row keeps state of its own: the
// copied mark and the enabled buttons are worked out anew each time, so the model must hold
// whatever is to survive a redraw.
void InviteHistory::sync() {
  const bool busy = m_model.busy();
  m_refresh->setEnabled(!busy);
  m_create->setEnabled(!busy);
  m_bar->setVisible(busy);
  setErrorText(m_ctx, m_error, m_model.error());
  // Held back while busy, so that the first load does not claim there are no links before the
  // answer is in.
  m_empty->setVisible(m_model.invites().isEmpty() && !busy);
  // Without this, each pass would add the whole list once more below the old one.
  clearLayout(m_rows);
  bool first = true;
  for (const QJsonObject& invite : m_model.invites()) {
    // Lines stand between rows and not before the first: three invitations give two lines.
    if (!first) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      m_rows->addWidget(line);
    }
    first = false;
    m_rows->addWidget(row(invite));
  }
  // Takes up the free height so that a short list stays at the top. It is added again on each pass
  // because the layout was emptied.
  m_rows->addStretch();
}

// The status decides what a row holds. "installed" adds a line with the computer and the date,
// "pending" adds the copy and revoke buttons, and other statuses show the title and the dates
// alone.
QWidget* InviteHistory::row(const QJsonObject& invite) {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("invite-") + jsonTextAt(invite, "id"));
  auto* line = new QHBoxLayout(w);
  line->setContentsMargins(0, 6, 0, 6);
  auto* texts = new QVBoxLayout;
  const QString status = jsonTextAt(invite, "status");
  texts->addWidget(
      plainLabel(jsonTextAt(invite, "groupName") + QStringLiteral(" · ") + inviteStatusLabel(invite),
                 QStringLiteral("inviteTitle"), 13, true));
  texts->addWidget(
      plainLabel(QStringLiteral("Created ") + inviteDate(invite.value(QLatin1String("createdAt"))) +
                     QStringLiteral("\nExpires ") + inviteDate(invite.value(QLatin1String("expiresAt"))),
                 QStringLiteral("inviteDates"), 12));
  if (status == QLatin1String("installed")) {
    // A missing or null name is not a string, and the row then says "Computer" instead.
    const QJsonValue name = invite.value(QLatin1String("computerName"));
    texts->addWidget(plainLabel((name.isString() ? name.toString() : QStringLiteral("Computer")) +
                                    QStringLiteral(" · ") +
                                    inviteDate(invite.value(QLatin1String("installedAt"))),
                                QStringLiteral("inviteInstalled"), 12));
  }
  line->addLayout(texts, 1);
  if (status == QLatin1String("pending")) {
    // The model remembers one copied id, so copying another link moves the tick to that row at the
    // next redraw.
    const bool copied = m_model.copiedId() == jsonTextAt(invite, "id");
    // The handlers keep their own copy of the invitation, so they do not depend on the model's
    // list, which a load can replace.
    auto* copy =
        common::dialogButton(m_ctx, QString(), [this, invite] { m_model.copy(invite); },
                             {copied ? QStringLiteral("check") : QStringLiteral("content_copy"), true});
    copy->setObjectName(QStringLiteral("inviteRowCopy"));
    copy->setToolTip(copied ? QStringLiteral("Copied") : QStringLiteral("Copy link"));
    auto* revoke = common::dialogButton(m_ctx, QStringLiteral("Revoke"),
                                        [this, invite] { m_model.revoke(invite); }, {{}, true});
    revoke->setObjectName(QStringLiteral("inviteRowRevoke"));
    // Set once for each row; the redraw in sync() brings the buttons back when the model is no
    // longer busy.
    copy->setEnabled(!m_model.busy());
    revoke->setEnabled(!m_model.busy());
    line->addWidget(copy);
    line->addWidget(revoke);
  }
  return w;
}

}  // namespace app::technician
