/*
 * Shows a computer's public address in a dialog whose body follows the state of one fetch.
 * showWanIp builds the dialog around a content widget, which draws the running state, starts the
 * fetch in its call scope and redraws when an answer or a failure arrives. Each redraw takes its
 * text and address from wanIpScreen, and the address kept from the latest redraw is what the copy
 * button puts on the clipboard.
 */
#include "features/technician/view/wan_ip_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/call_scope.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/wan_ip.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/toast.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

constexpr int kWanIpWidth = 400;

class WanIpContent : public QWidget {
 public:
  WanIpContent(WindowContext& ctx, const QString& title, std::function<QCoro::Task<QJsonObject>()> fetch)
      : m_ctx(ctx), m_fetch(std::move(fetch)), m_scope(ctx) {
    setObjectName(QStringLiteral("wanIpContent"));
    setFixedWidth(kWanIpWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plainLabel(title, QStringLiteral("wanIpComputer"), 14, true));
    m_body = new QVBoxLayout;
    column->addLayout(m_body);
    // Gives the dialog a body before the fetch starts. m_body must be created by now, because
    // sync() clears and fills it.
    sync();
    m_scope.start([this] { return fetching(); }, "WAN IP", "reading the WAN IP");
  }

  void copy() {
    // Stays empty until a sync() gets an address from wanIpScreen, so there is nothing to copy
    // while the fetch runs.
    if (!m_address) return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(*m_address);
    // QClipboard::setText() returns nothing, so the text is read back and compared to learn
    // whether the copy took effect.
    const bool taken = clipboard->text() == *m_address;
    common::showToast(m_ctx,
                      taken ? QStringLiteral("WAN IP copied")
                            : QStringLiteral("Could not copy the WAN IP. Select the address to copy it."),
                      0.9);
  }

 private:
  QCoro::Task<void> fetching() {
    // A std::exception from the fetch ends here as the failed state and leaves m_answer empty.
    // Both outcomes then reach the sync() below, which replaces the running row.
    try {
      m_answer = co_await models::scoped(m_fetch());
      m_fetchState = WanIpFetch::done;
    } catch (const std::exception&) {
      m_fetchState = WanIpFetch::failed;
    }
    sync();
  }

  // Rebuilds the body from m_fetchState and m_answer instead of updating widgets in place, so set
  // both fields before calling it.
  void sync() {
    clearLayout(m_body);
    const WanIpScreen s = wanIpScreen(m_fetchState, m_answer);
    m_address = s.address;
    // Without an address the body is a single row of text, and the spinner joins it only while the
    // fetch runs. A finished fetch that yields no address therefore still shows its text, with no
    // copy button.
    if (!s.address) {
      auto* row = new QHBoxLayout;
      if (m_fetchState == WanIpFetch::running)
        row->addWidget(new common::CircularProgressIndicator(m_ctx.theme().tokens().primary, 16, 2));
      row->addWidget(plainLabel(s.text, QStringLiteral("wanIpText")), 1);
      m_body->addLayout(row);
      return;
    }
    auto* row = new QHBoxLayout;
    QLabel* address = plainLabel(*s.address, QStringLiteral("wan-ip-address"), 24, true);
    // The toast for a failed copy tells the user to select the address, which needs this flag.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(address, 1);
    auto* copyButton = new QToolButton;
    copyButton->setObjectName(QStringLiteral("wanIpCopy"));
    copyButton->setToolTip(QStringLiteral("Copy WAN IP"));
    copyButton->setAutoRaise(true);
    copyButton->setIcon(common::icon(QStringLiteral("content_copy"), m_ctx.theme().tokens().onSurface, 18));
    connect(copyButton, &QToolButton::clicked, this, [this] { copy(); });
    row->addWidget(copyButton);
    m_body->addLayout(row);
    if (s.offline) m_body->addWidget(plainLabel(*s.offline, QStringLiteral("wanIpOffline")));
    if (s.lastReported) m_body->addWidget(plainLabel(*s.lastReported, QStringLiteral("wanIpReported"), 11));
  }

  WindowContext& m_ctx;
  std::function<QCoro::Task<QJsonObject>()> m_fetch;
  WanIpFetch m_fetchState = WanIpFetch::running;
  QJsonObject m_answer;
  std::optional<QString> m_address;
  QVBoxLayout* m_body;
  // Declared last so that it is destroyed first, before the fields that the fetch writes to.
  models::CallScope m_scope;
};

}  // namespace

QCoro::Task<std::optional<QVariant>> showWanIp(WindowContext& ctx, const QJsonObject& computer,
                                               std::function<QCoro::Task<QJsonObject>()> fetch) {
  // Worked out here and captured by value, so the builder keeps no reference to the computer
  // object. The window context is captured by reference and has to outlive the dialog.
  const QString title = computerTitle(computer);
  return ctx.dialogManager().show(
      [&ctx, title, fetch = std::move(fetch)](const common::OverlayDialogManager::Close& close) {
        // OK, submit and cancel share this one handler, so they all close the dialog with an empty
        // result.
        auto ok = [close] { close(std::nullopt); };
        common::CustomAlertDialog::Options o;
        o.title = pcDialogTitle(QStringLiteral("WAN IP"));
        auto* content = new WanIpContent(ctx, title, fetch);
        o.content = content;
        o.actions = {common::dialogButton(ctx, QStringLiteral("OK"), ok)};
        o.maxWidth = kWanIpWidth;
        o.onSubmit = ok;
        o.onCancel = ok;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("wanIpDialog"));
        fitDialogToContent(dialog, content);
        return dialog;
      },
      {.clickMaskDismiss = true});
}

}  // namespace app::technician
