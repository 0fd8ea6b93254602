/*
 * Builds a window's tab frame and keeps per-peer state in the window's container in step with the
 * tabs. The controller's changed signal drives this: new keys get a connection type before the
 * frame builds their headers, and keys that went lose it afterwards. Headers look up their state
 * by tab key and redraw when it changes; a right click on one leads back to the page, which builds
 * the menu from the session's current state. Closing a tab by its button or menu first asks for a
 * note, as a coroutine on the window's call scope. Such work holds the controller weakly, since
 * the window can close while a dialog is open.
 */
#include "features/remote_desktop/view/remote_tab_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QPropertyNotifier>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/consts.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/close_dialogs.h"
#include "features/remote_desktop/view/relative_mouse_hint.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/cached_peer_data.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"

namespace app::desktop {

using widgets::SessionTabPage;

namespace {

const QMargins kEntryPadding(8, 0, 5, 0);

// With dismiss false the action has to call cancel itself; the entries made with true either set
// dismissCallback or call cancel as well.
std::shared_ptr<common::MenuEntryButton> entry(const QString& text, std::function<void()> proc,
                                               bool dismiss) {
  auto e = std::make_shared<common::MenuEntryButton>(text, std::move(proc), dismiss);
  e->padding = kEntryPadding;
  return e;
}

// The badge of a connection: a closed lock when encrypted, an open one when
// not; green direct, blue through the relay, orange and red unencrypted.
QPixmap connectionBadge(const QString& secure, const QString& direct, double dpr) {
  // Only the exact text "secure" counts as encrypted and only "_relay" as relayed. So "secure"
  // with "_relay" gives a blue closed lock, and an empty secure text with an empty direct text an
  // orange open one.
  const bool encrypted = secure == QLatin1String("secure");
  const bool relayed = direct == QLatin1String("_relay");
  QColor color;
  if (encrypted)
    color = relayed ? QColor(0x2C, 0x8C, 0xFF) : QColor(0x3F, 0xAE, 0x5B);
  else
    color = relayed ? QColor(0xE0, 0x4F, 0x5F) : QColor(0xF0, 0x8A, 0x24);
  return common::iconPixmap(encrypted ? QStringLiteral("lock") : QStringLiteral("lock_open"), color, 18, dpr);
}

// Closes a session's tab of this window.
class TabCloser : public common::ConnectionCloser {
 public:
  // Held weakly, so the closer registered in the window's container does not keep the controller
  // and its tabs alive.
  explicit TabCloser(std::weak_ptr<DesktopTabController> controller) : m_controller(std::move(controller)) {}
  void closeConnection(const std::optional<QString>& peerId) override {
    if (auto c = m_controller.lock()) c->closeBy(peerId);
  }

 private:
  std::weak_ptr<DesktopTabController> m_controller;
};

// Closes the tab unless the note at the end of its connection cancels that.
QCoro::Task<void> closeTabAfterNote(std::weak_ptr<DesktopTabController> weak, QString key) {
  auto controller = weak.lock();
  if (!controller) co_return;
  auto ask = widgets::desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
  // The strong reference is dropped before the wait, so an open note dialog does not keep the
  // controller alive after its window has gone.
  controller.reset();
  const bool cancelled = co_await std::move(ask);
  // The controller is locked afresh after the wait. If it has gone, or the note was cancelled,
  // nothing is closed.
  if (auto again = weak.lock(); again && !cancelled) again->closeBy(key);
}

// A tab's header: icon, connection badge, label and unread chat count. It
// follows the peer's connection type and fingerprint.
class TabHeader : public QWidget {
 public:
  // The connection type for the key must already be in the container: without it the header
  // subscribes to no type changes. registerNewTabs() sees to that before headers are built.
  TabHeader(ConnectionTabPage& page, WindowContext& ctx, QString key, QWidget* icon, QWidget* label)
      : m_page(&page), m_ctx(ctx), m_key(std::move(key)) {
    setObjectName(QStringLiteral("remoteTabHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (icon) {
      row->addWidget(icon);
      row->addSpacing(5);
    }
    m_badge = new QLabel;
    m_badge->setObjectName(QStringLiteral("connectionBadge"));
    // The width is the 18 pixel icon plus the 5 pixel right margin set below, 23 in all, which
    // leaves the icon its full square.
    m_badge->setFixedSize(18 + 5, 18);
    m_badge->setContentsMargins(0, 0, 5, 0);
    row->addWidget(m_badge);
    row->addWidget(label);
    // Looked up once, here: a count state created later does not appear in this header.
    if (auto* unread = models::UnreadChatCountState::find(ctx.container(), m_key)) {
      QLabel* count = common::unreadMessageCountBuilder(unread);
      count->setObjectName(QStringLiteral("unreadChatCount"));
      row->addSpacing(4);
      row->addWidget(count);
    }
    if (models::ConnectionType* type = models::ConnectionTypeState::find(ctx.container(), m_key)) {
      auto refresh = [this] { this->refresh(); };
      m_notifiers.push_back(type->secure.addNotifier(refresh));
      m_notifiers.push_back(type->direct.addNotifier(refresh));
      // The stream type changes only the tooltip; the picture depends on the secure and direct
      // texts.
      m_notifiers.push_back(type->streamType.addNotifier(refresh));
    }
    if (auto* fingerprint = models::FingerprintState::find(ctx.container(), m_key))
      m_notifiers.push_back(fingerprint->addNotifier([this] { refresh(); }));
    // The notifiers report only changes, so the present state has to be drawn once by hand.
    refresh();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // An event without a device counts as a mouse. Touch and pen presses fall through to the tab,
    // whatever button they report.
    const bool mouse = event->pointingDevice() == nullptr ||
                       event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
    // buttons() holds every pressed button, so a right click with the left button still down does
    // not open the menu.
    if (mouse && event->buttons() == Qt::RightButton && m_page) {
      event->accept();
      m_page->showTabMenu(m_key, event->globalPosition().toPoint());
      return;
    }
    // The tab itself selects on a left click.
    event->ignore();
  }

 private:
  void refresh() {
    // Looked up on each run instead of being kept as a pointer, because forgetGoneTabs() can
    // remove the state while the header still exists.
    models::ConnectionType* type = models::ConnectionTypeState::find(m_ctx.container(), m_key);
    const bool valid = type && type->isValid();
    // The badge stays hidden until the connection type is valid, and hides again if it stops being
    // so.
    m_badge->setVisible(valid);
    if (!valid) return;
    const QString secure = type->secure, direct = type->direct;
    // Records the badge's name as a property: "secure" and "_relay" give
    // "assets/secure_relay.svg". The picture itself is drawn from the icon on the next line.
    m_badge->setProperty("asset", QStringLiteral("assets/") + secure + direct + QStringLiteral(".svg"));
    m_badge->setPixmap(connectionBadge(secure, direct, devicePixelRatioF()));
    auto* fingerprint = models::FingerprintState::find(m_ctx.container(), m_key);
    m_badge->setToolTip(connectionBadgeTooltip(m_ctx, *type, fingerprint ? fingerprint->value() : QString()));
  }

  QPointer<ConnectionTabPage> m_page;
  WindowContext& m_ctx;
  QString m_key;
  QLabel* m_badge;
  // Each notifier unsubscribes when it is destroyed. Keeping them here ends the callbacks, which
  // capture this, together with the header.
  std::vector<QPropertyNotifier> m_notifiers;
};

}  // namespace

// ---- the page ---------------------------------------------------------------------

ConnectionTabPage::ConnectionTabPage(WindowContext& ctx, QJsonObject params, QWidget* parent, WindowType type)
    : QWidget(parent),
      m_ctx(ctx),
      m_params(std::move(params)),
      m_type(type),
      m_controller(std::make_shared<DesktopTabController>(
          type == WindowType::ViewCamera ? DesktopTabType::viewCamera : DesktopTabType::remoteScreen)) {
  setObjectName(QStringLiteral("connectionTabPage"));
  ctx.container().put(m_controller);
  models::RemoteCountState::init(ctx.container());
  // Lets shared dialog code close a tab of this window through the container; the destructor takes
  // it out again.
  ctx.container().put<common::ConnectionCloser>(std::make_shared<TabCloser>(m_controller));

  // A tab's connection type is there before its header is made, and goes after it.
  connect(m_controller.get(), &DesktopTabController::changed, this, [this] { registerNewTabs(); });
  DesktopTabOptions options;
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  options.tabAction = addButton(ctx);
  options.tail = new RelativeMouseModeHint(ctx, *m_controller);
  options.selectedBorderColor = QColor(0xFF0071FFu);
  // Captures the context by reference, so the context must outlive the tab frame.
  options.labelGetter = [&ctx](QString peerId) { return common::tabLabelOf(ctx, peerId); };
  options.tabBuilder = [this](const QString& key, QWidget* icon, QWidget* label) -> QWidget* {
    return new TabHeader(*this, m_ctx, key, icon, label);
  };
  // The window's border follows its state: none in full screen.
  auto* border = new QFrame;
  border->setObjectName(QStringLiteral("remoteWindowBorder"));
  auto* inner = new QVBoxLayout(border);
  inner->addWidget(new DesktopTab(ctx, *m_controller, std::move(options)));
  // One width sets both the layout's margins and the painted border, so the content starts where
  // the border ends. A width of 3 gives 3 pixel margins and a 3 pixel line; 0 gives neither.
  auto applyBorder = [this, border, inner] {
    const int width = static_cast<int>(m_ctx.stateGlobal().windowBorderWidth.value());
    inner->setContentsMargins(width, width, width, width);
    border->setStyleSheet(QStringLiteral("QFrame#remoteWindowBorder{background:%1;border:%2px solid %3;}")
                              .arg(m_ctx.theme().tokens().background.name(), QString::number(width),
                                   m_ctx.theme().color().border.name()));
  };
  applyBorder();
  // The notifier can only be moved, not copied, so a shared pointer holds it for the lambda below.
  auto notifier =
      std::make_shared<QPropertyNotifier>(ctx.stateGlobal().windowBorderWidth.addNotifier(applyBorder));
  // The empty slot exists for its capture: the connection owns the notifier, so the subscription
  // ends when the border is destroyed and applyBorder can no longer reach it.
  connect(border, &QObject::destroyed, [notifier] {});
  connect(&ctx.theme(), &common::MyTheme::changed, border, applyBorder);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(border);

  // Has to stay after the DesktopTab is made. Slots of one signal run in the order they were
  // connected, so registerNewTabs() runs first and a state is removed only after the frame's own
  // slots have run.
  connect(m_controller.get(), &DesktopTabController::changed, this, [this] { forgetGoneTabs(); });
  // Run once by hand, as no change has been signalled yet; forgetGoneTabs() also sets the window's
  // tab count to its starting value.
  registerNewTabs();
  forgetGoneTabs();
}

ConnectionTabPage::~ConnectionTabPage() {
  // The menu is opened on the top-level window rather than on this page, so it has to be closed
  // here before the page goes.
  if (m_menu) m_menu->close();
  // The tabs' pages go with the controller; the window's services stop at the page.
  m_ctx.container().remove<common::ConnectionCloser>();
}

int ConnectionTabPage::windowId() const {
  // A "windowId" that is missing, or is not a whole JSON number, gives -1; the text "3" does too.
  return m_params.value(QStringLiteral("windowId")).toInt(-1);
}

QSet<QString> ConnectionTabPage::tabKeys() const {
  QSet<QString> keys;
  for (const auto& tab : m_controller->tabs()) keys.insert(tab->key);
  return keys;
}

void ConnectionTabPage::registerNewTabs() {
  const QSet<QString> keys = tabKeys();
  // Only keys not seen before get a state: with A known and tabs A and B open, only B is
  // initialised, and A keeps its current values.
  for (const QString& key : keys - m_keys) models::ConnectionTypeState::init(m_ctx.container(), key);
  // Adds keys but drops none, so forgetGoneTabs() can still find those whose tabs have gone.
  m_keys += keys;
  // A tab's close button asks for the note at the end of its connection first.
  std::weak_ptr<DesktopTabController> weak = m_controller;
  for (const auto& tab : m_controller->tabs()) {
    // Respects a close action the tab brought along, and skips tabs given one on an earlier run.
    if (tab->onTabCloseButton) continue;
    // The controller owns the tab and the tab owns this action, so a strong reference to the
    // controller would form a cycle.
    tab->onTabCloseButton = [&ctx = m_ctx, weak, key = tab->key] {
      // closeTabAfterNote() takes both values by copy, so it does not depend on this closure,
      // which goes with the tab.
      ctx.scope().start([&] { return closeTabAfterNote(weak, key); }, "Remote Page", "closing the tab");
    };
  }
}

void ConnectionTabPage::forgetGoneTabs() {
  const QSet<QString> keys = tabKeys();
  // The reverse difference: with A and B known and only B still open, A's connection type is
  // removed.
  for (const QString& key : m_keys - keys) models::ConnectionTypeState::remove(m_ctx.container(), key);
  m_keys = keys;
  if (auto* count = models::RemoteCountState::find(m_ctx.container()))
    count->setValue(m_controller->length());
}

QCoro::Task<bool> ConnectionTabPage::handleWindowCloseButton() {
  // Held locally so that the controller outlives the waits below even if the page is destroyed
  // meanwhile. No member is read after the first wait for the same reason.
  std::shared_ptr<DesktopTabController> controller = m_controller;
  WindowContext& ctx = m_ctx;
  const int n = controller->length();
  // A single tab gets the note dialog instead of the general confirmation; cancelling it keeps the
  // window and its tab.
  if (n == 1) {
    auto ask =
        widgets::desktopTryShowTabAuditDialogCloseCancelled(controller->tabs().front()->key, *controller);
    if (co_await std::move(ask)) co_return false;
  }
  // Also covers a window without tabs, which closes with no question at all.
  if (n <= 1) {
    controller->clear();
    co_return true;
  }
  const QString key = QStringLiteral("enable-confirm-closing-tabs");
  bool close = true;
  // With the option off, several tabs are closed at once without a question.
  if (common::option2bool(key, ctx.bind().mainGetLocalOption(key))) {
    auto ask = closeConfirmDialog(ctx);
    close = co_await std::move(ask);
  }
  if (close) controller->clear();
  co_return close;
}

// Returns no entries for an unknown key, a page that is not a session tab or one without a
// session. Values such as labels and permissions are read now, so a menu that is already open does
// not follow later changes.
MenuEntries ConnectionTabPage::tabMenuEntries(const QString& key, std::function<void()> cancel) {
  MenuEntries out;
  const int index = m_controller->indexOf(key);
  if (index < 0) return out;
  SessionTabPage* page = SessionTabPage::of(m_controller->tabs()[index]->page);
  models::FFI* ffi = page ? page->session() : nullptr;
  if (!ffi || !ffi->ffiModel) return out;
  WindowContext& ctx = m_ctx;
  models::FfiModel& model = *ffi->ffiModel;
  const models::PeerInfo& pi = *model.peerInfo;
  const QUuid sid = ffi->sessionId;
  // A permission the peer has not mentioned counts as granted.
  const auto granted = [&model](const char* permission) {
    return model.permissions().value(QString::fromLatin1(permission), true);
  };

  if (QPointer<models::ToolbarState> toolbar = page->toolbarState()) {
    out.push_back(entry(
        toolbar->hide ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"),
        [toolbar, sid, cancel] {
          // Tested again on the click, since the toolbar can go while the menu is open.
          if (toolbar) toolbar->switchHide(sid);
          cancel();
        },
        false));
  }
  // The only tab of a window has nothing to be split from, so the entry is left out.
  if (m_controller->length() > 1) {
    // The window number goes in first, then the other three in a single call, so a percent sign in
    // the key is not taken for a placeholder. Window 2 and key "123" give "2,123,", the session id
    // without braces, and ",RemoteDesktop".
    const QString request = QStringLiteral("%1,%2,%3,%4")
                                .arg(windowId())
                                .arg(key, sid.toString(QUuid::WithoutBraces),
                                     m_type == WindowType::ViewCamera ? QStringLiteral("ViewCamera")
                                                                      : QStringLiteral("RemoteDesktop"));
    out.push_back(entry(
        QStringLiteral("Move tab to new window"),
        [&ctx, request, cancel] {
          ctx.scope().start(
              [&] {
                // The request and cancel are parameters so that the coroutine owns copies of them;
                // the entry's closure may go while the call runs.
                return [](WindowContext& ctx, QString request,
                          std::function<void()> cancel) -> QCoro::Task<void> {
                  auto moved = ctx.winManager().call(WindowType::Main,
                                                     QStringLiteral("move_tab_to_new_window"), request);
                  co_await models::cancellable(std::move(moved));
                  // Reached only when the call to the main window has returned without throwing,
                  // so a failed move leaves the menu open.
                  cancel();
                }(ctx, request, cancel);
              },
              "Remote Page", "moving the tab to a new window");
        },
        false));
  }
  const QString platform = pi.platform;
  // A camera session only watches: it offers nothing that acts on the computer.
  const bool controls = m_type != WindowType::ViewCamera;
  // Needs a session that may control the peer, the restart permission and one of these three
  // platform names, compared exactly.
  if (controls && granted("restart") &&
      (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
       platform == QLatin1String("Mac OS"))) {
    QPointer<common::OverlayDialogManager> dialogs = page->sessionDialogs();
    // Session and dialogs are held weakly, because either can go between opening the menu and the
    // click.
    QPointer<models::FFI> session(ffi);
    auto restart = entry(
        QStringLiteral("Restart remote device"),
        [&ctx, session, dialogs, key, sid] {
          if (!session || !dialogs) return;
          ctx.scope().start(
              [&] {
                return widgets::showRestartRemoteDevice(ctx, *session->ffiModel->peerInfo, key, sid,
                                                        *dialogs);
              },
              "Remote Page", "asking to restart the remote device");
        },
        true);
    // The action does not call cancel itself; the menu is closed through this callback instead.
    restart->dismissCallback = cancel;
    out.push_back(restart);
  }
  // The two key entries need keyboard permission and a session that is not view-only. Ctrl + Alt +
  // Del also needs a Linux peer or one that reports it as enabled.
  if (controls && model.keyboard() && !model.viewOnly()) {
    out.push_back(RemoteMenuEntry::insertLock(ctx, sid, cancel));
    if (platform == QLatin1String("Linux") || pi.sasEnabled)
      out.push_back(RemoteMenuEntry::insertCtrlAltDel(ctx, sid, cancel));
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());
  auto copy = entry(
      QStringLiteral("Copy Fingerprint"),
      [&ctx, key] {
        // Looked up at the click, so the current value is copied, without the line break the
        // tooltip adds. If no fingerprint is known, the clipboard receives an empty text.
        auto* fingerprint = models::FingerprintState::find(ctx.container(), key);
        QApplication::clipboard()->setText(fingerprint ? fingerprint->value() : QString());
        common::showToast(ctx, common::translate(ctx, QStringLiteral("Copied")));
      },
      true);
  copy->dismissCallback = cancel;
  out.push_back(copy);
  std::weak_ptr<DesktopTabController> controller = m_controller;
  out.push_back(entry(
      QStringLiteral("Close"),
      [&ctx, controller, key, cancel] {
        // The menu goes first: open, it would hold the pointer away from the note dialog.
        cancel();
        ctx.scope().start([&] { return closeTabAfterNote(controller, key); }, "Remote Page",
                          "closing the tab");
      },
      false));
  return out;
}

common::PopupMenu* ConnectionTabPage::showTabMenu(const QString& key, QPoint globalPos) {
  const int index = m_controller->indexOf(key);
  if (index < 0) return nullptr;
  SessionTabPage* page = SessionTabPage::of(m_controller->tabs()[index]->page);
  models::FFI* ffi = page ? page->session() : nullptr;
  // Not before the session knows its peer: the entries depend on it.
  if (!ffi || !ffi->ffiModel || !ffi->ffiModel->peerInfo->isSet) return nullptr;
  // The page keeps at most one menu open, so an earlier one closes before the next is made.
  if (m_menu) m_menu->close();
  QWidget* top = window();
  auto build = [this, key](std::function<void()> cancel) { return tabMenuEntries(key, std::move(cancel)); };
  if (inlineMenus) {
    // The entries need cancel before the menu that it closes exists. They share this pointer,
    // which is empty until it is filled in below; cancel does nothing while it is empty or after
    // the menu has been deleted.
    auto menuRef = std::make_shared<QPointer<common::PopupMenu>>();
    auto cancel = [menuRef] {
      // The menu is hidden at once but deleted later, because cancel is called from one of its own
      // entries, whose code is still running.
      if (!*menuRef) return;
      (*menuRef)->hide();
      (*menuRef)->deleteLater();
    };
    auto* menu = new common::PopupMenu(m_ctx, build(cancel), common::kTabMenu, top);
    // Gives the menu its final size, which the placement below depends on.
    menu->adjustSize();
    const QPoint at = top->mapFromGlobal(globalPos);
    // The rectangle from a point to itself is one pixel in size, so the menu is placed against the
    // click, within the bounds of the top-level window.
    menu->move(common::placeMenu(QRect(at, at), menu->size(), top->rect()));
    menu->show();
    menu->raise();
    *menuRef = menu;
    m_menu = menu;
    return menu;
  }
  m_menu = showRightMenu(m_ctx, top, build, globalPos, common::kTabMenu);
  return m_menu;
}

// ---- ready-made entries -------------------------------------------------------------

std::shared_ptr<common::MenuEntryButton> RemoteMenuEntry::insertLock(WindowContext& ctx, QUuid sessionId,
                                                                     std::function<void()> cancel) {
  return entry(
      QStringLiteral("Insert Lock"),
      [&ctx, sessionId, cancel] {
        // The call is started on the window's scope and not awaited: the menu closes without
        // waiting for the result, and the action does not see a failure.
        ctx.scope().start([&] { return ctx.bind().sessionLockScreen(sessionId); }, "Remote Page",
                          "session_lock_screen");
        cancel();
      },
      true);
}

std::shared_ptr<common::MenuEntryButton> RemoteMenuEntry::insertCtrlAltDel(WindowContext& ctx,
                                                                           QUuid sessionId,
                                                                           std::function<void()> cancel) {
  return entry(
      QStringLiteral("Insert Ctrl + Alt + Del"),
      [&ctx, sessionId, cancel] {
        // Started and left to run like the lock call, so the menu closes at once.
        ctx.scope().start([&] { return ctx.bind().sessionCtrlAltDel(sessionId); }, "Remote Page",
                          "session_ctrl_alt_del");
        cancel();
      },
      true);
}

// ---- the badge's tooltip -----------------------------------------------------------

QString fingerprintText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  // Exactly 40 characters stay on one line; 41 are split into 39 and 2.
  if (fingerprint.size() <= 40) return fingerprint;
  // A text of 64 characters becomes lines of 39 and 25.
  return fingerprint.left(39) + QLatin1Char('\n') + fingerprint.mid(39);
}

QString connectionBadgeTooltip(WindowContext& ctx, const models::ConnectionType& type,
                               const QString& fingerprint) {
  // An empty direct text is passed as true and "_relay" as false, which matches how the badge
  // tells a direct connection from a relayed one.
  const QString connection = common::getConnectionText(ctx, type.secure.value() == QLatin1String("secure"),
                                                       type.direct.value().isEmpty(), type.streamType);
  // The result is the connection text, the translated word with a colon, and then the fingerprint
  // on one or two lines.
  return connection + QLatin1Char('\n') + common::translate(ctx, QStringLiteral("Fingerprint")) +
         QStringLiteral(":\n") + fingerprintText(fingerprint);
}

}  // namespace app::desktop
