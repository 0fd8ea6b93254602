/*
 * Runs one port-forward or RDP session and shows it: a banner above either a table of rules with
 * an add row or a single row with a New RDP button. The constructor starts the session before it
 * builds the widgets, and destruction hands the session to the window's scope to be closed. Adding
 * and removing go to the core first; the rules are then read back from the computer's stored
 * record, so m_rules mirrors that record and is not edited in place. The rows follow m_rules one
 * event-loop turn later.
 */
#include "features/port_forward/view/port_forward_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/port_forward/log.h"
#include "kit/icons.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/model.h"

namespace app::views {

namespace {

using models::FFI;
using models::PortForward;

// The listening banner is green in both looks.
const QColor kListeningGreen(0xFF4CAF50u);
// The header and the rows are separate widgets with separate layouts; these shared fixed widths
// help their columns line up.
constexpr int kGap = 30;
constexpr int kActionWidth = 100;

// Plain text keeps a host name from the record from being read as markup. A point size of 0 leaves
// the label's default font.
QLabel* plainLabel(const QString& text, int pointSize = 0) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  if (pointSize > 0) {
    QFont f = label->font();
    f.setPointSize(pointSize);
    label->setFont(f);
  }
  return label;
}

// The columns every row of the tables shares: local port, a gap (the arrow),
// remote host, remote port, and the action column when given.
QHBoxLayout* columns(QWidget* row, QWidget* local, QWidget* gap, QWidget* host, QWidget* remote,
                     QWidget* action) {
  // The layout installs itself on the row, so the cells added below become the row's children and
  // are deleted with it.
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 0, 8, 0);
  // The three text columns carry the same stretch and share what the fixed columns leave.
  line->addWidget(local, 1);
  gap->setFixedWidth(kGap);
  line->addWidget(gap);
  line->addWidget(host, 1);
  line->addWidget(remote, 1);
  if (action) {
    action->setFixedWidth(kActionWidth);
    line->addWidget(action);
  }
  return line;
}

}  // namespace

// Gives null for a widget of another type, so callers can use it to ask whether a tab is a
// port-forward page.
PortForwardPage* portForwardPageOf(QWidget* page) {
  return qobject_cast<PortForwardPage*>(page);
}

PortForwardPage::PortForwardPage(WindowContext& ctx, PortForwardPageOptions options, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_options(std::move(options)) {
  setObjectName(QStringLiteral("portForwardPage"));
  // A QWidget subclass paints the background of its style sheet only with this attribute set.
  setAttribute(Qt::WA_StyledBackground);
  start();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Tunnel mode shows the stored rules from the first build on.
  if (!m_options.isRDP) refreshTunnelConfig();
  m_banner = buildPrompt();
  column->addWidget(m_banner);
  m_box = new QFrame;
  m_box->setObjectName(QStringLiteral("portForwardBox"));
  auto* boxLayout = new QVBoxLayout(m_box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->addWidget(m_options.isRDP ? buildRdp() : buildTunnel());
  auto* framed = new QVBoxLayout;
  framed->setContentsMargins(8, 8, 8, 8);
  framed->addWidget(m_box);
  column->addLayout(framed, 1);
  // The read above came before the banner and the rows existed, so this call is the first to show
  // what it found. In RDP mode it just shows the banner.
  rebuildRules();
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { look(); });
  look();
}

PortForwardPage::~PortForwardPage() {
  dispose();
}

bool PortForwardPage::bannerShown() const {
  // isHidden tells what the page asked for; isVisible would also be false while the window around
  // it is not shown.
  return m_banner && !m_banner->isHidden();
}

// Replaces the page's whole style sheet, so a theme change leaves nothing of the last look behind.
// The selectors go by object name: a widget renamed in one of the builders loses its style without
// any error. Colours are written with their alpha, so translucent theme colours stay translucent.
void PortForwardPage::look() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  // The rows stand on the box's card colour, the scroll area's layers let it through.
  setStyleSheet(QStringLiteral("QWidget#portForwardPage{background:%1;}"
                               "QFrame#portForwardBox{background:%5;border:1px solid %2;border-radius:5px;}"
                               "QScrollArea#portForwardTunnel, QWidget#qt_scrollarea_viewport,"
                               " QWidget#portForwardRows, QWidget#portForwardRdp{background:transparent;}"
                               "QWidget#portForwardBanner{background:%3;}"
                               "QLabel#portForwardTip{color:%4;}"
                               "QWidget#portForwardAddRow QLineEdit{border:1px solid %2;border-radius:%6px;"
                               "padding:2px 6px;}"
                               "QPushButton#removePortForward{color:%7;background:transparent;border:none;}")
                    .arg(t.scaffoldBackground.name(QColor::HexArgb), t.color.border.name(QColor::HexArgb),
                         kListeningGreen.name(QColor::HexArgb), QColor(0xFFE0E0E0u).name(QColor::HexArgb),
                         t.cardColor.name(QColor::HexArgb), QString::number(t.fieldRadius),
                         t.onSurface.name(QColor::HexArgb)));
}

void PortForwardPage::start() {
  m_ffi = std::make_shared<FFI>(m_ctx);
  FFI& ffi = *m_ffi;
  // The interface goes in before ffi.start, so the session has it from its first step.
  if (m_options.makeUi) ffi.setUi(m_options.makeUi(ffi, this));
  models::StartOptions start;
  start.forceRelay = m_options.forceRelay;
  start.isSharedPassword = m_options.isSharedPassword;
  start.password = m_options.password;
  start.connToken = m_options.connToken;
  start.isPortForward = true;
  start.isRdp = m_options.isRDP;
  ffi.start(m_options.id, std::move(start));
  ffi.ffiModel->updateEventListener(ffi.sessionId, m_options.id);
  qCDebug(lcPortForward).noquote() << "Port forward page init success with id " + m_options.id;
  // Put off by one event-loop turn: the constructor calls start() before it builds the widgets,
  // and by then the page is complete.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    desktop::DesktopTabController* tabs = m_options.tabController;
    if (tabs && tabs->onSelected) tabs->onSelected(m_options.id);
  });
}

void PortForwardPage::dispose() {
  if (!m_ffi) return;
  // Moving the pointer out leaves m_ffi null. A second dispose() then returns at the check above,
  // and add(), remove() and newRdp() do nothing from here on.
  std::shared_ptr<FFI> ffi = std::move(m_ffi);
  // The window's: the page is going, its session closes after it.
  m_ctx.scope().start(
      [ffi]() -> QCoro::Task<void> {
        // The lambda holds its own shared pointer, because the page and its member may be gone
        // before the close has finished. Open dialogs are dismissed after it.
        co_await ffi->close();
        ffi->dialogManager().dismissAll();
      },
      "Port Forward", "closing the session");
}

// Builds the banner for both modes; rebuildRules() decides whether it shows. The title's white is
// set here, while the green behind it and the tip's colour come from look().
QWidget* PortForwardPage::buildPrompt() {
  auto* banner = new QWidget;
  banner->setObjectName(QStringLiteral("portForwardBanner"));
  banner->setAttribute(Qt::WA_StyledBackground);
  banner->setFixedHeight(45);
  auto* column = new QVBoxLayout(banner);
  column->setContentsMargins(12, 2, 12, 2);
  column->setSpacing(0);
  QLabel* title = plainLabel(common::translate(m_ctx, QStringLiteral("Listening ...")));
  title->setObjectName(QStringLiteral("portForwardListening"));
  title->setStyleSheet(QStringLiteral("color:white;"));
  QLabel* tip = plainLabel(common::translate(m_ctx, QStringLiteral("not_close_tcp_tip")), 9);
  tip->setObjectName(QStringLiteral("portForwardTip"));
  column->addWidget(title);
  column->addWidget(tip);
  return banner;
}

QWidget* PortForwardPage::buildTunnel() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("portForwardTunnel"));
  // Lets the list take the width of the viewport, so the columns stretch with the window.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("portForwardRows"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto* header = new QWidget;
  header->setFixedHeight(25);
  columns(header, plainLabel(common::translate(m_ctx, QStringLiteral("Local Port"))), new QWidget,
          plainLabel(common::translate(m_ctx, QStringLiteral("Remote Host"))),
          plainLabel(common::translate(m_ctx, QStringLiteral("Remote Port"))),
          plainLabel(common::translate(m_ctx, QStringLiteral("Action"))));
  rows->addWidget(header);
  rows->addWidget(buildTunnelAddRow());
  // The rule rows have a layout of their own, so rebuildRules() can empty it without touching the
  // header and the add row.
  m_ruleRows = new QVBoxLayout;
  m_ruleRows->setSpacing(0);
  rows->addLayout(m_ruleRows);
  // Takes up the spare height, which keeps the rows at the top when there are few.
  rows->addStretch();
  scroll->setWidget(list);
  return scroll;
}

QLineEdit* PortForwardPage::buildTunnelInputCell(const QString& objectName, const QString& hint,
                                                 bool portFilter) {
  auto* field = new QLineEdit;
  field->setObjectName(objectName);
  field->setPlaceholderText(hint);
  if (portFilter) {
    // A text the filter does not keep empties the field.
    connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
      // clear() emits textChanged again, this time with an empty text; the isEmpty check ends the
      // round there. Typing "1" after "65535" gives "655351" and so empties the field.
      if (!text.isEmpty() && !models::portFieldKeeps(text)) field->clear();
    });
  }
  return field;
}

QWidget* PortForwardPage::buildTunnelAddRow() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("portForwardAddRow"));
  row->setFixedHeight(60);
  m_localPort = buildTunnelInputCell(QStringLiteral("localPortField"), QString(), true);
  // The hint shows what ruleToAdd() makes of a host left empty.
  m_remoteHost = buildTunnelInputCell(QStringLiteral("remoteHostField"), QStringLiteral("localhost"), false);
  m_remotePort = buildTunnelInputCell(QStringLiteral("remotePortField"), QString(), true);
  auto* arrow = new QLabel(common::glyph(QStringLiteral("arrow_forward")));
  arrow->setFont(common::iconFont(18));
  arrow->setAlignment(Qt::AlignCenter);
  auto* addButton = new QPushButton(common::translate(m_ctx, QStringLiteral("Add")));
  addButton->setObjectName(QStringLiteral("addPortForward"));
  connect(addButton, &QPushButton::clicked, this, [this] { add(); });
  columns(row, m_localPort, arrow, m_remoteHost, m_remotePort, addButton);
  return row;
}

QWidget* PortForwardPage::buildTunnelDataRow(const PortForward& rule, int index) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("portForwardRule%1").arg(index));
  row->setFixedHeight(60);
  auto* close = new QPushButton(common::glyph(QStringLiteral("close")));
  close->setObjectName(QStringLiteral("removePortForward"));
  close->setFont(common::iconFont(20));
  close->setFlat(true);
  // Copied because the rule is a reference into m_rules, which a later read replaces while this
  // button still exists.
  const int localPort = rule.localPort;
  connect(close, &QPushButton::clicked, this, [this, localPort] { remove(localPort); });
  columns(row, plainLabel(QString::number(rule.localPort), 20), new QWidget, plainLabel(rule.remoteHost, 20),
          plainLabel(QString::number(rule.remotePort), 20), close);
  return row;
}

// The RDP mode has no add row and no rule rows. m_localPort and m_ruleRows are not set here, which
// is what the early returns in add() and rebuildRules() test for.
QWidget* PortForwardPage::buildRdp() {
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("portForwardRdp"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto* header = new QWidget;
  header->setFixedHeight(25);
  columns(header, plainLabel(common::translate(m_ctx, QStringLiteral("Local Port"))), new QWidget,
          plainLabel(common::translate(m_ctx, QStringLiteral("Remote Host"))),
          plainLabel(common::translate(m_ctx, QStringLiteral("Remote Port"))), nullptr);
  rows->addWidget(header);
  auto* row = new QWidget;
  row->setFixedHeight(60);
  auto* newRdpButton = new QPushButton(common::translate(m_ctx, QStringLiteral("New RDP")));
  newRdpButton->setObjectName(QStringLiteral("newRdp"));
  newRdpButton->setFixedWidth(120);
  connect(newRdpButton, &QPushButton::clicked, this, [this] { newRdp(); });
  // The button has a fixed width, so a cell around it takes the column's share instead; otherwise
  // the arrow would not stand under the header's gap.
  auto* buttonCell = new QWidget;
  auto* buttonLine = new QHBoxLayout(buttonCell);
  buttonLine->setContentsMargins(0, 0, 0, 0);
  buttonLine->addWidget(newRdpButton);
  buttonLine->addStretch();
  auto* arrow = new QLabel(common::glyph(QStringLiteral("arrow_forward")));
  arrow->setFont(common::iconFont(18));
  arrow->setAlignment(Qt::AlignCenter);
  columns(row, buttonCell, arrow, plainLabel(QStringLiteral("localhost"), 20),
          plainLabel(QStringLiteral("RDP"), 20), nullptr);
  rows->addWidget(row);
  rows->addStretch();
  return list;
}

// Brings the banner and the rows in line with m_rules. RDP mode shows the banner without any
// rules.
void PortForwardPage::rebuildRules() {
  if (m_banner) m_banner->setVisible(m_options.isRDP || !m_rules.empty());
  if (!m_ruleRows) return;
  // takeAt hands the item over and returns null once the layout is empty. A layout item does not
  // own its widget, so both are deleted. The widget goes at once, so this must not run inside a
  // click of one of these rows.
  while (QLayoutItem* item = m_ruleRows->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The index goes into the row's object name and nothing else; removal works by local port.
  for (int i = 0; i < int(m_rules.size()); ++i) m_ruleRows->addWidget(buildTunnelDataRow(m_rules[i], i));
}

void PortForwardPage::refreshTunnelConfig() {
  // Stays empty when the read throws, so a failed read ends at the same check as a record without
  // a list.
  std::optional<std::vector<PortForward>> stored;
  try {
    stored = models::storedPortForwards(m_ctx.bind().mainGetPeerSync(m_options.id));
  } catch (const std::exception& e) {
    qCWarning(lcPortForward).noquote() << "[Port Forward] Failed to read the stored rules: " << e.what();
  }
  // Without a list the rules and rows stay as they are. An empty list goes on and clears them.
  if (!stored) return;
  m_rules = std::move(*stored);
  // A close button may be what asked for this read: its row goes after the click.
  QTimer::singleShot(0, this, [this] { rebuildRules(); });
  // Set now and not with the rows, so that bannerShown() already agrees with rules() when
  // rulesChanged is emitted.
  if (m_banner) m_banner->setVisible(m_options.isRDP || !m_rules.empty());
  emit rulesChanged();
}

void PortForwardPage::add() {
  // m_localPort is unset in RDP mode, which has no fields to read.
  if (!m_ffi || !m_localPort) return;
  const std::optional<PortForward> rule =
      models::ruleToAdd(m_localPort->text(), m_remoteHost->text(), m_remotePort->text());
  // Nothing is reported and the typed texts stay, for example after a host of blanks.
  if (!rule) return;
  // Read before the work starts, since dispose() may empty m_ffi while the call is under way.
  const QUuid sessionId = m_ffi->sessionId;
  m_scope.start(
      [this, sessionId, rule = *rule]() -> QCoro::Task<void> {
        try {
          auto adding =
              m_ctx.bind().sessionAddPortForward(sessionId, rule.localPort, rule.remoteHost, rule.remotePort);
          co_await std::move(adding);
        } catch (const std::exception& e) {
          qCWarning(lcPortForward).noquote() << "[Port Forward] Failed to add port forward " +
                                                    QString::number(rule.localPort) + ": " +
                                                    QString::fromUtf8(e.what());
          // Leaves before the fields are cleared, so the user can correct the typed rule and press
          // Add again.
          co_return;
        }
        // Reached once the core has taken the rule; the next rule starts from empty fields.
        m_localPort->clear();
        m_remoteHost->clear();
        m_remotePort->clear();
        // The new row comes from the stored record and not from the rule sent, so the table shows
        // what was really kept.
        refreshTunnelConfig();
      },
      "Port Forward", "adding a port forward");
}

// The local port alone names the rule: remove(8080) takes away the forward that listens on 8080,
// whatever its host.
void PortForwardPage::remove(int localPort) {
  if (!m_ffi) return;
  const QUuid sessionId = m_ffi->sessionId;
  m_scope.start(
      [this, sessionId, localPort]() -> QCoro::Task<void> {
        try {
          auto removing = m_ctx.bind().sessionRemovePortForward(sessionId, localPort);
          co_await std::move(removing);
        } catch (const std::exception& e) {
          qCWarning(lcPortForward).noquote() << "[Port Forward] Failed to remove port forward " +
                                                    QString::number(localPort) + ": " +
                                                    QString::fromUtf8(e.what());
          // The rule is still in m_rules, so its row stays and can be tried again.
          co_return;
        }
        // The clicked button belongs to a row that this read may drop; the rebuild it schedules
        // runs in a later turn.
        refreshTunnelConfig();
      },
      "Port Forward", "removing a port forward");
}

// Changes no rule, so nothing is read back afterwards. The binding's task goes straight to the
// scope.
void PortForwardPage::newRdp() {
  if (!m_ffi) return;
  const QUuid sessionId = m_ffi->sessionId;
  m_scope.start([this, sessionId] { return m_ctx.bind().sessionNewRdp(sessionId); }, "Port Forward",
                "New RDP");
}

}  // namespace app::views
