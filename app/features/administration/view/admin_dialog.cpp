/*
 * Builds the two "Activity and access" dialogs, one for administrators and one for a user's
 * assigned groups, and shows the one asked for. Each dialog owns its model and lays out its fixed
 * parts once in the constructor. From then on the model's changed signal drives sync(), which
 * empties the tab lists and rebuilds them from the model's JSON. Buttons call the model and do not
 * touch the lists themselves. The administrator's model is also given a callback that puts the
 * revoke question to the user.
 */
#include "features/administration/view/admin_dialog.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/administration/model/admin_model.h"
#include "features/administration/model/group_activity_model.h"
#include "features/administration/view/admin_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::administration {

namespace {

constexpr int kDialogWidth = 950, kDialogHeight = 650;

// The button comes back without a parent; it gets one when the caller puts it in a layout that
// belongs to a widget.
QPushButton* textButton(const QString& name, const QString& label) {
  auto* b = new QPushButton(label);
  b->setObjectName(name);
  b->setProperty("kind", "text");
  return b;
}

QToolButton* iconButton(WindowContext& ctx, const QString& name, const QString& iconName,
                        const QString& tip) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setToolTip(tip);
  b->setAutoRaise(true);
  // The icon takes its colour from the theme at the time of the call, so it is fixed from then on.
  b->setIcon(common::icon(iconName, ctx.theme().tokens().onSurface, 20));
  return b;
}

void frameDialog(WindowContext& ctx, QFrame* dialog, const QString& name) {
  dialog->setObjectName(name);
  dialog->setFixedSize(kDialogWidth, kDialogHeight);
  const common::ThemeTokens& t = ctx.theme().tokens();
  // The selector names the dialog because labels and other widgets inside it are QFrames as well;
  // a bare QFrame rule would give each of them a border. The first arg call fills %1 to %3
  // together, and the second puts the radius into %4, the lowest marker left.
  dialog->setStyleSheet(
      QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:%4px;}"
                     "QTabWidget::pane{background:%2;border:1px solid %3;border-radius:6px;}")
          .arg(name, t.dialogBackground.name(), t.dialogBorder.name())
          .arg(t.dialogRadius));
}

QProgressBar* busyBar(const QString& name) {
  auto* bar = new QProgressBar;
  bar->setObjectName(name);
  bar->setTextVisible(false);
  // Equal minimum and maximum make Qt show a moving bar with no percentage, which suits a wait of
  // unknown length.
  bar->setRange(0, 0);
  bar->setFixedHeight(3);
  return bar;
}

// The "Revoke access?" question: true for Revoke.
QCoro::Task<bool> askRevoke(WindowContext& ctx, const QString& name) {
  // `name` is a reference, so it is used only here, before the coroutine waits; the dialog works
  // from its own copy of the finished text.
  const QString text =
      QStringLiteral("End access for ") + name +
      QStringLiteral("? Active support sessions will stop at their next authorization check.");
  auto asking = ctx.dialogManager().show(
      [&ctx, text](const common::OverlayDialogManager::Close& close) {
        common::CustomAlertDialog::Options o;
        o.title = plainLabel(QStringLiteral("Revoke access?"), QStringLiteral("dialogTitle"), 18, true);
        o.content = plainLabel(text, QStringLiteral("revokeText"));
        o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(false); },
                                          {.isOutline = true}),
                     common::dialogButton(ctx, QStringLiteral("Revoke"), [close] { close(true); })};
        // Submitting gives the same answer as the Revoke button and cancelling the same as Cancel,
        // so each way out passes an explicit value to `close`.
        o.onSubmit = [close] { close(true); };
        o.onCancel = [close] { close(false); };
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("revokeDialog"));
        return dialog;
      },
      {.tag = QStringLiteral("revoke-access"), .clickMaskDismiss = true});
  const common::OverlayDialogManager::Result answer = co_await std::move(asking);
  // An answer without a value counts as no. Access is revoked only on a clear true, so a dialog
  // that goes away unanswered changes nothing.
  co_return answer && answer->toBool();
}

}  // namespace

GlimmersteadAdmin::GlimmersteadAdmin(WindowContext& ctx, AccountRequest request, std::function<void()> close)
    : m_ctx(ctx), m_model(std::make_unique<GlimmersteadAdminModel>(ctx, std::move(request))) {
  frameDialog(ctx, this, QStringLiteral("adminDialog"));
  // Set before the first load, so the model has its question ready from the start. The callback
  // holds `ctx` by reference, so the context must outlive this dialog.
  m_model->confirm = [&ctx](const QString& name) { return askRevoke(ctx, name); };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 12, 12);
  auto* header = new QHBoxLayout;
  // The column has no left margin, which lets the tabs reach the edge, so the title row brings its
  // own 16 pixels.
  header->addSpacing(16);
  header->addWidget(plainLabel(QStringLiteral("Activity and access"), QStringLiteral("adminTitle"), 22), 1);
  m_refresh = textButton(QStringLiteral("adminRefresh"), QStringLiteral("Refresh"));
  // The argument is false for a refresh and true for the "Older activity" button made in sync().
  connect(m_refresh, &QPushButton::clicked, this, [this] { m_model->load(false); });
  header->addWidget(m_refresh);
  QToolButton* closeButton =
      iconButton(ctx, QStringLiteral("adminClose"), QStringLiteral("close"), QString());
  connect(closeButton, &QToolButton::clicked, this, [close] { close(); });
  header->addWidget(closeButton);
  column->addLayout(header);
  m_busy = busyBar(QStringLiteral("adminBusy"));
  column->addWidget(m_busy);
  // Starts without text; showError updates it on each sync().
  m_error = plainLabel({}, QStringLiteral("adminError"));
  column->addWidget(m_error);
  m_tabs = new QTabWidget;
  m_tabs->setObjectName(QStringLiteral("adminTabs"));
  // The three layout pointers handed to tabPage are the ones sync() fills, so the tabs must be
  // made before its first call.
  m_tabs->addTab(tabPage(QStringLiteral("adminActivity"), m_events), QStringLiteral("Activity"));
  m_tabs->addTab(tabPage(QStringLiteral("adminSessions"), m_sessions), QStringLiteral("Signed-in sessions"));
  m_tabs->addTab(tabPage(QStringLiteral("adminTechnicians"), m_technicians), QStringLiteral("Technicians"));
  column->addWidget(m_tabs, 1);
  // Connected once all the widgets sync() touches exist. The direct call below draws the model's
  // starting state, and the load comes last so that its changes reach a connected dialog.
  connect(m_model.get(), &GlimmersteadAdminModel::changed, this, [this] { sync(); });
  sync();
  m_model->load(false);
}

GlimmersteadAdmin::~GlimmersteadAdmin() {
  // The model is a member, so it is destroyed after this body but before the QObject base drops
  // its connections. Cutting them here keeps a late signal from running sync() on a dialog that is
  // partly gone.
  disconnect(m_model.get(), nullptr, this, nullptr);
}

// Runs on every change and redraws everything from the model, keeping nothing of its own between
// calls. Any state a row should keep must therefore live in the model.
void GlimmersteadAdmin::sync() {
  const GlimmersteadAdminModel& m = *m_model;
  // Held off while a load is running, so a second one cannot be started from this button.
  m_refresh->setEnabled(!m.busy());
  m_busy->setVisible(m.busy());
  showError(m_ctx, m_error, m.error());

  emptyLayout(m_events);
  // `i` is both the position in the layout and the number in the row's object name. After three
  // events, event-0 to event-2, it is 3, which is where the button for older activity goes.
  int i = 0;
  for (const QJsonValue& v : m.events()) {
    const AdminRow row = eventRow(v.toObject());
    m_events->insertWidget(i, rowCard(m_ctx, QStringLiteral("event-%1").arg(i), row.title, row.subtitle));
    ++i;
  }
  // The button exists only while the model holds a cursor, so it is absent when there is nothing
  // to continue from.
  if (m.cursor()) {
    QPushButton* older = textButton(QStringLiteral("adminOlder"), QStringLiteral("Older activity"));
    older->setEnabled(!m.busy());
    connect(older, &QPushButton::clicked, this, [this] { m_model->load(true); });
    m_events->insertWidget(i, older, 0, Qt::AlignLeft);
  }

  emptyLayout(m_sessions);
  i = 0;
  for (const QJsonValue& v : m.sessions()) {
    const QJsonObject session = v.toObject();
    const AdminRow row = sessionRow(session);
    auto* end = new QHBoxLayout;
    QPushButton* revoke = textButton(QStringLiteral("revokeLogin"), QStringLiteral("Revoke login"));
    // The session is captured by value. The model may replace its list on a later load, and the
    // button must still act on the entry it was drawn for.
    connect(revoke, &QPushButton::clicked, this, [this, session] { m_model->revokeSession(session); });
    end->addWidget(revoke);
    m_sessions->insertWidget(
        i, rowCard(m_ctx, QStringLiteral("session-%1").arg(i), row.title, row.subtitle, end));
    ++i;
  }

  emptyLayout(m_technicians);
  i = 0;
  for (const QJsonValue& v : m.technicians()) {
    const QJsonObject technician = v.toObject();
    const AdminRow row = technicianRow(technician);
    auto* end = new QHBoxLayout;
    // The two buttons call the same model method and differ in the flag: false for ending the
    // logins, true for disabling access as well as the label says.
    QPushButton* all = textButton(QStringLiteral("revokeAllLogins"), QStringLiteral("Revoke all logins"));
    connect(all, &QPushButton::clicked, this,
            [this, technician] { m_model->revokeTechnician(technician, false); });
    QPushButton* disable = textButton(QStringLiteral("disableAccess"), QStringLiteral("Disable access"));
    // Greyed out for a technician who is disabled already; revoking the logins stays possible.
    disable->setEnabled(!technicianDisabled(technician));
    connect(disable, &QPushButton::clicked, this,
            [this, technician] { m_model->revokeTechnician(technician, true); });
    end->addWidget(all);
    end->addWidget(disable);
    m_technicians->insertWidget(
        i, rowCard(m_ctx, QStringLiteral("technician-%1").arg(i), row.title, row.subtitle, end));
    ++i;
  }
}

// Follows the same build order as the administrator's dialog, but its lists only show data: no row
// here has a button that changes access.
GlimmersteadGroupActivity::GlimmersteadGroupActivity(WindowContext& ctx, AccountRequest request,
                                                     std::function<void()> close)
    : m_ctx(ctx), m_model(std::make_unique<GlimmersteadGroupActivityModel>(ctx, std::move(request))) {
  frameDialog(ctx, this, QStringLiteral("groupActivityDialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 12, 12);
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  QLabel* title = plainLabel(QStringLiteral("Activity and access"), QStringLiteral("groupActivityTitle"), 22);
  titles->addWidget(title);
  titles->addWidget(
      plainLabel(QStringLiteral("Your assigned groups"), QStringLiteral("groupActivitySubtitle")));
  header->addLayout(titles, 1);
  auto* refresh = iconButton(ctx, QStringLiteral("groupActivityRefresh"), QStringLiteral("refresh"),
                             QStringLiteral("Refresh"));
  connect(refresh, &QToolButton::clicked, this, [this] { m_model->load(false); });
  header->addWidget(refresh, 0, Qt::AlignTop);
  QToolButton* closeButton =
      iconButton(ctx, QStringLiteral("groupActivityClose"), QStringLiteral("close"), QStringLiteral("Close"));
  connect(closeButton, &QToolButton::clicked, this, [close] { close(); });
  header->addWidget(closeButton, 0, Qt::AlignTop);
  column->addLayout(header);
  // The holder keeps its 3 pixels, the bar's own height, when the bar is hidden. The error line
  // and the tabs below therefore do not jump each time loading starts or ends.
  auto* strip = new QWidget;
  strip->setFixedHeight(3);
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  m_busy = busyBar(QStringLiteral("groupActivityBusy"));
  stripLayout->addWidget(m_busy);
  column->addWidget(strip);
  m_error = plainLabel({}, QStringLiteral("groupActivityError"));
  column->addWidget(m_error);
  m_tabs = new QTabWidget;
  m_tabs->setObjectName(QStringLiteral("groupActivityTabs"));
  m_tabs->addTab(tabPage(QStringLiteral("groupActivityConnections"), m_activity), QStringLiteral("Activity"));
  m_tabs->addTab(tabPage(QStringLiteral("groupActivityAccess"), m_access), QStringLiteral("Access"));
  column->addWidget(m_tabs, 1);
  connect(m_model.get(), &GlimmersteadGroupActivityModel::changed, this, [this] { sync(); });
  // The refresh button follows the busy flag.
  connect(m_model.get(), &GlimmersteadGroupActivityModel::changed, refresh,
          [this, refresh] { refresh->setEnabled(!m_model->busy()); });
  // Draws the starting state first. start() follows both connections, so what it signals updates
  // the lists and the refresh button.
  sync();
  m_model->start();
}

GlimmersteadGroupActivity::~GlimmersteadGroupActivity() {
  // Needed for the same reason as in the other dialog: the model goes before the base class lets
  // go of its connections.
  disconnect(m_model.get(), nullptr, this, nullptr);
}

void GlimmersteadGroupActivity::sync() {
  const GlimmersteadGroupActivityModel& m = *m_model;
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  m_busy->setVisible(m.busy());
  showError(m_ctx, m_error, m.error());
  // An empty list means "nothing there" only when no load is running and none has failed. Without
  // this test the empty messages would also show while waiting or beside an error.
  const bool quiet = !m.busy() && !m.error();

  emptyLayout(m_activity);
  // `at` counts places in the layout, including the texts, while `i` numbers the rows. With two
  // connections the intro takes place 0, connection-0 and connection-1 take 1 and 2, and the
  // button for older activity takes 3.
  int at = 0;
  m_activity->insertWidget(
      at++, plainLabel(QStringLiteral("Recent connections to computers in your assigned groups."),
                       QStringLiteral("activityIntro")));
  if (quiet && m.connections().isEmpty())
    m_activity->insertWidget(at++, plainLabel(QStringLiteral("No connection activity is available."),
                                              QStringLiteral("activityEmpty")));
  int i = 0;
  for (const QJsonValue& v : m.connections()) {
    const ConnectionRow row = connectionRow(v.toObject());
    auto* end = new QHBoxLayout;
    end->addWidget(plainLabel(row.status, QStringLiteral("connectionStatus")));
    m_activity->insertWidget(at++, rowCard(m_ctx, QStringLiteral("connection-%1").arg(i++), row.title,
                                           row.subtitle, end, QStringLiteral("computer")));
  }
  if (m.cursor()) {
    QPushButton* older = textButton(QStringLiteral("activityOlder"), QStringLiteral("Older activity"));
    connect(older, &QPushButton::clicked, this, [this] { m_model->load(true); });
    m_activity->insertWidget(at++, older, 0, Qt::AlignLeft);
  }

  // This tab starts again from place 0 in its own layout, with `at` and `i` used as above.
  emptyLayout(m_access);
  at = 0;
  m_access->insertWidget(
      at++,
      plainLabel(QStringLiteral(
                     "Current user access within your assigned groups. Use Manage Users to change access."),
                 QStringLiteral("accessIntro")));
  if (quiet && m.groups().isEmpty())
    m_access->insertWidget(at++, plainLabel(QStringLiteral("No groups are assigned to your account."),
                                            QStringLiteral("accessEmpty")));
  i = 0;
  for (const QJsonValue& v : m.groups()) {
    const QJsonObject group = v.toObject();
    auto* card = new QFrame;
    // The name is set before the style sheet because the sheet reads it back. It differs per card,
    // and it keeps the border off the divider and labels inside, which are QFrames too.
    card->setObjectName(QStringLiteral("access-group-%1").arg(i++));
    card->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                            .arg(card->objectName(), t.cardColor.name(), t.color.border.name()));
    auto* body = new QVBoxLayout(card);
    auto* head = new QHBoxLayout;
    auto* folder = new QLabel;
    folder->setPixmap(common::icon(QStringLiteral("folder"), t.onSurface, 20).pixmap(20, 20));
    head->addWidget(folder);
    // QJsonValue::toString() gives an empty string for anything that is not a string, so other
    // values, such as a number, go through idText instead. The user's name and email below are
    // handled the same way.
    const QJsonValue name = group.value(QLatin1String("name"));
    head->addWidget(
        plainLabel(name.isString() ? name.toString() : idText(name), QStringLiteral("groupName"), 16, true),
        1);
    body->addLayout(head);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    body->addWidget(divider);
    // A missing key or a value of another type turns into an empty array, so it leads to the same
    // message as an empty list.
    const QJsonArray computers = group.value(QLatin1String("computers")).toArray();
    const QJsonArray users = group.value(QLatin1String("users")).toArray();
    if (computers.isEmpty())
      body->addWidget(plainLabel(QStringLiteral("No computers are available in this group."),
                                 QStringLiteral("noComputers")));
    // Independent of the computers: a group with neither shows both messages, and a group without
    // computers still lists its users.
    if (users.isEmpty())
      body->addWidget(
          plainLabel(QStringLiteral("No users are assigned to this group."), QStringLiteral("noUsers")));
    for (const QJsonValue& u : users) {
      const QJsonObject user = u.toObject();
      const QJsonValue userName = user.value(QLatin1String("name"));
      QString line = userName.isString() ? userName.toString() : idText(userName);
      // Only a JSON true counts. A missing field, the number 1 or the text "true" all leave the
      // line as it is.
      if (user.value(QLatin1String("disabled")) == QJsonValue(true))
        line += QStringLiteral(" · Access disabled");
      body->addWidget(plainLabel(line, QStringLiteral("userName"), 13, true));
      const QJsonValue email = user.value(QLatin1String("email"));
      body->addWidget(
          plainLabel(email.isString() ? email.toString() : idText(email), QStringLiteral("userEmail"), 11));
      // Made from the whole group as well as the user, so it stands per user within this card.
      body->addWidget(plainLabel(accessLine(group, user), QStringLiteral("userAccess")));
    }
    m_access->insertWidget(at++, card);
  }
}

QCoro::Task<void> showActivityAndAccess(WindowContext& ctx, AccountRequest request, bool admin) {
  // The request is moved into the closure, which owns it from then on; the dialog receives a copy
  // because the closure is not mutable. `ctx` is held by reference and must last until the dialog
  // has closed.
  auto showing = ctx.dialogManager().show(
      [&ctx, request = std::move(request),
       admin](const common::OverlayDialogManager::Close& close) -> QWidget* {
        // Closes without a value, since this dialog has no answer to give, unlike the revoke
        // question.
        auto done = [close] { close(std::nullopt); };
        // The two branches return different pointer types, which is why the lambda spells out
        // QWidget* as its result.
        if (admin) return new GlimmersteadAdmin(ctx, request, done);
        return new GlimmersteadGroupActivity(ctx, request, done);
      },
      {.tag = QStringLiteral("activity-and-access"), .backDismiss = true});
  // Resumes when the dialog has closed, so a caller that awaits this task continues only then. The
  // result is dropped because the work is done through the models while the dialog is open.
  co_await std::move(showing);
}

}  // namespace app::administration
