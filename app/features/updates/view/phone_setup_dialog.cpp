/*
 * Shows the dialog that takes a computer through approval by phone, naming and registration, and
 * paints the QR code in it. One widget holds the panels of all the steps. Its controls only pass
 * clicks and text to the PhoneSetupState, and the state's changed signal leads to sync(), which
 * shows, fills and enables the widgets for the current phase. The widgets have to exist before the
 * first sync(), and the signals have to be connected before the state starts. showPhoneSetup()
 * hands the widget to the window's dialog manager and waits until the state's finished signal has
 * closed it.
 */
#include "features/updates/view/phone_setup_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/consts.h"
#include "core/window_context.h"
#include "features/updates/model/phone_setup.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::updates {

namespace {

// The same green as #176333 in the style of the "approvedFor" label; change the two together so
// that the tick and its text match.
const QColor kApproved(0x17, 0x63, 0x33);

// The label starts without a parent; adding it to a layout that sits on a widget gives it an
// owner. Wrapping is on for every label made here, so a text that must stay on one row has to turn
// it off again.
QLabel* line(const QString& text, const char* name, bool centred = true) {
  auto* l = new QLabel(text);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  if (centred) l->setAlignment(Qt::AlignCenter);
  return l;
}

QPushButton* textButton(const QString& text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  b->setProperty("kind", "text");
  return b;
}

// The dialog's widgets, made once and brought up to date from the state.
class GlimmersteadPhoneSetup : public QWidget {
 public:
  // The order of the body matters: build() makes the widgets that the handlers and sync() use
  // without null checks, the connections follow, sync() gives the panels their first look, and
  // start() runs last so that no signal it sends is missed.
  GlimmersteadPhoneSetup(WindowContext& ctx, const QString& agent, common::OverlayDialogManager::Close close)
      : m_ctx(ctx),
        m_state(std::make_unique<PhoneSetupState>(ctx, agent,
                                                  [](const QString& text) {
                                                    // Setting a clipboard gives no result, so the text
                                                    // is read back: the copy counts as done only if the
                                                    // clipboard now holds exactly this text.
                                                    QClipboard* board = QApplication::clipboard();
                                                    if (!board) return false;
                                                    board->setText(text);
                                                    return board->text() == text;
                                                  })),
        m_close(std::move(close)) {
    setObjectName(QStringLiteral("phoneSetup"));
    // The dialog's 500 less its own padding.
    setFixedWidth(452);
    build();
    connect(m_state.get(), &PhoneSetupState::changed, this, [this] { sync(); });
    // Filling the field emits textChanged when the text differs, so a proposed name also runs
    // through setName() and sync() like a typed one.
    connect(m_state.get(), &PhoneSetupState::nameProposed, this,
            [this] { m_name->setText(m_state->name()); });
    // The focus waits for the next turn of the event loop. The name field is disabled until sync()
    // has seen the approved phase, and Qt ignores setFocus() on a disabled widget. The phase may
    // have moved on by then, hence the second look at it. Selecting the whole text lets the user
    // type straight over a proposed name.
    connect(m_state.get(), &PhoneSetupState::approved, this, [this] {
      QTimer::singleShot(0, this, [this] {
        if (m_state->closed() || m_state->phase() != QLatin1String("approved")) return;
        m_name->setFocus();
        m_name->selectAll();
      });
    });
    // The close buttons don't call m_close themselves: they ask the state to close, and the
    // overlay goes away only when the state reports that it has finished.
    connect(m_state.get(), &PhoneSetupState::finished, this, [this] { m_close(std::nullopt); });
    sync();
    m_state->start();
  }
  PhoneSetupState& state() { return *m_state; }

 private:
  // Makes every panel once, all in one column. A hidden widget takes no room in a layout, so
  // sync() can switch steps by visibility alone. Texts that depend on the state are left empty
  // here.
  void build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    m_title = line({}, "phoneSetupTitle", false);
    m_title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
    head->addWidget(m_title, 1);
    auto* x = new QToolButton;
    x->setObjectName(QStringLiteral("phoneSetupClose"));
    x->setToolTip(QStringLiteral("Cancel"));
    x->setIcon(common::icon(QStringLiteral("close"), m_ctx.theme().tokens().onSurface, 20));
    x->setAutoRaise(true);
    connect(x, &QToolButton::clicked, this, [this] { m_state->close(); });
    head->addWidget(x);
    column->addLayout(head);

    m_pairing = new QWidget;
    auto* pairing = new QVBoxLayout(m_pairing);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->addWidget(
        line(QStringLiteral("Scan with your phone, sign in with Kestrane2, check the matching code, "
                            "then tap Approve."),
             "scanLine"));
    m_qr = new PhoneQRCode;
    m_qr->setFixedSize(264, 264);
    pairing->addWidget(m_qr, 0, Qt::AlignHCenter);
    auto* codeRow = new QHBoxLayout;
    codeRow->addStretch();
    m_code = line({}, "pairCode");
    // The code sits between two stretches, where a wrapping label could be squeezed and break the
    // code over several rows.
    m_code->setWordWrap(false);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_code->setStyleSheet(QStringLiteral("font-size:18px;font-weight:700;"));
    codeRow->addWidget(m_code);
    m_copy = new QToolButton;
    m_copy->setObjectName(QStringLiteral("copyPairCode"));
    m_copy->setToolTip(QStringLiteral("Copy matching code"));
    m_copy->setIcon(common::icon(QStringLiteral("content_copy"), m_ctx.theme().tokens().onSurface, 18));
    m_copy->setAutoRaise(true);
    connect(m_copy, &QToolButton::clicked, this, [this] { m_state->copyCode(); });
    codeRow->addWidget(m_copy);
    codeRow->addStretch();
    pairing->addLayout(codeRow);
    pairing->addWidget(line(QStringLiteral("Cannot scan? Open ") + kServiceHost +
                                QStringLiteral("/approve on your phone and enter the code."),
                            "approveLine"));
    m_useInvitation = textButton(QStringLiteral("Or: use an invitation code"), "showInvitation");
    connect(m_useInvitation, &QPushButton::clicked, this, [this] { m_state->toggleInvitation(); });
    pairing->addWidget(m_useInvitation, 0, Qt::AlignHCenter);
    m_invitationField = new QLineEdit;
    m_invitationField->setObjectName(QStringLiteral("invitationField"));
    m_invitationField->setPlaceholderText(QStringLiteral("Invitation code or link"));
    m_invitationField->setMaxLength(512);
    // textEdited fires for the user's edits only, so the setText() in sync() isn't sent back to
    // the state as if it had been typed.
    connect(m_invitationField, &QLineEdit::textEdited, this,
            [this](const QString& t) { m_state->setInvitation(t); });
    pairing->addWidget(m_invitationField);
    m_invitationGroup = line({}, "invitationGroup");
    pairing->addWidget(m_invitationGroup);
    m_invitationButton = textButton({}, "invitationButton");
    connect(m_invitationButton, &QPushButton::clicked, this, [this] { m_state->useInvitation(); });
    pairing->addWidget(m_invitationButton, 0, Qt::AlignHCenter);
    column->addWidget(m_pairing);

    m_naming = new QWidget;
    auto* naming = new QVBoxLayout(m_naming);
    naming->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel;
    check->setPixmap(common::iconPixmap(QStringLiteral("check_circle"), kApproved, 56));
    naming->addWidget(check, 0, Qt::AlignHCenter);
    m_approvedFor = line({}, "approvedFor");
    m_approvedFor->setStyleSheet(QStringLiteral("color:#176333;font-size:22px;font-weight:600;"));
    naming->addWidget(m_approvedFor);
    naming->addWidget(line(QStringLiteral("Enter the computer name, then click Finish."), "nameLine"));
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("computerName"));
    m_name->setPlaceholderText(QStringLiteral("Computer name"));
    m_name->setMaxLength(100);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(QStringLiteral("font-size:22px;"));
    // textChanged also fires for setText(), which is needed here for the proposed name to reach
    // the state. The sync() that follows updates the Finish button, which depends on this field's
    // text; it can't loop, as sync() never writes to the field.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& t) {
      m_state->setName(t);
      sync();
    });
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_state->finish(); });
    naming->addWidget(m_name);
    m_retryLine = line(
        QStringLiteral("Registration did not finish. Check the connection, then retry Finish."), "retryLine");
    naming->addWidget(m_retryLine);
    column->addWidget(m_naming);

    m_finishingLine =
        line(QStringLiteral("Please wait while this computer connects. You can close this window; "
                            "registration continues in the background."),
             "finishingLine");
    column->addWidget(m_finishingLine);

    m_idle = new QWidget;
    auto* idle = new QVBoxLayout(m_idle);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->addWidget(line(QStringLiteral("Start a secure approval request for this computer."), "idleLine"));
    auto* startButton = textButton(QStringLiteral("Start new request"), "startRequest");
    connect(startButton, &QPushButton::clicked, this, [this] { m_state->startNewRequest(); });
    idle->addWidget(startButton, 0, Qt::AlignHCenter);
    column->addWidget(m_idle);

    m_error = line({}, "phoneSetupError");
    m_error->setStyleSheet(QStringLiteral("color:%1;").arg(m_ctx.theme().tokens().error.name()));
    column->addWidget(m_error);
    m_progress = new QProgressBar;
    // An empty range makes the bar show a moving busy sign instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    column->addWidget(m_progress);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    m_closeButton = textButton({}, "phoneSetupCancel");
    connect(m_closeButton, &QPushButton::clicked, this, [this] { m_state->close(); });
    actions->addWidget(m_closeButton);
    m_finish = new QPushButton(QStringLiteral("Finish"));
    m_finish->setObjectName(QStringLiteral("phoneSetupFinish"));
    m_finish->setProperty("kind", "filled");
    connect(m_finish, &QPushButton::clicked, this, [this] { m_state->finish(); });
    actions->addWidget(m_finish);
    column->addLayout(actions);
  }

  // Sets every changing widget from the state, whatever was shown before, so it can run at any
  // time and as often as needed. A phase that no test here names leaves all the step panels
  // hidden.
  void sync() {
    const PhoneSetupState& s = *m_state;
    const QString& phase = s.phase();
    // Checking an invitation stays on the pairing panel, so the QR code and matching code remain
    // in view beside it.
    const bool pairing = phase == QLatin1String("pending") || phase == QLatin1String("invitation");
    // A retry returns to the naming panel, with the extra line shown and the name locked.
    const bool naming = phase == QLatin1String("approved") || phase == QLatin1String("retry");
    m_title->setText(phase == QLatin1String("finishing") ? QStringLiteral("Finishing registration…")
                     : naming                            ? QStringLiteral("Approved — name this computer")
                                                         : QStringLiteral("Set up Glimmerstead Host"));
    m_pairing->setVisible(pairing);
    m_qr->setRows(s.qrRows());
    m_code->setText(QStringLiteral("Matching code: ") + s.pairCode());
    m_copy->setEnabled(!s.pairCode().isEmpty());
    m_useInvitation->setEnabled(!s.busy());
    m_invitationField->setVisible(s.invitationShown());
    m_invitationField->setEnabled(!s.busy());
    // Written only when it differs, because setText() moves the cursor to the end and would
    // disturb someone typing in the middle of the code.
    if (m_invitationField->text() != s.invitation()) m_invitationField->setText(s.invitation());
    const bool invitation = phase == QLatin1String("invitation");
    m_invitationGroup->setVisible(s.invitationShown() && invitation);
    m_invitationGroup->setText(QStringLiteral("This invitation adds the computer to ") + s.group() +
                               QStringLiteral(". Confirm below to continue."));
    m_invitationButton->setVisible(s.invitationShown());
    // One button serves two steps: it first checks the code and then, in the invitation phase,
    // confirms it. Both clicks call useInvitation(), so the state has to tell them apart.
    m_invitationButton->setText(invitation ? QStringLiteral("Use this invitation")
                                           : QStringLiteral("Check invitation"));
    m_invitationButton->setEnabled(!s.busy() && !s.invitation().trimmed().isEmpty());
    m_naming->setVisible(naming);
    m_approvedFor->setText(QStringLiteral("Approved for ") + s.group());
    // The name can be edited only before the first Finish. In a retry it stays readable but fixed,
    // while Finish remains available for the same name.
    m_name->setEnabled(phase == QLatin1String("approved"));
    m_retryLine->setVisible(phase == QLatin1String("retry"));
    m_finishingLine->setVisible(phase == QLatin1String("finishing"));
    const bool idle = phase == QLatin1String("idle");
    // The idle phase has two looks: the start button while nothing runs, and the progress bar
    // while the state is busy. In other phases being busy only disables controls.
    m_idle->setVisible(idle && !s.busy());
    m_error->setVisible(!s.error().isEmpty());
    m_error->setText(s.error());
    m_progress->setVisible(idle && s.busy());
    m_closeButton->setText(phase == QLatin1String("finishing") || phase == QLatin1String("retry")
                               ? QStringLiteral("Close")
                               : QStringLiteral("Cancel"));
    // Goes by the field's own text, so a name of spaces alone keeps Finish disabled.
    m_finish->setEnabled(!s.busy() && naming && !m_name->text().trimmed().isEmpty());
  }

  WindowContext& m_ctx;
  // Owned by the widget, so the state ends with the dialog.
  std::unique_ptr<PhoneSetupState> m_state;
  common::OverlayDialogManager::Close m_close;
  // Set in build() and owned by Qt through the widget tree, so none of these pointers is deleted
  // by hand.
  QLabel* m_title = nullptr;
  QWidget* m_pairing = nullptr;
  PhoneQRCode* m_qr = nullptr;
  QLabel* m_code = nullptr;
  QToolButton* m_copy = nullptr;
  QPushButton* m_useInvitation = nullptr;
  QLineEdit* m_invitationField = nullptr;
  QLabel* m_invitationGroup = nullptr;
  QPushButton* m_invitationButton = nullptr;
  QWidget* m_naming = nullptr;
  QLabel* m_approvedFor = nullptr;
  QLineEdit* m_name = nullptr;
  QLabel* m_retryLine = nullptr;
  QLabel* m_finishingLine = nullptr;
  QWidget* m_idle = nullptr;
  QLabel* m_error = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_closeButton = nullptr;
  QPushButton* m_finish = nullptr;
};

}  // namespace

PhoneQRCode::PhoneQRCode(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("phoneQrCode"));
}

// sync() calls this on every change, even for each letter of the name, so equal rows must not
// cause a repaint. The joined text alone loses the row breaks: "10","01" and "1001" join alike,
// and the row count tells them apart.
void PhoneQRCode::setRows(const QStringList& rows) {
  const QString joined = rows.join(QString());
  if (joined == m_joined && rows.size() == m_rows.size()) return;
  m_rows = rows;
  m_joined = joined;
  update();
}

// Rows that fail the check leave the widget blank. The loops below read n characters from each of
// the n rows, so they depend on that check.
void PhoneQRCode::paintEvent(QPaintEvent*) {
  if (!validQrRows(m_rows)) return;
  const int n = int(m_rows.size());
  // Whole pixels keep all modules the same size, and the remainder becomes an even margin. At 264
  // pixels, 25 rows give 264 / 33 = 8 and fill the widget; 29 rows give 264 / 37 = 7, a side of
  // 259 and an origin of 2.
  const int m = std::min(width(), height()) / (n + 8);
  if (m <= 0) return;
  const int side = (n + 8) * m;
  const QPoint origin((width() - side) / 2, (height() - side) / 2);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  // The white is painted rather than left to the background, so the code keeps its contrast and
  // quiet zone in a dark theme too.
  p.fillRect(QRect(origin, QSize(side, side)), Qt::white);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (m_rows[i][j] == QLatin1Char('1'))
        p.fillRect(QRect(origin + QPoint((4 + j) * m, (4 + i) * m), QSize(m, m)), Qt::black);
}

// The path is copied into the coroutine and again into the builder, so neither depends on the
// caller's string. The context is held by reference and must outlive the dialog.
QCoro::Task<void> showPhoneSetup(WindowContext& ctx, const QString& agentPath) {
  const QString agent = agentPath;
  auto shown = ctx.dialogManager().show(
      [&ctx, agent](const common::OverlayDialogManager::Close& close) -> QWidget* {
        common::CustomAlertDialog::Options o;
        o.content = new GlimmersteadPhoneSetup(ctx, agent, close);
        // The content's fixed 452 plus 48 of padding; change both widths together.
        o.maxWidth = 500;
        // Only its buttons close it: neither Escape nor a click outside.
        o.onCancel = [] {};
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("phoneSetupDialog"));
        return dialog;
      },
      {.tag = QString::fromLatin1(kPhoneSetupTag)});
  // The result is dropped: the caller learns that the dialog has closed, not whether the
  // registration succeeded.
  co_await std::move(shown);
}

}  // namespace app::updates
