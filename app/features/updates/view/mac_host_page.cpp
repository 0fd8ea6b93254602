/*
 * Shows the state of this Mac's host as one column of widgets and turns clicks into calls on
 * MacHostState. Apart from that state object the page keeps no record of what it shows: a change
 * of state or theme discards the panel and builds a new one from the current values. Commands
 * therefore do not touch the widgets; their effect appears through the next change signal. The
 * permission rows are worked out in one place and serve both the panel and the details dialog.
 */
#include "features/updates/view/mac_host_page.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/updates/view/phone_setup_dialog.h"
#include "features/updates/view/update_dialogs.h"
#include "kit/glimmerstead_brand.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::updates {

namespace {

// Fixed colours for good and paused states; they do not follow the theme as the error and hint
// colours do.
const QColor kGreen(0x17, 0x63, 0x33);
const QColor kOrange(0xE6, 0x7E, 0x00);

// Writes a colour as #AARRGGBB, which Qt style sheets accept, so that transparency is kept: kGreen
// becomes "#ff176333".
QString css(const QColor& c) {
  return c.name(QColor::HexArgb);
}

// A wrapping label. Size 0 keeps the default font size and a null name leaves the label unnamed.
// It has no parent until a layout takes it, so the caller must place it.
QLabel* text(const QString& value, const char* name = nullptr, int size = 0, bool bold = false) {
  auto* l = new QLabel(value);
  l->setWordWrap(true);
  if (name) l->setObjectName(QString::fromLatin1(name));
  QFont f = l->font();
  if (size) f.setPixelSize(size);
  f.setBold(bold);
  l->setFont(f);
  return l;
}

// The fixed size keeps a neighbouring label that stretches from squeezing or widening the icon.
QLabel* iconLabel(const QString& name, const QColor& color, int size) {
  auto* l = new QLabel;
  l->setPixmap(common::iconPixmap(name, color, size));
  l->setFixedSize(size, size);
  return l;
}

// `kind` is set only on filled buttons; on others the property does not exist.
QPushButton* button(const QString& label, const char* name, bool filled = false) {
  auto* b = new QPushButton(label);
  b->setObjectName(QString::fromLatin1(name));
  if (filled) b->setProperty("kind", "filled");
  return b;
}

// `panel`: a framed box.
QFrame* panel(WindowContext& ctx, const char* name) {
  // The border rule names this one object. QLabel is itself a QFrame, so a plain QFrame rule would
  // also draw a border round every label in the box.
  auto* box = new QFrame;
  box->setObjectName(QString::fromLatin1(name));
  box->setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:8px;}")
                         .arg(QString::fromLatin1(name), css(ctx.theme().color().border)));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);
  return box;
}

// Valid only for boxes made by panel(), which gives them a QVBoxLayout; the cast is unchecked. It
// is needed because QLayout itself has no addLayout.
QVBoxLayout* boxLayout(QFrame* box) {
  return static_cast<QVBoxLayout*>(box->layout());
}

// `field`: icon, a label of fixed width, the value.
QWidget* field(WindowContext& ctx, const QString& icon, const QString& label, const QString& value,
               const char* name) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(iconLabel(icon, ctx.theme().tokens().hintColor, 18));
  // The fixed width lines up the values of rows placed under each other. The label's object name
  // comes from the value's: "hostName" gives "hostNameLabel".
  auto* l = text(label);
  l->setFixedWidth(130);
  l->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
  line->addWidget(l);
  line->addWidget(text(value, name), 1);
  return row;
}

// A missing key or a value of another type gives an empty string, which callers treat as not
// known.
QString textOf(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

}  // namespace

// The rows in display order, each with the action its button sends. The service row has three
// states: not enabled offers "enable", enabled but silent offers "restartService", and enabled
// with an answering agent is ready. The other two need a real JSON true, so a runner status that
// is still empty counts as not ready.
std::vector<PermissionRow> permissionRows(const MacHostState& state) {
  const bool enabled = state.serviceEnabled();
  const QJsonObject& runner = state.runnerStatus();
  return {
      {QStringLiteral("Background service"),
       enabled ? QStringLiteral("Approved by macOS, but not responding. Restart the service to retry.")
               : QStringLiteral("Runs when this window is closed."),
       enabled && state.agentAnswers(), enabled ? QStringLiteral("restartService") : QStringLiteral("enable"),
       QStringLiteral("settings")},
      {QStringLiteral("Screen Recording"), QStringLiteral("Allows technicians to see your screen."),
       runner.value(QLatin1String("screen")) == QJsonValue(true), QStringLiteral("screen"),
       QStringLiteral("desktop_windows")},
      {QStringLiteral("Accessibility"), QStringLiteral("Allows mouse and keyboard control."),
       runner.value(QLatin1String("accessibility")) == QJsonValue(true), QStringLiteral("accessibility"),
       QStringLiteral("keyboard")},
  };
}

// Fills in the options the caller left out, builds the fixed frame around the panel, and only then
// starts the state object.
GlimmersteadMacHostPage::GlimmersteadMacHostPage(WindowContext& ctx, MacHostOptions options, QWidget* parent)
    : QWidget(parent), m_ctx(ctx) {
  setObjectName(QStringLiteral("macHostPage"));
  // An unset `confirm` is taken to mean that no dialogs were given, and the whole set is replaced,
  // not just that member.
  if (!options.dialogs.confirm) options.dialogs = updateDialogs(ctx);
  if (!options.showPhoneSetup) {
    const QString program =
        options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : options.executablePath;
    // The agent is looked for beside the program: /A/Contents/MacOS/App gives
    // /A/Contents/MacOS/ostlerwick-agent. The lambda holds its own copy of the path, but only a
    // reference to the context, which must outlive it.
    const QString agent = QFileInfo(program).absolutePath() + QStringLiteral("/ostlerwick-agent");
    options.showPhoneSetup = [&ctx, agent] { return showPhoneSetup(ctx, agent); };
  }
  // The options are moved away here, so the defaults above have to be in place before this line.
  m_state = std::make_unique<MacHostState>(ctx, std::move(options));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setObjectName(QStringLiteral("macHostScroll"));
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("macHostHolder"));
  auto* centre = new QHBoxLayout(holder);
  centre->addStretch();
  auto* content = new QWidget;
  // The content takes the free width up to 620 pixels, and the stretches on both sides share what
  // is left, which centres it. Below 360 it stops shrinking and the scroll area takes over.
  content->setMaximumWidth(620);
  content->setMinimumWidth(360);
  m_column = new QVBoxLayout(content);
  m_column->setContentsMargins(24, 24, 24, 24);
  centre->addWidget(content, 1);
  centre->addStretch();
  scroll->setWidget(holder);
  outer->addWidget(scroll);
  // Connected before start(), so that a change reported during the start is not missed. The first
  // rebuild also comes before it, so the page has content while no status has arrived.
  connect(m_state.get(), &MacHostState::changed, this, [this] { rebuild(); });
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { rebuild(); });
  rebuild();
  m_state->start();
}

GlimmersteadMacHostPage::~GlimmersteadMacHostPage() {
  // m_state is destroyed after this body but before QObject drops the page's connections. Without
  // the disconnect, a signal sent in that gap would rebuild a page whose members are going away.
  disconnect(m_state.get(), nullptr, this, nullptr);
}

// Replaces the panel as a whole, so no widget has to be updated in place. It runs for state and
// theme changes alike, which is why the page's own colours are set again here too.
void GlimmersteadMacHostPage::rebuild() {
  // A QWidget subclass does not paint a style sheet background without this attribute. The scroll
  // area and its holder are transparent so that the page's colour shows through.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#macHostPage{background:%1;}#macHostScroll,#macHostHolder{background:transparent;}")
          .arg(css(m_ctx.theme().tokens().scaffoldBackground)));
  // The change may come from a click on a button inside this panel, whose handler is still
  // running, so the panel is deleted later from the event loop. Hiding it at once keeps the old
  // and new panels from showing together until then.
  if (m_panel) m_panel->deleteLater();
  if (m_panel) m_panel->hide();
  m_panel = buildPanel();
  m_column->addWidget(m_panel);
  // A widget added to a page that is already on screen starts hidden.
  m_panel->show();
}

// Lays out the sections from top to bottom for the state as it is now. Enrolment, access, setup
// and the update button depend on that state. The references into it serve the build only; click
// handlers copy what they need or go through m_state.
QWidget* GlimmersteadMacHostPage::buildPanel() {
  MacHostState& s = *m_state;
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  const QJsonObject& agent = s.agentStatus();
  const QJsonObject& runner = s.runnerStatus();
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("macHostPanel"));
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->addWidget(new common::GlimmersteadBrand(40));
  auto* titles = new QVBoxLayout;
  titles->addWidget(text(QStringLiteral("Glimmerstead Host"), "hostTitle", 22, true));
  titles->addWidget(text(QStringLiteral("Receive support on this Mac"), "hostSubtitle"));
  header->addLayout(titles, 1);
  column->addLayout(header);

  if (s.enrolled()) {
    auto* box = panel(m_ctx, "enrolmentBox");
    // Kept as a raw value because "no list yet" and "an empty list" read differently: no array
    // shows "Checking…", an array without strings "Not available", and ["A","B"] shows "A, B". For
    // a non-array, toArray() is empty and the loop does nothing.
    const QJsonValue groups = agent.value(QLatin1String("groups"));
    QStringList names;
    for (const QJsonValue& g : groups.toArray())
      if (g.isString()) names << g.toString();
    const QString groupsText = !groups.isArray() ? QStringLiteral("Checking…")
                               : names.isEmpty() ? QStringLiteral("Not available")
                                                 : names.join(QStringLiteral(", "));
    auto orNot = [](const QString& v) { return v.isEmpty() ? QStringLiteral("Not available") : v; };
    box->layout()->addWidget(field(m_ctx, QStringLiteral("badge"), QStringLiteral("Name"),
                                   orNot(textOf(agent, "name")), "hostName"));
    box->layout()->addWidget(field(m_ctx, QStringLiteral("computer"), QStringLiteral("Computer name"),
                                   orNot(textOf(agent, "pcName")), "hostPcName"));
    // The singular needs exactly one entry. An empty list, or one that has not arrived, gets
    // "Groups".
    box->layout()->addWidget(
        field(m_ctx, QStringLiteral("group"),
              groups.toArray().size() == 1 ? QStringLiteral("Group") : QStringLiteral("Groups"), groupsText,
              "hostGroups"));
    column->addWidget(box);
  }

  // The box waits until the agent has reported `paused` as a boolean; before that, the page claims
  // neither state.
  if (s.enrolled() && agent.value(QLatin1String("paused")).isBool()) {
    const bool paused = s.paused();
    auto* box = panel(m_ctx, "accessBox");
    auto* line = new QHBoxLayout;
    line->addWidget(paused ? iconLabel(QStringLiteral("pause_circle"), kOrange, 28)
                           : iconLabel(QStringLiteral("shield"), kGreen, 28));
    auto* words = new QVBoxLayout;
    words->addWidget(
        text(paused ? QStringLiteral("Remote access paused") : QStringLiteral("Remote access enabled"),
             "accessTitle", 15, true));
    words->addWidget(text(paused ? QStringLiteral("Connections are blocked until you resume access.")
                                 : QStringLiteral("Only authorized technicians can connect."),
                          "accessText"));
    line->addLayout(words, 1);
    boxLayout(box)->addLayout(line);
    auto* buttons = new QHBoxLayout;
    auto* toggle =
        button(paused ? QStringLiteral("Resume remote access") : QStringLiteral("Pause remote access"),
               "pauseButton", true);
    toggle->setEnabled(!s.busy());
    // `paused` is copied, so a click sends the command the button's label promised even if the
    // state has changed since the panel was built.
    connect(toggle, &QPushButton::clicked, this, [this, paused] {
      m_state->command(paused ? QStringLiteral("host-resume") : QStringLiteral("host-pause"));
    });
    auto* disconnectButton = button(QStringLiteral("Disconnect current session"), "disconnectButton");
    // Unavailable while a command runs and also while access is paused, unlike the toggle, which
    // has to work in both access states.
    disconnectButton->setEnabled(!s.busy() && !paused);
    connect(disconnectButton, &QPushButton::clicked, this,
            [this] { m_state->command(QStringLiteral("host-disconnect")); });
    buttons->addWidget(toggle);
    buttons->addWidget(disconnectButton);
    buttons->addStretch();
    boxLayout(box)->addLayout(buttons);
    column->addWidget(box);
  }

  const auto rows = permissionRows(s);
  // One missing permission is enough to show the full list, with the ready rows ticked; only when
  // none is missing does the list shrink to one line with a Details button.
  const bool allReady = std::all_of(rows.begin(), rows.end(), [](const PermissionRow& r) { return r.ready; });
  if (allReady) {
    auto* line = new QHBoxLayout;
    line->addWidget(iconLabel(QStringLiteral("check_circle"), kGreen, 22));
    line->addWidget(text(QStringLiteral("All permissions ready"), "permissionsReady"), 1);
    auto* details = button(QStringLiteral("Details"), "permissionDetails");
    connect(details, &QPushButton::clicked, this, [this] { showPermissions(); });
    line->addWidget(details);
    column->addLayout(line);
  } else {
    auto* box = panel(m_ctx, "finishSetupBox");
    box->layout()->addWidget(text(QStringLiteral("Finish setup"), "finishSetup", 15, true));
    for (const PermissionRow& row : rows) {
      auto* line = new QHBoxLayout;
      line->addWidget(row.ready ? iconLabel(QStringLiteral("check_circle"), kGreen, 22)
                                : iconLabel(row.icon, t.error, 22));
      auto* words = new QVBoxLayout;
      words->addWidget(text(row.title, nullptr, 14, true));
      if (!row.ready) words->addWidget(text(row.explanation, "permissionExplanation"));
      line->addLayout(words, 1);
      if (row.ready) {
        line->addWidget(text(QStringLiteral("Ready")));
      } else {
        // Only an enabled service that does not answer carries this action; other rows that are
        // not ready say "Allow".
        const bool restart = row.action == QLatin1String("restartService");
        auto* act = button(restart ? QStringLiteral("Restart") : QStringLiteral("Allow"), "permissionButton");
        // The row buttons share one object name, so this property tells them apart.
        act->setProperty("action", row.action);
        act->setEnabled(!s.busy());
        // The action is copied into the handler because `rows` is gone once the panel is built.
        connect(act, &QPushButton::clicked, this, [this, a = row.action] { m_state->permission(a); });
        line->addWidget(act);
      }
      boxLayout(box)->addLayout(line);
    }
    column->addWidget(box);
  }

  if (!s.enrolled()) {
    // Changes the label only; both wordings lead to the same setUp() call.
    const bool settingUp = agent.value(QLatin1String("settingUp")) == QJsonValue(true);
    auto* setUp = button(settingUp ? QStringLiteral("Continue setup") : QStringLiteral("Set up this Mac"),
                         "setUpButton", true);
    // Setup needs an approved service and an answering agent, so the button stays grey until the
    // first permission row is ready.
    setUp->setEnabled(!s.busy() && s.serviceEnabled() && s.agentAnswers());
    connect(setUp, &QPushButton::clicked, this, [this] { m_state->setUp(); });
    column->addWidget(setUp, 0, Qt::AlignLeft);
    column->addWidget(
        text(QStringLiteral("Choose a name and group for this Mac. Your technician sign-in is not "
                            "saved on the Host."),
             "setUpNote"));
  }

  // The page's own error comes before the agent's message, and just one of them is shown. Either
  // appears in the error colour; with both empty there is no line.
  const QString message = !s.errorText().isEmpty() ? s.errorText() : textOf(agent, "message");
  if (!message.isEmpty()) {
    auto* line = text(message, "hostMessage");
    line->setStyleSheet(QStringLiteral("color:%1;").arg(css(t.error)));
    column->addWidget(line);
  }

  auto* bottom = new QHBoxLayout;
  // A Mac that is not enrolled gets no update button, only the version.
  if (s.enrolled()) {
    auto* check = button(QStringLiteral("Check for updates"), "checkUpdatesButton");
    check->setEnabled(!s.busy());
    connect(check, &QPushButton::clicked, this, [this] { m_state->checkForUpdates(); });
    bottom->addWidget(check);
  }
  // The runner's version wins, then the agent's. With no runner version and an agent at 1.5.1 the
  // line reads "Version 1.5.1"; with neither it reads "Version Checking…".
  const QString version = !textOf(runner, "version").isEmpty()  ? textOf(runner, "version")
                          : !textOf(agent, "version").isEmpty() ? textOf(agent, "version")
                                                                : QStringLiteral("Checking…");
  bottom->addWidget(text(QStringLiteral("Version ") + version, "hostVersion"));
  bottom->addStretch();
  column->addLayout(bottom);

  for (const char* note : {"Closing this window keeps Host running in the menu bar.",
                           "Keep this Mac awake. FileVault may need a local unlock after a restart."}) {
    auto* l = text(QString::fromUtf8(note), "hostNote");
    l->setStyleSheet(QStringLiteral("color:%1;").arg(css(t.hintColor)));
    column->addWidget(l);
  }
  // Takes up spare height so that the sections stay together at the top.
  column->addStretch();
  return root;
}

// Lists the permissions as they were at the click; later changes do not reach the open dialog.
// Each row is drawn as ready without looking at its flag, which holds because the Details button
// exists only when all rows are ready. Another caller would have to check that first.
void GlimmersteadMacHostPage::showPermissions() {
  // A local reference lets the builder below capture the context and a copy of the rows without
  // capturing the page itself.
  WindowContext& ctx = m_ctx;
  const auto rows = permissionRows(*m_state);
  auto shown =
      ctx.dialogManager().show([&ctx, rows](const common::OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        for (const PermissionRow& row : rows) {
          auto* line = new QHBoxLayout;
          line->addWidget(iconLabel(QStringLiteral("check_circle"), kGreen, 22));
          line->addWidget(text(row.title), 1);
          line->addWidget(text(QStringLiteral("Ready")));
          column->addLayout(line);
        }
        // The button, submit and cancel share this handler: the dialog only informs, so each way
        // out closes it without a result.
        auto done = [close] { close(std::nullopt); };
        common::CustomAlertDialog::Options o;
        auto* title = text(QStringLiteral("Host permissions"), "dialogTitle", 18, true);
        o.title = title;
        o.content = body;
        auto* doneButton = common::dialogButton(ctx, QStringLiteral("Done"), done);
        doneButton->setObjectName(QStringLiteral("permissionsDone"));
        o.actions = {doneButton};
        o.onSubmit = done;
        o.onCancel = done;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("hostPermissions"));
        return dialog;
      });
  (void)shown;
}

}  // namespace app::updates
