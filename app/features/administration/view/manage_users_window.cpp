/*
 * Runs the Manage Users window from start-up to closing. runGlimmersteadManageUsersWindow()
 * prepares the port and the theme, then puts a ManageUsersNativePage into the window's content.
 * That page shows a spinner while preparing() asks the main window for acceptance, and then either
 * the groups page or a failure text with a Close button. The ways out meet in close(), which tells
 * the main window before the window goes. Messages to the main window go through one
 * ManageUsersSender, which a caller may replace.
 */
#include "features/administration/view/manage_users_window.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <window_port/channels.h>
#include <window_port/window_port.h>

#include "core/window_context.h"
#include "features/administration/log.h"
#include "features/administration/view/admin_parts.h"
#include "features/administration/view/manage_users_page.h"
#include "kit/theme.h"
#include "kit/widgets/controls.h"
#include "session/glimmerstead_manage_users_window.h"
#include "session/multi_window_manager.h"

namespace app::administration {

namespace {

// A coroutine with its arguments by value: port and message live in its frame, as do method and
// arg, so they last until the reply is in.
QCoro::Task<runner::Reply> callMainWindow(runner::WindowPort* port, QVariantMap message) {
  const QString method = QString::fromLatin1(kManageUsersMethod);
  const QVariant arg(message);
  auto call = port->invokeMethod(0, method, arg);
  co_return co_await std::move(call);
}

ManageUsersSender portSender(WindowContext& ctx) {
  runner::WindowPort* port = ctx.host();
  // This lambda is not a coroutine itself. Captures of a coroutine lambda live in the closure,
  // which may be gone before the task resumes, so the work is left to callMainWindow() and to a
  // lambda without captures. With no port the caller gets an error reply instead of a null call.
  return [port](QVariantMap message) -> QCoro::Task<runner::Reply> {
    if (!port)
      return []() -> QCoro::Task<runner::Reply> {
        co_return tl::unexpected(runner::ChannelError{QString::fromLatin1(runner::kWindowGone), {}, {}});
      }();
    return callMainWindow(port, std::move(message));
  };
}

}  // namespace

ManageUsersNativePage::ManageUsersNativePage(WindowContext& ctx, ManageUsersSender sender, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_sender(sender ? std::move(sender) : portSender(ctx)),
      m_api(std::make_unique<GlimmersteadManageUsersWindowApi>(ctx.clock(), m_sender)),
      m_scope(ctx) {
  setObjectName(QStringLiteral("manageUsersRoot"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  m_stack = new QStackedWidget;
  auto* waiting = new QWidget;
  waiting->setObjectName(QStringLiteral("manageUsersWaiting"));
  auto* waitingLayout = new QVBoxLayout(waiting);
  waitingLayout->addWidget(new common::CircularProgressIndicator(ctx.theme().tokens().primary), 0,
                           Qt::AlignCenter);
  m_stack->addWidget(waiting);
  auto* failed = new QWidget;
  failed->setObjectName(QStringLiteral("manageUsersFailed"));
  auto* failedLayout = new QVBoxLayout(failed);
  failedLayout->addStretch();
  m_error = plainLabel(QStringLiteral("Sign in to Viewer, then reopen Manage Users."),
                       QStringLiteral("manageUsersHandshakeError"), 15);
  m_error->setAlignment(Qt::AlignCenter);
  failedLayout->addWidget(m_error);
  auto* closeButton = new QPushButton(QStringLiteral("Close"));
  closeButton->setObjectName(QStringLiteral("manageUsersClose"));
  connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
  failedLayout->addWidget(closeButton, 0, Qt::AlignCenter);
  failedLayout->addStretch();
  m_stack->addWidget(failed);
  column->addWidget(m_stack);
  if (runner::WindowPort* port = ctx.host()) {
    port->addWindowListener(this, [this](runner::WindowEvent e) {
      if (e == runner::WindowEvent::CloseRequested) closeRequested();
    });
  }
  // Started last, because preparing() switches the stack and needs both of its pages.
  m_scope.start([this] { return preparing(); }, "Manage Users", "the ready handshake");
}

ManageUsersNativePage::~ManageUsersNativePage() {
  m_api->close();
}

QCoro::Task<void> ManageUsersNativePage::preparing() {
  auto asking = prepareManageUsers(m_scope, m_ctx.clock(), m_sender);
  const bool accepted = co_await std::move(asking);
  if (!accepted) {
    m_failed = true;
    // Page 1 is the failure page, the second one added in the constructor.
    m_stack->setCurrentIndex(1);
    co_return;
  }
  m_ready = true;
  // Created after acceptance and not earlier, since its constructor starts loading at once. The
  // saved flag is ignored: a saved and a cancelled page both close the window.
  m_page = new GlimmersteadManageUsers(m_ctx, m_api->requests(), [this](bool) { close(); });
  m_stack->addWidget(m_page);
  m_stack->setCurrentWidget(m_page);
}

void ManageUsersNativePage::closeRequested() {
  // Before acceptance and after a refusal there is no page and nothing to save, so the window
  // closes directly.
  if (m_page)
    m_page->requestClose();
  else
    close();
}

void ManageUsersNativePage::close() {
  // The flag is not reset, so a second click sends no second "closed" message.
  if (m_closing) return;
  m_closing = true;
  m_scope.start([this] { return closing(); }, "Manage Users", "closing the window");
}

QCoro::Task<void> ManageUsersNativePage::closing() {
  runner::WindowPort* port = m_ctx.host();
  // The result is not looked at: a failed reply must not keep the window open.
  auto telling = replyWithin(m_ctx.clock(), kReadyLimit, m_sender(QVariantMap{{"operation", "closed"}}));
  co_await std::move(telling);
  if (!port) co_return;
  // Start-up switched prevent-close on, so it has to be off before close() is called.
  const int self = port->windowId();
  (void)port->setPreventClose(self, false);
  (void)port->close(self);
}

QCoro::Task<void> runGlimmersteadManageUsersWindow(WindowContext& ctx, int windowId, bool dark) {
  runner::WindowPort* port = ctx.host();
  const QString title = QString::fromUtf8(models::kManageUsersWindowTitle);
  // The window answers other windows' calls with nothing.
  ctx.winManager().interceptor = [](QString, QVariant, int) -> QCoro::Task<std::optional<runner::Reply>> {
    co_return runner::Reply(QVariant());
  };
  if (port) {
    (void)port->setPreventClose(windowId, true);
    (void)port->setTitle(windowId, title);
    auto configuring = port->invokeChannel(QString::fromLatin1(runner::kManageUsersWindowChannel),
                                           QStringLiteral("configure"), QVariant());
    const runner::Reply configured = co_await std::move(configuring);
    // A failure here is logged and start-up goes on.
    if (!configured)
      qCDebug(lcAdministration).noquote() << "[Manage Users] configure failed:" << configured.error().message;
  }
  // Awaited before the page is built, as its constructor reads the spinner's colour from the theme
  // once.
  auto theming = ctx.theme().changeDarkMode(dark ? common::ThemeMode::dark : common::ThemeMode::light);
  co_await std::move(theming);
  if (!port || !port->content()) co_return;
  QWidget* content = port->content();
  content->setMinimumSize(760, 560);
  // A widget takes one layout, so an existing one is reused.
  auto* layout = content->layout() ? content->layout() : new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* root = new ManageUsersNativePage(ctx);
  layout->addWidget(root);
  ctx.theme().attach(content);
  ctx.setPages(root);
}

}  // namespace app::administration
