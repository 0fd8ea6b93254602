/*
 * Runs a terminal window: a tab bar whose tabs each hold one terminal of a peer. Tabs come from
 * the start parameters, the add button, the menu, shortcuts and calls from other windows, and meet
 * in addTab, which selects a tab that is already open. A close may first ask the user, then ends
 * the terminals that should not persist, removes the tabs and closes the window when none is left.
 * Blocked clipboard writes take a separate path through m_coordinator, which holds the current
 * request behind the notice and its two buttons.
 */
#include "features/terminal/view/terminal_tab_page.h"

#include <window_port/window_port.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/terminal/log.h"
#include "features/terminal/model/input_modifier_utils.h"
#include "features/terminal/model/terminal_model.h"
#include "features/terminal/view/terminal_page.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/translate.h"
#include "kit/widgets/notification_overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"

namespace app::desktop {

using namespace models;
using namespace std::chrono_literals;

namespace {

const QString kClipboardOption = QStringLiteral("allow-terminal-clipboard-write");
const QString kPersistent = QStringLiteral("terminal-persistent");
constexpr const char* kLog = "[TerminalTabPage]";

void tabLog(const QString& text) {
  qCInfo(lcTerminal).noquote() << QStringLiteral("[TerminalTabPage] ") + text;
}

// A missing key or a value of another type gives no value, so the options can tell "not given"
// from a given text.
std::optional<QString> optText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? std::optional(v.toString()) : std::nullopt;
}
// Unlike a plain toBool(), which gives false for a missing key, this keeps a missing flag apart
// from one set to false.
std::optional<bool> optBool(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

TerminalConnectionOptions connectionOf(const QJsonObject& o) {
  // The values are positional and must stay in the order TerminalConnectionOptions takes them. The
  // second and third are both optional flags, so swapping them would still compile.
  return {optText(o, "password"), optBool(o, "isSharedPassword"), optBool(o, "forceRelay"),
          optText(o, "connToken")};
}

// The one close of a connection-level dialog: the whole window goes.
class TerminalCloser : public common::ConnectionCloser {
 public:
  explicit TerminalCloser(std::function<void()> close) : m_close(std::move(close)) {}
  void closeConnection(const std::optional<QString>&) override { m_close(); }

 private:
  std::function<void()> m_close;
};

// Waits for a number of tasks at most until a deadline.
struct Batch {
  // Tasks not yet finished. closeAllTabs raises it before each start, and the guard inside each
  // task lowers it through finishOne().
  int left = 0;
  bool done = false;
  ScopedWaiter waiter;
  void finishOne() {
    if (--left == 0) finish();
  }
  // Called when the count reaches zero or when the time limit runs out. The done flag turns a
  // later call into nothing, so the waiter is resumed once.
  void finish() {
    if (done) return;
    done = true;
    waiter.resume();
  }
};
struct BatchAwaiter {
  std::shared_ptr<Batch> batch;
  // The tasks and the timer share the batch and may outlive the waiting coroutine, so the waiter
  // has to let go of that frame when it ends.
  ~BatchAwaiter() { batch->waiter.forget(); }
  // A batch that is already done will not resume anyone again, so waiting on it must not suspend.
  bool await_ready() const noexcept { return batch->done; }
  bool await_suspend(std::coroutine_handle<> frame) { return batch->waiter.suspend(frame); }
  void await_resume() { batch->waiter.throwIfCancelled(); }
};

}  // namespace

// Splits at the last underscore, so a peer id may hold underscores itself: "a_b_3" gives peer
// "a_b" and terminal 3. A key with no underscore, with nothing before it or with a tail that is
// not an int gives no value, and callers have to check for that.
std::optional<TerminalTabKey> TerminalTabPage::parseTabKey(const QString& key) {
  const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
  if (at <= 0) {
    tabLog(QStringLiteral("Invalid tabKey format: ") + key);
    return std::nullopt;
  }
  bool ok = false;
  const int id = key.mid(at + 1).toInt(&ok);
  if (!ok) {
    tabLog(QStringLiteral("Invalid terminalId in tabKey: ") + key);
    return std::nullopt;
  }
  return TerminalTabKey{key.left(at), id};
}

TerminalTabPage::TerminalTabPage(WindowContext& ctx, const QJsonObject& params, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_controller(std::make_shared<DesktopTabController>(DesktopTabType::terminal)),
      m_scope(ctx) {
  ctx.container().put(m_controller);
  // The controller's callbacks are set before the first tab is added at the end of the
  // constructor, so that tab already finds them in place.
  m_controller->onSelected = [this](QString key) {
    runner::WindowPort* host = m_ctx.host();
    // A tab's key, or the peer id a page gives after its first frame.
    const QString peer = m_controller->indexOf(key) >= 0 && parseTabKey(key) ? parseTabKey(key)->peerId : key;
    if (host)
      (void)host->setTitle(host->windowId(), common::getWindowNameWithId(m_ctx, peer, WindowType::Terminal));
  };
  m_controller->onRemoved = [this](int, QString key) {
    closeClipboardNoticeForTab(key);
    onRemoveId();
  };
  m_controller->onCloseWindow = [this] {
    m_scope.start([this] { return closeWindowFromConnection(); }, kLog, "close window");
  };
  // Stored under the interface type, so code that knows only the window context can look it up and
  // close the window. The lambda holds this page, which is why the destructor takes the entry out
  // again.
  ctx.container().put<common::ConnectionCloser>(std::make_shared<TerminalCloser>(
      [this] { m_scope.start([this] { return closeWindowFromConnection(); }, kLog, "close window"); }));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DesktopTabOptions options;
  auto* add = new QToolButton;
  add->setObjectName(QStringLiteral("newTerminalTab"));
  add->setAutoRaise(true);
  add->setFont(common::iconFont(18));
  add->setText(common::glyph(QStringLiteral("add")));
  add->setToolTip(common::translate(ctx, QStringLiteral("New tab")));
  connect(add, &QToolButton::clicked, this, [this] { addNewTerminalForCurrentPeer(); });
  options.tabAction = add;
  options.onWindowCloseButton = [this]() -> QCoro::Task<bool> { return handleWindowCloseButton(); };
  options.labelGetter = [](QString label) { return label; };
  options.tabMenuBuilder = [this](const QString& key, std::function<void()>) {
    const auto parsed = parseTabKey(key);
    return parsed ? menuOf(parsed->peerId) : std::vector<std::shared_ptr<common::MenuEntryBase>>{};
  };
  column->addWidget(new DesktopTab(ctx, *m_controller, options));
  m_notifications = new common::NotificationOverlay(ctx, this);
  // Below the tab bar.
  m_notifications->setTopOffset(28);

  // A filter on the application sees a key press before the focused terminal does. eventFilter
  // narrows it to this window, and the destructor removes it before the members it uses go away.
  qApp->installEventFilter(this);
  installMethods();

  const QString peer = params.value(QStringLiteral("id")).toString();
  if (!peer.isEmpty()) {
    const QJsonValue given = params.value(QStringLiteral("terminalId"));
    int id = m_nextTerminalId;
    if (given.isDouble())
      id = given.toInt();
    else
      ++m_nextTerminalId;
    // Keeps the counter above a number chosen by the caller. With the counter at 3, a given 7
    // moves it to 8 and a given 2 leaves it at 3; without a given number the tab takes 3 and the
    // counter is already 4.
    if (id >= m_nextTerminalId) m_nextTerminalId = id + 1;
    addTab(peer, id, connectionOf(params));
  }
}

TerminalTabPage::~TerminalTabPage() {
  qApp->removeEventFilter(this);
  m_coordinator.clear();
  // The handle is moved out of the member before it is called, because the notice's close callback
  // sets that same member to null.
  if (auto handle = std::exchange(m_noticeHandle, nullptr)) handle();
  m_controller->clear();
  m_ctx.container().remove<common::ConnectionCloser>();
}

int TerminalTabPage::windowId() const {
  return m_ctx.windowId();
}

TerminalPage* TerminalTabPage::pageOf(const QString& tabKey) const {
  // The cast gives null when the widget is absent or is not a TerminalPage, so callers check the
  // result.
  return qobject_cast<TerminalPage*>(m_controller->widget(tabKey));
}

// Keys that do not parse are not counted. The number tells the cleanup whether the peer's last tab
// is going.
int TerminalTabPage::tabsOfPeer(const QString& peerId) const {
  int n = 0;
  for (const auto& tab : m_controller->tabs()) {
    const auto parsed = parseTabKey(tab->key);
    if (parsed && parsed->peerId == peerId) ++n;
  }
  return n;
}

void TerminalTabPage::addTab(const QString& peerId, int terminalId,
                             const TerminalConnectionOptions& connection) {
  const QString key = peerId + QLatin1Char('_') + QString::number(terminalId);
  // One key has one tab. Asking for a terminal that is already open selects its tab, and the
  // connection options passed in are not used.
  if (m_controller->indexOf(key) >= 0) {
    m_controller->jumpToByKey(key);
    return;
  }
  // The alias serves only the label, so a failed read leaves it empty and the label falls back to
  // the peer id. Alias "lab" with terminal 2 gives "lab #2".
  QString alias;
  try {
    alias = m_ctx.bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  } catch (const std::exception&) {
  }
  // Copied into both callbacks, so each report names the tab it came from even while another tab
  // is selected.
  const TerminalClipboardSource source{peerId, key, terminalId};
  TerminalPageParams params;
  params.id = peerId;
  params.connection = connection;
  params.terminalId = terminalId;
  params.tabKey = key;
  // Decided once, when the tab is made. Without this callback a blocked write in the page does not
  // reach the notice; with it, the coordinator still gets canWriteClipboard to check the request
  // at that moment.
  if (canHandleClipboardWriteRequest())
    params.clipboardWriteBlocked = [this, source](const QString& text) {
      handleClipboardWriteBlocked(source, text);
    };
  params.clipboardWriteSucceeded = [this, source](const QString&) { handleClipboardWriteSucceeded(source); };
  auto tab = std::make_shared<TabInfo>();
  tab->key = key;
  tab->label = (alias.isEmpty() ? peerId : alias) + QStringLiteral(" #") + QString::number(terminalId);
  tab->selectedIcon = tab->unselectedIcon = QStringLiteral("terminal");
  tab->closable = true;
  tab->onTabCloseButton = [this, key] {
    m_scope.start([this, key] { return closeTab(key); }, kLog, "close tab");
  };
  tab->page = new TerminalPage(m_ctx, std::move(params), *m_controller);
  m_controller->add(tab);
}

// Takes the connection options from the peer's first tab, so a new terminal needs no password or
// token from the caller. If the peer has no tab, default options are used.
void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  TerminalConnectionOptions connection;
  for (const auto& tab : m_controller->tabs()) {
    const auto parsed = parseTabKey(tab->key);
    if (!parsed || parsed->peerId != peerId) continue;
    if (auto* page = pageOf(tab->key)) connection = page->params().connection;
    break;
  }
  int id = m_nextTerminalId;
  if (!terminalId) {
    ++m_nextTerminalId;
  } else {
    id = *terminalId;
    // A number handed out twice would build a key that is already open, and addTab would then
    // select the old tab instead of opening a new one.
    if (id >= m_nextTerminalId) m_nextTerminalId = id + 1;
  }
  addTab(peerId, id, connection);
}

void TerminalTabPage::addNewTerminalForCurrentPeer() {
  const int selected = m_controller->selected();
  // An index outside the tab list means there is no current peer, so nothing is opened.
  if (selected < 0 || selected >= m_controller->length()) return;
  if (const auto parsed = parseTabKey(m_controller->tabs()[size_t(selected)]->key))
    addNewTerminal(parsed->peerId);
}

// Asks for the note, ends the terminal and then removes the tab, in that order because the cleanup
// needs the page and its model. m_closingKeys holds the key across the awaits, so a second click
// on the close button returns at once. Both the cancelled and the finished close release the key.
QCoro::Task<void> TerminalTabPage::closeTab(QString tabKey) {
  if (m_closingKeys.contains(tabKey)) co_return;
  m_closingKeys.insert(tabKey);
  const auto parsed = parseTabKey(tabKey);
  // Counted before the first await, so tabs that go while the note dialog is open do not change
  // the decision: with two tabs at the click, the count stays 2.
  std::optional<int> peerTabCount;
  if (parsed) peerTabCount = tabsOfPeer(parsed->peerId);
  QCoro::Task<bool> asking = closeCancelledByNote(tabKey);
  if (co_await std::move(asking)) {
    m_closingKeys.remove(tabKey);
    co_return;
  }
  try {
    QCoro::Task<void> cleanup = closeTerminalSessionIfNeeded(tabKey, peerTabCount);
    co_await std::move(cleanup);
  } catch (const std::exception& e) {
    // Only logged: the tab is removed below even when its terminal could not be closed.
    tabLog(QStringLiteral("Session cleanup failed for %1: %2").arg(tabKey, QString::fromUtf8(e.what())));
  }
  m_controller->closeBy(tabKey);
  m_closingKeys.remove(tabKey);
}

// True means the user stopped the close. A key that does not parse and a peer without a session
// are thrown into the same handler as a failing dialog, so in these cases the answer is false and
// the close goes on.
QCoro::Task<bool> TerminalTabPage::closeCancelledByNote(QString tabKey) {
  try {
    const auto parsed = parseTabKey(tabKey);
    if (!parsed) throw std::runtime_error("no terminal tab " + tabKey.toStdString());
    auto ffi = TerminalConnectionManager::of(m_ctx).getExistingConnection(parsed->peerId);
    if (!ffi) throw std::runtime_error("the tab " + tabKey.toStdString() + " has no session");
    QCoro::Task<bool> ask = ffi->dialogManager().connEndNote(QString(), QString(), QString());
    co_return co_await std::move(ask);
  } catch (const std::exception& e) {
    tabLog(QStringLiteral("Failed to show audit dialog: %1").arg(QString::fromUtf8(e.what())));
    co_return false;
  }
}

// Decides whether a tab's terminal is ended or left as it is. Without the persistent option it is
// ended. With the option, closing one of three tabs ends that terminal, while the peer's last tab
// and a close of the whole window send no close request.
QCoro::Task<void> TerminalTabPage::closeTerminalSessionIfNeeded(QString tabKey,
                                                                std::optional<int> peerTabCount,
                                                                bool persistAll) {
  // A single close may still be waiting for its note when the whole window starts to close. It
  // then follows the window's rule and keeps a persistent terminal.
  if (m_closingAll) persistAll = true;
  const auto parsed = parseTabKey(tabKey);
  if (!parsed) co_return;
  auto ffi = TerminalConnectionManager::of(m_ctx).getExistingConnection(parsed->peerId);
  if (!ffi) co_return;
  bool persistent = false;
  try {
    persistent = m_ctx.bind().sessionGetToggleOptionSync(ffi->sessionId, kPersistent);
  } catch (const std::exception& e) {
    // An option that cannot be read counts as not persistent, so the terminal is ended.
    tabLog(QStringLiteral("Failed to read %1: %2").arg(kPersistent, QString::fromUtf8(e.what())));
  }
  if (persistent) {
    if (persistAll) co_return;
    const int count = peerTabCount.value_or(tabsOfPeer(parsed->peerId));
    if (count <= 1) co_return;
  }
  TerminalPage* page = pageOf(tabKey);
  // The tab or its model may have gone during the caller's awaits, and model() below dereferences
  // the page.
  if (page == nullptr || ffi->terminalModels().count(parsed->terminalId) == 0) co_return;
  QCoro::Task<void> closing = page->model().closeTerminal();
  co_await std::move(closing);
}

QCoro::Task<void> TerminalTabPage::closeAllTabs() {
  m_closingAll = true;
  // Taken now because clear() further down empties the tab list.
  const QStringList keys = m_controller->keys();
  m_coordinator.clear();
  if (auto handle = std::exchange(m_noticeHandle, nullptr)) handle();
  // The close requests go out first, while every model is still registered.
  auto batch = std::make_shared<Batch>();
  for (const QString& key : keys) {
    // This tab is already in closeTab, which does its own cleanup, so no second request is started
    // for it.
    if (m_closingKeys.contains(key)) continue;
    ++batch->left;
    m_scope.start(
        [this, key, batch]() -> QCoro::Task<void> {
          // A guard object instead of a call at the end, so the count goes down on each way out of
          // the coroutine, also when its frame is destroyed while it waits.
          struct Done {
            std::shared_ptr<Batch> b;
            ~Done() { b->finishOne(); }
          } done{batch};
          try {
            // No tab count is needed: with persistAll set, a persistent terminal returns before
            // the count is read, and any other is closed whatever the count.
            QCoro::Task<void> cleanup = closeTerminalSessionIfNeeded(key, std::nullopt, true);
            co_await std::move(cleanup);
          } catch (const std::exception& e) {
            tabLog(QStringLiteral("Session cleanup failed for %1: %2").arg(key, QString::fromUtf8(e.what())));
          }
        },
        kLog, "cleanup");
  }
  m_controller->clear();
  if (batch->left == 0 || batch->done) co_return;
  // Limits the wait to four seconds, so a peer that does not answer cannot hold the window open. A
  // task that ends later finds done set and resumes nothing.
  Timer limit = m_scope.singleShot(4s, [batch] {
    if (batch->done) return;
    tabLog(QStringLiteral("Session cleanup timed out for batch close"));
    batch->finish();
  });
  BatchAwaiter all{batch};
  co_await all;
  limit.cancel();
}

// The path for a close that comes from the connection or the controller: it asks no question and
// closes the window once closeAllTabs returns.
QCoro::Task<void> TerminalTabPage::closeWindowFromConnection() {
  QCoro::Task<void> closing = closeAllTabs();
  co_await std::move(closing);
  if (runner::WindowPort* host = m_ctx.host()) (void)host->close(host->windowId());
}

// The answer tells the tab bar whether the window may close. With one tab the note dialog is the
// only question. With two or more, the confirmation is asked if its option is on, and no note is
// asked for. On false the tabs stay as they are.
QCoro::Task<bool> TerminalTabPage::handleWindowCloseButton() {
  if (m_controller->length() <= 1) {
    if (m_controller->length() == 1) {
      QCoro::Task<bool> asking = closeCancelledByNote(m_controller->tabs().front()->key);
      if (co_await std::move(asking)) co_return false;
    }
    QCoro::Task<void> closing = closeAllTabs();
    co_await std::move(closing);
    co_return true;
  }
  bool answer = true;
  if (common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("enable-confirm-closing-tabs"))) {
    QCoro::Task<bool> asking = closeConfirmDialog(m_ctx);
    answer = co_await std::move(asking);
  }
  if (answer) {
    QCoro::Task<void> closing = closeAllTabs();
    co_await std::move(closing);
  }
  co_return answer;
}

void TerminalTabPage::onRemoveId() {
  // Removing one of two tabs leaves a length of 1 and stops here; removing the last one closes the
  // window.
  if (m_controller->length() > 0) return;
  if (runner::WindowPort* host = m_ctx.host()) (void)host->close(host->windowId());
}

// Opens a tab for each listed terminal of a peer that has none yet. Text that is not a JSON object
// is logged and dropped.
QCoro::Task<void> TerminalTabPage::restoreSessions(QString json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (!doc.isObject()) {
    tabLog(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + error.errorString());
    co_return;
  }
  const QJsonObject args = doc.object();
  QList<int> ids;
  // Keeps whole numbers only. For 3 both sides are 3; for 3.5 toInt() gives its default 0, the two
  // differ and the entry is skipped.
  for (const QJsonValue& v : args.value(QStringLiteral("persistent_sessions")).toArray())
    if (v.isDouble() && v.toDouble() == double(v.toInt())) ids << v.toInt();
  // Sorted so the tabs open in the order of their numbers, whatever order the list came in.
  std::sort(ids.begin(), ids.end());
  QString peer = args.value(QStringLiteral("peer_id")).toString();
  // Without a peer in the arguments, the selected tab decides whose terminals are restored.
  if (peer.isEmpty()) {
    const int selected = m_controller->selected();
    if (m_controller->length() == 0 || selected < 0 || selected >= m_controller->length()) {
      tabLog(QStringLiteral("Skip restore: no selected tab"));
      co_return;
    }
    const auto parsed = parseTabKey(m_controller->tabs()[size_t(selected)]->key);
    if (!parsed) co_return;
    peer = parsed->peerId;
  }
  // The numbers already open for this peer. Each restored number joins the set, so with terminal 2
  // open the list 2, 3, 3 adds terminal 3 once.
  QSet<int> present;
  for (const auto& tab : m_controller->tabs()) {
    const auto parsed = parseTabKey(tab->key);
    if (parsed && parsed->peerId == peer) present.insert(parsed->terminalId);
  }
  // An open tab is required because addNewTerminal copies the connection options from it; without
  // one the new tabs would have none.
  if (present.isEmpty()) {
    tabLog(QStringLiteral("Skip restore: no seed tab for peer ") + peer);
    co_return;
  }
  bool first = true;
  for (int id : ids) {
    if (present.contains(id)) continue;
    present.insert(id);
    // Spaces the new tabs 300 ms apart, with no wait before the first. If the user opens one of
    // the numbers during a pause, addTab finds its key and only selects it.
    if (!first) co_await m_scope.sleep(300ms);
    first = false;
    addNewTerminal(peer, id);
  }
}

std::vector<std::shared_ptr<common::MenuEntryBase>> TerminalTabPage::menuOf(const QString& peerId) {
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  entries.push_back(std::make_shared<common::MenuEntryButton>(
      common::translate(m_ctx, QStringLiteral("New tab")), [this, peerId] {
        addNewTerminal(peerId);
        m_notifications->closeAll();
      }));
  entries.push_back(std::make_shared<common::MenuEntryDivider>());
  auto* registered = m_ctx.container().find<TerminalSession>(QStringLiteral("terminal_") + peerId);
  // Held weakly, so an open menu does not keep a session alive after its tabs have closed. A peer
  // with no registered session gives an empty pointer, and lock() then returns null.
  std::weak_ptr<FFI> session = registered ? registered->ffi : std::weak_ptr<FFI>();
  WindowContext& ctx = m_ctx;
  entries.push_back(std::make_shared<common::MenuEntrySwitch>(
      common::translate(m_ctx, QStringLiteral("Keep terminal sessions on disconnect")),
      [&ctx, session]() -> QCoro::Task<bool> {
        auto ffi = session.lock();
        // A session that has gone shows the switch as off.
        co_return ffi&& ctx.bind().sessionGetToggleOptionSync(ffi->sessionId, kPersistent) == true;
      },
      [&ctx, session](bool) -> QCoro::Task<> {
        // The wanted value is not used: the call flips the stored option, and without a session it
        // does nothing.
        auto ffi = session.lock();
        if (!ffi) co_return;
        const QUuid id = ffi->sessionId;
        const QString name = kPersistent;
        QCoro::Task<void> toggling = ctx.bind().sessionToggleOption(id, name);
        co_await std::move(toggling);
      }));
  return entries;
}

bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses matter here; all other events of the application pass through untouched.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // The application filter also sees events of other windows and of objects that are not widgets,
  // such as the native window object that gets a key press first. Those pass, so a shortcut acts
  // when the key reaches a widget of this window.
  if (widget == nullptr || widget->window() != window() || !isVisible())
    return QWidget::eventFilter(watched, event);
  return handleKey(static_cast<QKeyEvent*>(event));
}

// Returning true swallows the key; false lets it go on to the focused widget, so a shortcut that
// does not apply still reaches the terminal.
bool TerminalTabPage::handleKey(QKeyEvent* event) {
  const Qt::KeyboardModifiers m = event->modifiers();
  const bool command = commandHeld(m);
  const bool shift = m & Qt::ShiftModifier;
  const int key = event->key();
  if (command && !shift && key == Qt::Key_T) {
    addNewTerminalForCurrentPeer();
    return true;
  }
  if (command && !shift && key == Qt::Key_W) {
    // The last tab is not closed by this shortcut; the key goes on to the terminal instead.
    if (m_controller->length() <= 1) return false;
    const int selected = m_controller->selected();
    if (selected >= 0 && selected < m_controller->length()) {
      const QString tabKey = m_controller->tabs()[size_t(selected)]->key;
      m_scope.start([this, tabKey] { return closeTab(tabKey); }, kLog, "close tab");
    }
    return true;
  }
  // Swallowed even at either end of the tab bar, where the selection stays put, so the terminal
  // does not receive the arrow there.
  if ((m & Qt::AltModifier) && !command && (key == Qt::Key_Left || key == Qt::Key_Right)) {
    const int selected = m_controller->selected();
    if (key == Qt::Key_Left && selected > 0) m_controller->jumpTo(selected - 1);
    if (key == Qt::Key_Right && selected + 1 < m_controller->length()) m_controller->jumpTo(selected + 1);
    return true;
  }
  if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // Digit 3 gives index 2. With only two tabs that is out of range, and the key goes on to the
    // terminal.
    const int index = key - Qt::Key_1;
    if (index >= m_controller->length()) return false;
    m_controller->jumpTo(index);
    return true;
  }
  return false;
}

// Registers the calls that other windows can make on this one. The handlers capture this page, and
// each logs its call before it acts.
void TerminalTabPage::installMethods() {
  utils::VelmoranMultiWindowManager& windows = m_ctx.winManager();
  const auto logged = [](const QString& method, const QVariant& arg, int caller) {
    qCInfo(lcTerminal).noquote() << QStringLiteral("[Remote Terminal] call %1 with args %2 from window %3")
                                        .arg(method, arg.toString())
                                        .arg(caller);
  };
  windows.setMethod(QStringLiteral("new_terminal"),
                    [this, logged](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
                      logged(QStringLiteral("new_terminal"), arg, caller);
                      const QJsonObject o = QJsonDocument::fromJson(arg.toString().toUtf8()).object();
                      if (runner::WindowPort* host = m_ctx.host()) {
                        (void)host->show(host->windowId());
                        (void)host->focus(host->windowId());
                      }
                      const QString peer = o.value(QStringLiteral("id")).toString();
                      const QJsonValue id = o.value(QStringLiteral("terminalId"));
                      // A terminalId that is not a number counts as not given, so the counter
                      // picks one. A call without a peer id still brings the window to the front.
                      if (!peer.isEmpty())
                        addNewTerminal(peer, id.isDouble() ? std::optional(id.toInt()) : std::nullopt);
                      co_return QVariant();
                    });
  windows.setMethod(QStringLiteral("restore_terminal_sessions"),
                    [this, logged](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
                      logged(QStringLiteral("restore_terminal_sessions"), arg, caller);
                      const QString json = arg.toString();
                      // Started and not awaited, so the caller gets its reply at once instead of
                      // waiting through the pauses between tabs.
                      m_scope.start([this, json] { return restoreSessions(json); }, kLog, "restore");
                      co_return QVariant();
                    });
  windows.setMethod(QStringLiteral("onDestroy"),
                    [this, logged](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
                      logged(QStringLiteral("onDestroy"), arg, caller);
                      // Awaited, unlike the restore, so the reply goes out after closeAllTabs has
                      // returned.
                      QCoro::Task<void> closing = m_scope.run([this] { return closeAllTabs(); });
                      co_await std::move(closing);
                      co_return QVariant();
                    });
  windows.setMethod(QStringLiteral("rebuild"),
                    [this, logged](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
                      logged(QStringLiteral("rebuild"), arg, caller);
                      common::reloadCurrentWindow(m_ctx);
                      co_return QVariant();
                    });
  // Answers true and brings the window forward only when the selected tab belongs to the given
  // peer. A tab of that peer in the background still gives false.
  windows.setMethod(QStringLiteral("active_session"),
                    [this, logged](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
                      logged(QStringLiteral("active_session"), arg, caller);
                      const int selected = m_controller->selected();
                      if (m_controller->length() == 0 || selected < 0 || selected >= m_controller->length())
                        co_return false;
                      const auto parsed = parseTabKey(m_controller->tabs()[size_t(selected)]->key);
                      if (!parsed || parsed->peerId != arg.toString()) co_return false;
                      if (runner::WindowPort* host = m_ctx.host()) {
                        (void)host->show(host->windowId());
                        (void)host->focus(host->windowId());
                      }
                      co_return true;
                    });
}

// ---- clipboard consent

QString TerminalTabPage::clipboardOption() const {
  try {
    return m_ctx.bind().mainGetLocalOption(kClipboardOption);
  } catch (const std::exception&) {
    // A failed read looks the same as an option with no value.
    return {};
  }
}

// The user can change the permission when settings are not disabled and the option is not fixed.
// If the first check fails with an exception, settings count as not disabled.
bool TerminalTabPage::canConfigureClipboardPermission() const {
  bool disabled = false;
  try {
    disabled = m_ctx.bind().isDisableSettings();
  } catch (const std::exception&) {
  }
  return !disabled && !common::isOptionFixed(m_ctx, kClipboardOption);
}

bool TerminalTabPage::canHandleClipboardWriteRequest() const {
  return canHandleTerminalClipboardWriteRequest(canConfigureClipboardPermission(), clipboardOption());
}

// Passed as a check to the coordinator and to the write itself, so it reads the state at that
// moment, not at the time of the request. The session must be open, its tab present and its
// terminal model registered. A clipboard permission the peer has not reported counts as granted.
bool TerminalTabPage::canWriteClipboard(const TerminalClipboardSource& source) const {
  if (!canHandleClipboardWriteRequest()) return false;
  auto ffi = TerminalConnectionManager::of(m_ctx).getExistingConnection(source.peerId);
  if (!ffi || ffi->closed) return false;
  if (!ffi->ffiModel->permissions().value(QStringLiteral("clipboard"), true)) return false;
  if (m_controller->indexOf(source.tabKey) < 0) return false;
  return ffi->terminalModels().count(source.terminalId) > 0;
}

void TerminalTabPage::handleClipboardWriteBlocked(const TerminalClipboardSource& source,
                                                  const QString& text) {
  const auto request = m_coordinator.recordBlocked([this](const auto& s) { return canWriteClipboard(s); },
                                                   clipboardOption(), source, text);
  // No request means there is no new notice to show.
  if (request) showClipboardNotice(*request);
}

void TerminalTabPage::handleClipboardWriteSucceeded(const TerminalClipboardSource& source) {
  // A write that worked makes a waiting notice from the same terminal pointless. A notice from
  // another terminal stays.
  if (m_coordinator.currentForSource(source)) closeClipboardNotice();
}

// Builds one notice in two forms. When permission is asked for, the buttons are Decline and
// Enable; otherwise they are Dismiss and Copy to clipboard. The buttons do no work of their own
// but call negativeAction and positiveAction, which read the request from the coordinator.
void TerminalTabPage::showClipboardNotice(const TerminalClipboardNoticeRequest& request) {
  const bool asks = request.asksPermission;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("terminalClipboardNotice"));
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(common::glyph(QStringLiteral("content_copy")));
  icon->setFont(common::iconFont(18));
  row->addWidget(icon);
  auto* text = new QLabel(common::translate(m_ctx, QStringLiteral("terminal-clipboard-write-tip")));
  // Without this the label would guess the format, and a translation that looks like markup would
  // be drawn as rich text.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  auto* negative =
      new QPushButton(common::translate(m_ctx, asks ? QStringLiteral("Decline") : QStringLiteral("Dismiss")));
  negative->setObjectName(QStringLiteral("noticeNegative"));
  negative->setFlat(true);
  auto* positive = new QPushButton(
      common::translate(m_ctx, asks ? QStringLiteral("Enable") : QStringLiteral("Copy to clipboard")));
  positive->setObjectName(QStringLiteral("noticePositive"));
  positive->setFlat(true);
  row->addWidget(negative);
  row->addWidget(positive);
  // Both buttons are off while an action is running or no request is current, so one request
  // cannot be answered twice.
  const auto sync = [this, negative, positive] {
    const bool enabled = m_coordinator.visible && !m_coordinator.busy && m_coordinator.current.has_value();
    negative->setEnabled(enabled);
    positive->setEnabled(enabled);
  };
  // The notice's own widget is the context object, so the connection ends with it and the lambda
  // does not touch deleted buttons.
  connect(&m_coordinator, &TerminalClipboardNoticeCoordinator::changed, content, sync);
  sync();
  connect(negative, &QPushButton::clicked, this, [this] { negativeAction(); });
  connect(positive, &QPushButton::clicked, this, [this] { positiveAction(); });
  m_noticeHandle = m_notifications->show(content, [this] {
    // The notice closed, however it closed.
    m_noticeHandle = nullptr;
    m_coordinator.clear();
  });
}

// Claims the request before the coroutine starts, so a second click gets nothing and returns.
// After the write the claim is released, also on failure. The notice then closes only if the write
// succeeded; otherwise it stays for another try.
void TerminalTabPage::positiveAction() {
  const auto request = m_coordinator.claimCurrentAction();
  if (!request) return;
  m_scope.start(
      [this, request = *request]() -> QCoro::Task<void> {
        bool ok = false;
        try {
          WindowContext& ctx = m_ctx;
          const bool asks = request.asksPermission;
          // The request is a copy, so its text stays the same while the write is awaited. The last
          // argument stores the permission, and does so only when the notice asked for it.
          QCoro::Task<bool> writing = completeTerminalClipboardWrite(
              [this, source = request.source] { return canWriteClipboard(source); }, request.text,
              [&ctx, asks]() -> QCoro::Task<void> {
                if (!asks) co_return;
                const QString key = kClipboardOption, value = QStringLiteral("Y");
                QCoro::Task<void> saving = ctx.bind().mainSetLocalOption(key, value);
                co_await std::move(saving);
              });
          ok = co_await std::move(writing);
        } catch (const std::exception& e) {
          tabLog(QStringLiteral("Failed to complete terminal clipboard write: ") +
                 QString::fromUtf8(e.what()));
        }
        m_coordinator.releaseAction();
        if (ok) closeClipboardNotice();
      },
      kLog, "clipboard write");
}

void TerminalTabPage::negativeAction() {
  const auto request = m_coordinator.claimCurrentAction();
  if (!request) return;
  // A plain Dismiss has no permission to store, so it releases the claim and closes at once.
  if (!request->asksPermission) {
    m_coordinator.releaseAction();
    closeClipboardNotice();
    return;
  }
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        try {
          const QString key = kClipboardOption, value = QStringLiteral("N");
          QCoro::Task<void> saving = m_ctx.bind().mainSetLocalOption(key, value);
          co_await std::move(saving);
        } catch (const std::exception& e) {
          tabLog(QStringLiteral("Failed to save terminal clipboard permission: ") +
                 QString::fromUtf8(e.what()));
          // The choice was not stored, so the notice stays open and its buttons can be used again.
          m_coordinator.releaseAction();
          co_return;
        }
        m_coordinator.releaseAction();
        closeClipboardNotice();
      },
      kLog, "clipboard decline");
}

// Closing goes through the overlay's handle, and the callback given to show() then clears the
// handle and the coordinator. If there is no handle, that callback will not run, so the
// coordinator is cleared here.
void TerminalTabPage::closeClipboardNotice() {
  if (!m_coordinator.beginClose()) return;
  if (!m_noticeHandle) {
    tabLog(QStringLiteral("Clipboard notice controller is missing"));
    m_coordinator.clear();
    return;
  }
  m_noticeHandle();
}

void TerminalTabPage::closeClipboardNoticeForTab(const QString& tabKey) {
  // Only the notice that came from the removed tab goes; one raised by another tab stays open.
  if (m_coordinator.current && m_coordinator.current->source.tabKey == tabKey) closeClipboardNotice();
}

}  // namespace app::desktop
