/*
 * Builds the window that shows a waiting view while the model's client list is empty and a tab
 * frame otherwise, and ties both to the shared ServerModel through callbacks. DesktopServerPage
 * installs the model's hooks, creates the ConnectionManager body and starts polling last, so the
 * hooks and both views exist by then. Model and tab changes lead to follow(), which picks the
 * view, while choosing a tab goes through onSelected() to the chat, window title and file model.
 * Every close path ends in closeWindow() or requestTerminate(), each guarded by a flag so that it
 * acts once.
 */
#include "features/connection_manager/view/desktop_server_page.h"

#include <window_port/window_port.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/platform_channel.h"
#include "core/window_context.h"
#include "features/connection_manager/log.h"
#include "features/connection_manager/view/connection_card.h"
#include "kit/assets.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/chat_model.h"
#include "session/cm_file_model.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/server_model.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"

namespace app::cm {

using models::ServerModel;

namespace {

// Upper bound on an orderly close: if closing the connections took 5 s, termination would still be
// requested after 2 s.
constexpr auto kTerminateLimit = std::chrono::seconds(2);

// Keeps the alpha channel in the style sheet colour: red at alpha 128 becomes "#80ff0000".
QString pageCss(const QColor& c) {
  return c.name(QColor::HexArgb);
}

}  // namespace

// ---- body ------------------------------------------------------------------------------

ConnectionManager::ConnectionManager(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_scope(ctx) {
  ServerModel& server = ServerModel::of(ctx);
  server.tabController.onSelected = m_scope.callback([this](const QString& key) { onSelected(key); });
  if (models::FFI* global = ctx.globalFFI()) global->chatModel->isConnManager = true;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  m_stack = new QStackedWidget;
  column->addWidget(m_stack);
  m_waiting = buildWaiting();
  m_stack->addWidget(m_waiting);
  desktop::DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = 100;
  options.selectedBorderColor = ctx.theme().tokens().primary;
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  // The key is the connection id as text: "17" looks up client 17 and gets an unread badge. A key
  // that is no number, or whose client is unknown, gives a tab without one.
  options.tabBuilder = [this](const QString& key, QWidget* icon, QWidget* label) -> QWidget* {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->setAlignment(Qt::AlignCenter);
    if (icon) line->addWidget(icon);
    line->addWidget(label);
    row->setToolTip(key);
    row->setToolTipDuration(-1);
    bool ok = false;
    const qint64 id = key.toLongLong(&ok);
    if (auto client = ok ? ServerModel::of(m_ctx).clientById(id) : nullptr) {
      QLabel* badge = common::unreadMessageCountBuilder(&client->unreadCount);
      badge->setObjectName(QStringLiteral("cmUnread"));
      line->addWidget(badge);
    }
    return row;
  };
  m_tabs = new desktop::DesktopTab(ctx, server.tabController, options);
  m_stack->addWidget(m_tabs);
  // Either signal may mean that the view has to change. Both report later changes only, so the
  // constructor also calls follow() itself for the starting state.
  connect(&server, &ServerModel::changed, this, [this] { follow(); });
  connect(&server.tabController, &desktop::DesktopTabController::changed, this, [this] { follow(); });
  // A press or drag anywhere in the window keeps it from being minimised.
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
  m_scope.start([&server] { return server.updateClientState(); }, "CM", "updateClientState");
  follow();
}

ConnectionManager::~ConnectionManager() {
  // Taken off first, so that application events arriving during the rest of the teardown are not
  // offered to this object.
  qApp->removeEventFilter(this);
}

bool ConnectionManager::waiting() const {
  return m_stack->currentWidget() == m_waiting;
}

void ConnectionManager::didChangeAppLifecycleState(Qt::ApplicationState state) {
  // Acts only on becoming active, and not when remote modification is allowed. The cast below
  // skips tabs whose widget is not a ConnectionPage.
  if (state != Qt::ApplicationActive || allowRemoteCMModification(m_ctx)) return;
  desktop::DesktopTabController& tabs = ServerModel::of(m_ctx).tabController;
  for (const QString& key : tabs.keys())
    if (auto* page = qobject_cast<ConnectionPage*>(tabs.widget(key))) page->recheckBlocks();
}

// Goes by the client list, not by the number of tabs. It is cheap to call often, as setting the
// current widget again changes nothing.
void ConnectionManager::follow() {
  m_stack->setCurrentWidget(ServerModel::of(m_ctx).clients().empty() ? m_waiting : m_tabs);
}

bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  // The filter sits on the application and sees events of all its objects, so the drag strip is
  // told apart by its object name alone. Renaming it in buildWaiting() would stop the dragging.
  if (t == QEvent::MouseButtonPress && watched->objectName() == QLatin1String("cmDragArea")) {
    if (runner::WindowPort* host = m_ctx.host()) (void)host->startDragging(host->windowId());
  }
  // A move counts only with a button held, so plain hovering does not cancel the hide timer.
  if (t == QEvent::MouseButtonPress ||
      (t == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)) {
    // Watched objects need not be widgets, hence the cast. The ancestor test limits this to
    // widgets inside this body, and the event is passed on either way.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == this || isAncestorOf(widget))) ServerModel::of(m_ctx).cancelCmHiddenTimer();
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionManager::onSelected(const QString& key) {
  bool ok = false;
  const qint64 id = key.toLongLong(&ok);
  if (!ok) return;
  ServerModel& server = ServerModel::of(m_ctx);
  const std::shared_ptr<models::Client> client = server.clientById(id);
  if (!client) return;
  models::FFI* global = m_ctx.globalFFI();
  // The chat key pairs peer and connection id, so two connections from one peer keep separate
  // keys.
  const models::MessageKey chatKey{client->peerId, id};
  if (global) global->chatModel->changeCurrentKey(chatKey);
  if (client->unreadCount.value() > 0) {
    // Zero delay puts this off to a later event loop turn, after the selection has finished. A
    // count of 3 is still there during the selection and becomes 0 then, even when the early
    // return below skips the chat page. The toggle is called only while the side page is not
    // shown.
    m_scope.singleShot(std::chrono::milliseconds(0), [this, client, chatKey] {
      client->unreadCount = 0;
      models::FFI* g = m_ctx.globalFFI();
      if (!g || g->chatModel->isShowCMSidePage()) return;
      models::ChatModel* chat = g->chatModel.get();
      m_scope.start([chat, chatKey] { return chat->toggleCMChatPage(chatKey); }, "CM", "showChatPage");
    });
  }
  if (runner::WindowPort* host = m_ctx.host())
    (void)host->setTitle(host->windowId(), common::getWindowNameWithId(m_ctx, client->peerId));
  models::CmFileModel::of(m_ctx).updateCurrentClientId(id);
}

QWidget* ConnectionManager::buildWaiting() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("cmWaiting"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget;
  bar->setFixedHeight(28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 0, 4, 0);
  row->setSpacing(4);
  row->addWidget(common::loadIcon(20));
  auto* drag = new QWidget;
  drag->setObjectName(QStringLiteral("cmDragArea"));
  drag->installEventFilter(this);
  row->addWidget(drag, 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("cmWaitingClose"));
  close->setAutoRaise(true);
  close->setIcon(common::icon(QStringLiteral("close"), m_ctx.theme().tokens().onSurface, 16));
  connect(close, &QToolButton::clicked, this, [this] {
    // The hook is read at click time because DesktopServerPage sets it and clears it again on
    // destruction.
    ServerModel& server = ServerModel::of(m_ctx);
    if (server.window.close) server.window.close();
  });
  row->addWidget(close);
  column->addWidget(bar);
  auto* text = new QLabel(common::translate(m_ctx, QStringLiteral("Waiting")));
  text->setObjectName(QStringLiteral("cmWaitingText"));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text, 1);
  return view;
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton() {
  ServerModel& server = ServerModel::of(m_ctx);
  bool go = true;
  // With no tab or one tab, closing goes ahead unasked. From two on, the option decides whether
  // the dialog is shown, and a refusal returns false and leaves the window open.
  if (server.tabController.length() >= 2) {
    const bool ask =
        common::option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                            m_ctx.bind().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")));
    if (ask) go = co_await desktop::closeConfirmDialog(m_ctx);
  }
  if (go && server.window.close) server.window.close();
  co_return go;
}

// ---- page ------------------------------------------------------------------------------

DesktopServerPage::DesktopServerPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_scope(ctx) {
  // The container receives the tab controller with a deleter that does nothing, because the model
  // owns it. That shared pointer therefore does not keep it alive.
  ServerModel& server = ServerModel::of(ctx);
  models::CmFileModel::of(ctx);
  if (models::FFI* global = ctx.globalFFI())
    global->ffiModel->updateEventListener(global->sessionId, QString());
  // The window's tab controller is the model's.
  ctx.container().put(std::shared_ptr<desktop::DesktopTabController>(&server.tabController,
                                                                     [](desktop::DesktopTabController*) {}));
  // Losing the last tab closes the window; while others remain, nothing happens.
  server.tabController.onRemoved = m_scope.callback([this](int, const QString&) {
    if (ServerModel::of(m_ctx).tabController.length() == 0) closeWindow();
  });
  server.window.close = m_scope.callback([this] { closeWindow(); });
  // The page is created without a parent, so the caller has to place it in a widget tree. Only the
  // context is captured, not this page.
  server.buildConnectionCard = [&ctx](std::shared_ptr<models::Client> client) -> QWidget* {
    return new ConnectionPage(ctx, std::move(client));
  };
  setObjectName(QStringLiteral("cmRoot"));
  // A QWidget subclass needs this attribute to paint a style sheet background. The "#cmRoot"
  // selector keeps the border off the child widgets.
  setAttribute(Qt::WA_StyledBackground);
  const common::ThemeTokens& t = ctx.theme().tokens();
  setStyleSheet(QStringLiteral("#cmRoot { background: %1; border: 1px solid %2; }")
                    .arg(pageCss(t.background), pageCss(ctx.theme().color().border)));
  auto* column = new QVBoxLayout(this);
  // One pixel on each side leaves the border visible around the body.
  column->setContentsMargins(1, 1, 1, 1);
  m_body = new ConnectionManager(ctx);
  column->addWidget(m_body);
  // On Closing, termination is requested without waiting for the connections. The later requests
  // from the timer and the coroutine then return at m_terminating.
  if (runner::WindowPort* host = ctx.host()) {
    host->addWindowListener(this, [this](runner::WindowEvent event) {
      if (event != runner::WindowEvent::Closing) return;
      // The window goes on the next turn: what is asked now still goes out.
      closeWindow();
      requestTerminate();
    });
  }
  server.startPolling();
}

DesktopServerPage::~DesktopServerPage() {
  // Uses find() and accepts null, since the model may already be gone. The hooks are cleared
  // because they capture this page or its body; onSelected belongs to the body, which Qt deletes
  // as a child only after this destructor's own code has run.
  ServerModel* server = ServerModel::find(m_ctx);
  if (!server) return;
  server->window.close = nullptr;
  server->buildConnectionCard = nullptr;
  server->tabController.onRemoved = nullptr;
  server->tabController.onSelected = nullptr;
}

void DesktopServerPage::closeWindow() {
  // Removing the last tab, the close hook and the window event can all lead here, also while a
  // close is under way.
  if (m_closing) return;
  m_closing = true;
  // Armed before the closing starts, so a task that never finishes cannot hold up termination.
  m_scope.singleShot(kTerminateLimit, [this] { requestTerminate(); });
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        WindowContext& ctx = m_ctx;
        // QCoro tasks start running when called, so both closings are under way before the first
        // is awaited. The second is optional because there may be no global FFI.
        QCoro::Task<void> all = ServerModel::of(ctx).closeAll(true);
        models::FFI* global = ctx.globalFFI();
        std::optional<QCoro::Task<void>> container;
        if (global) container.emplace(global->close());
        // Each await has its own try block, so a failure in one neither skips the other nor the
        // final requestTerminate().
        try {
          co_await std::move(all);
        } catch (const std::exception& e) {
          qCDebug(lcCm).noquote() << "closeAll failed:" << e.what();
        }
        if (container) {
          try {
            co_await std::move(*container);
          } catch (const std::exception& e) {
            qCDebug(lcCm).noquote() << "Closing the container failed:" << e.what();
          }
        }
        requestTerminate();
      },
      "CM", "closing the window");
}

void DesktopServerPage::requestTerminate() {
  // Reached from the time limit, the finished close and the Closing event; whichever comes first
  // wins.
  if (m_terminating) return;
  m_terminating = true;
  WindowContext& ctx = m_ctx;
  m_scope.start([&ctx] { return utils::VelmoranPlatformChannel::of(ctx).terminate(); }, "CM", "terminate");
}

}  // namespace app::cm
