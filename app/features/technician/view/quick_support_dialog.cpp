/*
 * Guides a technician through a one-time support session: pass on the download link, enter the
 * customer's number, connect. The field, the link and the buttons only call
 * GlimmersteadQuickSupport, and its `changed` signal brings code, status and error back through
 * `sync()`. Return in the field, the Connect button and the dialog's submit all lead to
 * `connectCustomer()`. The model's `finished` closes the dialog with true; the cancel paths close
 * the model first and then complete with nothing.
 */
#include "features/technician/view/quick_support_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/consts.h"
#include "core/window_context.h"
#include "features/technician/model/quick_support.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

constexpr int kQuickSupportWidth = 520;

// Gives the three numbered steps one common look.
QLabel* quickSupportStep(const QString& text) {
  return plainLabel(text, {}, 14, true);
}

}  // namespace

// The model exists before any widget, so the lambdas below can rely on it. `open` is handed on to
// the model and not called here.
QuickSupportContent::QuickSupportContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                                         std::function<bool(const QString&)> open, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_model(std::make_unique<GlimmersteadQuickSupport>(ctx, std::move(api), std::move(open))) {
  setObjectName(QStringLiteral("quickSupportContent"));
  setFixedWidth(kQuickSupportWidth);
  const common::ThemeTokens& tokens = ctx.theme().tokens();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(
      plainLabel(QStringLiteral("Help a customer for this session only. They choose whether to allow "
                                "you to view and control their screen, and can stop at any time."),
                 QStringLiteral("quickSupportIntro")));

  column->addWidget(
      quickSupportStep(QStringLiteral("1. Ask your customer to download and run QuickSupport")));
  auto* link = new QHBoxLayout;
  QLabel* address = plainLabel(kQuickSupportDownloadUrl, QStringLiteral("quickSupportLink"));
  // Lets the address be selected and copied by hand, besides the copy button.
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  link->addWidget(address, 1);
  m_copy = new QToolButton;
  m_copy->setObjectName(QStringLiteral("quickSupportCopy"));
  m_copy->setAutoRaise(true);
  connect(m_copy, &QToolButton::clicked, this, [this] { m_model->copyLink(); });
  link->addWidget(m_copy);
  column->addLayout(link);
  column->addWidget(
      plainLabel(QStringLiteral("Windows · No installation or administrator password needed."), {}, 12));

  column->addWidget(quickSupportStep(QStringLiteral("2. Enter their eight-digit QuickSupport number")));
  column->addWidget(plainLabel(QStringLiteral("QuickSupport number"), {}, 12));
  m_number = new QLineEdit;
  m_number->setObjectName(QStringLiteral("quickSupportNumber"));
  m_number->setPlaceholderText(QStringLiteral("1234-5678"));
  m_number->setAccessibleName(QStringLiteral("QuickSupport number"));
  // A hint for on-screen keyboards only; it does not stop other characters, so the model still
  // receives whatever was typed.
  m_number->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  // Eight digits and the hyphen: 1234-5678 is 4 + 1 + 4 = 9 characters.
  m_number->setMaxLength(9);
  // `textEdited` fires for the user's typing but not for `setText()`, so the text written by
  // `sync()` does not come back as a new code.
  connect(m_number, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->setCode(text); });
  connect(m_number, &QLineEdit::returnPressed, this, [this] { m_model->connectCustomer(); });
  column->addWidget(m_number);

  column->addWidget(quickSupportStep(QStringLiteral("3. Connect and ask the customer to click Allow")));
  m_status = plainLabel(QString(), QStringLiteral("quickSupportStatus"));
  m_status->setAccessibleDescription(QStringLiteral("live"));
  column->addWidget(m_status);
  m_error = errorText(ctx, QStringLiteral("quickSupportError"));
  column->addWidget(m_error);

  // Made here so that `sync()` can enable it, but put into no layout: `showQuickSupport()` places
  // it in the dialog's action row through `connectButton()`.
  m_connect = new QPushButton(QStringLiteral("Connect"));
  m_connect->setObjectName(QStringLiteral("quickSupportConnect"));
  m_connect->setProperty("kind", QStringLiteral("filled"));
  connect(m_connect, &QPushButton::clicked, this, [this] { m_model->connectCustomer(); });
  connect(m_model.get(), &GlimmersteadQuickSupport::changed, this, [this] { sync(); });
  (void)tokens;
  // Comes after all widgets exist, since it touches each of the changing ones, and before the
  // focus: `setFocus()` does nothing on a disabled field, and the sync decides whether the field
  // is enabled.
  sync();
  m_number->setFocus();
}

// Defined where GlimmersteadQuickSupport is a complete type, which the unique_ptr needs in order
// to delete it.
QuickSupportContent::~QuickSupportContent() = default;

void QuickSupportContent::sync() {
  const GlimmersteadQuickSupport& m = *m_model;
  const QColor color = m_ctx.theme().tokens().onSurface;
  // Written only on a difference, because `setText()` moves the cursor to the end. Someone
  // correcting a digit in the middle keeps their place while the model holds the same text.
  if (m_number->text() != m.code()) m_number->setText(m.code());
  // The number cannot be changed while the model is busy with it.
  m_number->setEnabled(!m.busy());
  m_copy->setIcon(
      common::icon(m.copied() ? QStringLiteral("check") : QStringLiteral("content_copy"), color, 18));
  m_copy->setToolTip(m.copied() ? QStringLiteral("Copied") : QStringLiteral("Copy link"));
  m_status->setText(m.status());
  // An empty status gives up its line, so no gap stays above the error.
  m_status->setVisible(!m.status().isEmpty());
  setErrorText(m_ctx, m_error, m.error());
  m_connect->setEnabled(m.canConnect());
}

// `api` and `open` move into the builder, which then copies them into the content; `ctx` is held
// by reference and must outlive the dialog. With `clickMaskDismiss` off, a stray click beside the
// dialog does not end it.
QCoro::Task<std::optional<QVariant>> showQuickSupport(WindowContext& ctx,
                                                      std::shared_ptr<models::GlimmersteadApi> api,
                                                      std::function<bool(const QString&)> open) {
  return ctx.dialogManager().show(
      [&ctx, api = std::move(api), open = std::move(open)](const common::OverlayDialogManager::Close& close) {
        auto* content = new QuickSupportContent(ctx, api, open);
        // The cancel function is copied into two buttons and the dialog's options, so a copy could
        // still run after the content is gone; the QPointer is null by then and the model call is
        // skipped.
        QPointer<QuickSupportContent> guard(content);
        auto cancel = [close, guard] {
          // The model is told before the dialog completes, while the content is still there.
          if (guard) guard->model().close();
          close(std::nullopt);
        };
        QObject::connect(&content->model(), &GlimmersteadQuickSupport::finished, content,
                         [close] { close(QVariant(true)); });
        auto* header = new QWidget;
        auto* titleRow = new QHBoxLayout(header);
        titleRow->setContentsMargins(0, 0, 0, 0);
        // The stretch gives the title all spare width and pushes the close icon to the right edge.
        titleRow->addWidget(pcDialogTitle(QStringLiteral("QuickSupport")), 1);
        auto* closeIcon = new QToolButton;
        closeIcon->setObjectName(QStringLiteral("quickSupportClose"));
        closeIcon->setToolTip(QStringLiteral("Cancel"));
        closeIcon->setAutoRaise(true);
        closeIcon->setIcon(common::icon(QStringLiteral("close"), ctx.theme().tokens().onSurface, 20));
        QObject::connect(closeIcon, &QToolButton::clicked, header, cancel);
        titleRow->addWidget(closeIcon);
        auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
        cancelButton->setObjectName(QStringLiteral("quickSupportCancel"));
        cancelButton->setProperty("kind", QStringLiteral("outlined"));
        QObject::connect(cancelButton, &QPushButton::clicked, cancelButton, cancel);
        QScrollArea* scroll = dialogScroll(QStringLiteral("quickSupportScroll"));
        // The scroll area takes ownership of the content and keeps it reachable when the window is
        // too low for all three steps.
        scroll->setWidget(content);
        // The content is fixed at 520 wide, so the view asks for at least as much and does not cut
        // off its side.
        scroll->setMinimumWidth(content->width());
        common::CustomAlertDialog::Options o;
        o.title = header;
        o.content = scroll;
        o.actions = {cancelButton, content->connectButton()};
        o.maxWidth = kQuickSupportWidth;
        o.onSubmit = [content] { content->model().connectCustomer(); };
        o.onCancel = cancel;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("quickSupportDialog"));
        // Measured from the content itself, not from the scroll area around it.
        fitDialogToContent(dialog, content);
        return dialog;
      },
      {.clickMaskDismiss = false});
}

}  // namespace app::technician
