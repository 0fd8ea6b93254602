/*
 * Runs a window of remote-desktop or camera tabs, one window type per screen. Tabs come from the
 * start arguments or from another window's call; both ways end in addTab, which checks the JSON,
 * makes the page and hands it to the tab controller. The controller reports selection and removal
 * back, and those handlers keep the window title, the per-peer states and the shared tab count in
 * step. Calls from other windows arrive through the methods set at the end of construction, where
 * a thrown exception becomes an error reply. When the last tab goes, a short timed loop asks the
 * system window to close.
 */
#include "shell/screens/desktop_remote_screen.h"

#include <window_port/window_port.h>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/consts.h"
#include "core/option_helpers.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/overlay_positions.h"
#include "features/remote_desktop/model/remote_window_coords.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/quick_support_monitors.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_input.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/remote_desktop/view/remote_tab_page.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/view_camera_page.h"
#include "kit/tab_controller.h"
#include "kit/widgets/popup_menu.h"
#include "session/cached_peer_data.h"
#include "session/connect.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/window_positions.h"
#include "shell/log.h"

namespace app::desktop {

namespace {

// Thrown out of the argument readers and caught either in the constructor, which logs it, or in
// the method wrapper, which replies with it.
[[noreturn]] void badArgument(const QString& what) {
  throw std::invalid_argument(what.toStdString());
}

std::optional<QString> optionalText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  // A missing key and a JSON null both mean "not given"; a value of another type throws, so a
  // caller's mistake is not taken for an absent option. The readers below keep the same rule.
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) badArgument(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
  return v.toString();
}

std::optional<bool> optionalBool(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isBool()) badArgument(QStringLiteral("%1 is not a boolean").arg(QLatin1String(key)));
  return v.toBool();
}

std::optional<int> optionalInt(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  // toInt() gives 0 for a number that is not whole or does not fit an int, so the comparison
  // catches both: 3.0 gives 3 and passes, 1.5 gives 0 and is refused.
  if (!v.isDouble() || v.toDouble() != double(v.toInt()))
    badArgument(QStringLiteral("%1 is not an integer").arg(QLatin1String(key)));
  return v.toInt();
}

std::optional<QList<int>> optionalInts(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isArray()) badArgument(QStringLiteral("%1 is not a list").arg(QLatin1String(key)));
  QList<int> out;
  for (const QJsonValue& item : v.toArray()) {
    // One bad item refuses the whole list, so a caller never gets a list with entries dropped. An
    // empty array gives an empty list, which differs from no list.
    if (!item.isDouble() || item.toDouble() != double(item.toInt()))
      badArgument(QStringLiteral("%1 holds a non-integer").arg(QLatin1String(key)));
    out << item.toInt();
  }
  return out;
}

std::optional<QUuid> optionalSessionId(const QJsonObject& o) {
  const std::optional<QString> text = optionalText(o, "session_id");
  if (!text) return std::nullopt;
  const QUuid id = QUuid::fromString(text->toLower());
  // fromString reports malformed text only by returning a null UUID, so this test is what turns
  // bad text into an error.
  if (id.isNull()) badArgument(QStringLiteral("session_id is not a UUID: ") + *text);
  return id;
}

bool isTechnician(WindowContext& ctx) {
  return common::appNameOrEmpty(ctx) == kAppNameTechnician;
}

// Puts the exception's text and the method's name into the error that goes back to the calling
// window.
runner::Reply failure(const QString& method, const std::exception& e) {
  return tl::unexpected(runner::ChannelError{QString::fromUtf8(e.what()), method, {}});
}

}  // namespace

DesktopRemoteScreen::DesktopRemoteScreen(WindowContext& ctx, QJsonObject params, QWidget* parent,
                                         WindowType type)
    : QWidget(parent), m_ctx(ctx), m_params(std::move(params)), m_type(type) {
  setObjectName(type == WindowType::ViewCamera ? QStringLiteral("desktopViewCameraScreen")
                                               : QStringLiteral("desktopRemoteScreen"));
  if (type == WindowType::RemoteDesktop) {
    // Only remote-desktop windows read the input source. A failure here is logged and start-up
    // goes on, so the window still opens.
    try {
      ctx.bind().mainInitInputSource();
      ctx.stateGlobal().getInputSource(true);
    } catch (const std::exception& e) {
      qCDebug(lcShell).noquote() << logPrefix() +
                                        "Failed to read the input source: " + QString::fromUtf8(e.what());
    }
  }
  models::DraggablePositions::of(ctx).load();
  m_tabPage = new ConnectionTabPage(ctx, m_params, this, type);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_tabPage);
  DesktopTabController& tabs = controller();
  // Set before the first tab is added below, so that tab's selection and removal already reach
  // this screen.
  tabs.onSelected = [this](QString key) { onSelected(key); };
  tabs.onRemoved = [this](int, QString key) { onRemoveId(key); };

  // Without a text "id" the window starts with no tabs and waits for an opening call. If the first
  // tab fails, the error stops here and the methods are still installed, so later calls get
  // answers.
  if (m_params.value(QStringLiteral("id")).isString()) {
    try {
      addTab(m_params, true);
    } catch (const std::exception& e) {
      qCWarning(lcShell).noquote() << logPrefix() +
                                          "Failed to open the first tab: " + QString::fromUtf8(e.what());
    }
  }
  installMethods();
}

// Cancels the pending closing pass first, since its callback uses this screen.
DesktopRemoteScreen::~DesktopRemoteScreen() {
  m_closingTimer.cancel();
  // The pages go with their tabs, before the tab page and the window's services.
  DesktopTabController& tabs = controller();
  // The handlers are cleared before the pages are deleted, so nothing the controller reports from
  // here on can call into a screen that is being destroyed.
  tabs.onRemoved = nullptr;
  tabs.onSelected = nullptr;
  for (const auto& tab : tabs.tabs()) delete tab->page.data();
}

DesktopTabController& DesktopRemoteScreen::controller() {
  return m_tabPage->controller();
}

int DesktopRemoteScreen::windowId() const {
  // Gives -1 when the arguments hold no usable number.
  return m_params.value(QStringLiteral("windowId")).toInt(-1);
}

RemotePage* DesktopRemoteScreen::page(const QString& key) const {
  // Null when the key has no tab of this page kind, as for a camera tab; callers must test it.
  return remotePageOf(m_tabPage->controller().widget(key));
}

ViewCameraPage* DesktopRemoteScreen::cameraPage(const QString& key) const {
  return viewCameraPageOf(m_tabPage->controller().widget(key));
}

widgets::SessionTabPage* DesktopRemoteScreen::sessionPage(const QString& key) const {
  return widgets::SessionTabPage::of(m_tabPage->controller().widget(key));
}

QString DesktopRemoteScreen::logPrefix() const {
  return m_type == WindowType::ViewCamera ? QStringLiteral("[View Camera Page] ")
                                          : QStringLiteral("[Remote Page] ");
}

namespace {

// Works for both page kinds; a widget that is neither, or a null one, gives no id.
std::optional<QUuid> sessionIdOf(QWidget* page) {
  if (RemotePage* remote = remotePageOf(page)) return remote->sessionId();
  if (ViewCameraPage* camera = viewCameraPageOf(page)) return camera->sessionId();
  return std::nullopt;
}

}  // namespace

// Opens a tab for the peer named in the arguments, or turns to the one already open. Throws
// std::invalid_argument on a missing id or an option of the wrong type, so callers need a catch.
void DesktopRemoteScreen::addTab(const QJsonObject& args, bool select) {
  const QJsonValue idValue = args.value(QStringLiteral("id"));
  if (!idValue.isString()) badArgument(QStringLiteral("id is not a text"));
  const QString id = idValue.toString();
  RemotePageOptions o;
  // These options are read before any shared state or page is made, so a wrong type among them
  // throws with nothing to undo.
  o.sessionId = optionalSessionId(args);
  o.tabWindowId = optionalInt(args, "tab_window_id");
  o.display = optionalInt(args, "display");
  o.displays = optionalInts(args, "displays");
  // Unlike the optional readers, toBool(false) takes a missing or non-boolean value as false
  // instead of throwing.
  o.quickSupport = args.value(QStringLiteral("quickSupport")).toBool(false);
  if (o.quickSupport) {
    // The session's further displays in tabs of their own.
    o.onQuickSupportMonitors = [this](models::FFI& ffi) {
      addQuickSupportMonitorTabs(ffi, controller(), windowId());
      updateRemoteCount();
    };
  }
  o.password = optionalText(args, "password");
  o.switchUuid = optionalText(args, "switch_uuid");
  o.forceRelay = optionalBool(args, "forceRelay");
  o.isSharedPassword = optionalBool(args, "isSharedPassword");
  DesktopTabController& tabs = controller();
  // For an id that is open already, the options read above go unused; at most the selection
  // changes.
  if (tabs.indexOf(id) >= 0) {
    // The open tab keeps its page; a second one would reset the peer's shared states.
    if (select) tabs.jumpTo(tabs.indexOf(id), false);
    return;
  }
  // Paired with the remove in onRemoveId: the peer's state is made before its page and dropped
  // after its tab.
  models::ConnectionTypeState::init(m_ctx.container(), id);
  auto tab = std::make_shared<TabInfo>();
  tab->key = id;
  // In the technician app the label ends before the first "?", so "123?a=b" shows as "123". The
  // tab's key keeps the full id, and lookups must use that.
  tab->label = isTechnician(m_ctx) ? id.section(QLatin1Char('?'), 0, 0) : id;
  tab->selectedIcon = QStringLiteral("desktop_windows");
  tab->unselectedIcon = QStringLiteral("desktop_windows");
  if (m_type == WindowType::ViewCamera) {
    ViewCameraPageOptions camera;
    // The camera page has its own option type, so the shared options are copied over one by one;
    // quick support and the switch id have no place in it, and connToken is read only here.
    camera.sessionId = o.sessionId;
    camera.tabWindowId = o.tabWindowId;
    camera.display = o.display;
    camera.displays = o.displays;
    camera.password = o.password;
    camera.isSharedPassword = o.isSharedPassword;
    camera.forceRelay = o.forceRelay;
    camera.connToken = optionalText(args, "connToken");
    auto* page = new ViewCameraPage(m_ctx, id, std::make_unique<models::ToolbarState>(m_ctx),
                                    std::move(camera), &tabs);
    tab->page = page;
    // The tab's callbacks hold a QPointer because the tab may outlive its page; once the page is
    // deleted they do nothing or return an empty display.
    QPointer<ViewCameraPage> weak(page);
    tab->onRelease = [weak] {
      if (weak) weak->dispose();
    };
    tab->shownDisplay = [weak]() -> ShownDisplay {
      if (!weak) return {};
      ShownDisplay shown;
      shown.current = weak->currentDisplay();
      // The display the page was opened with; display 0 stands in when the arguments named none.
      shown.created = weak->options().display.value_or(0);
      return shown;
    };
    tabs.add(tab, select);
    updateRemoteCount();
    return;
  }
  // The options are moved into the page, so `o` must not be read after this line; the callbacks
  // below ask the page for them instead.
  auto* page = new RemotePage(m_ctx, id, std::make_unique<models::ToolbarState>(m_ctx), std::move(o), &tabs);
  tab->page = page;
  QPointer<RemotePage> weak(page);
  tab->onRelease = [weak] {
    if (!weak) return;
    // Runs before dispose, while the page is still intact.
    weak->releaseUnopenedSession();
    weak->dispose();
  };
  tab->shownDisplay = [weak]() -> ShownDisplay {
    if (!weak) return {};
    ShownDisplay shown;
    // Before the page has started there is no current display to report, so the field keeps its
    // default and only the display of creation is filled in.
    if (weak->started()) shown.current = weak->currentDisplay();
    shown.created = weak->options().display.value_or(0);
    return shown;
  };
  // Added last, when the page and both callbacks are in place, so the controller never sees a
  // half-made tab.
  tabs.add(tab, select);
  updateRemoteCount();
}

void DesktopRemoteScreen::updateRemoteCount() {
  // Writes the controller's length instead of adding or subtracting one, so an extra call does no
  // harm. If the container holds no such state, nothing happens.
  if (auto* count = models::RemoteCountState::find(m_ctx.container())) count->setValue(controller().length());
}

void DesktopRemoteScreen::onSelected(const QString& key) {
  // A page whose session has not been made yet has no id to give the core, so that step is
  // skipped; the title and the chat count below are still updated.
  if (widgets::SessionTabPage* p = sessionPage(key); p && p->session()) {
    const QUuid sid = p->session()->sessionId;
    m_ctx.scope().start([&] { return m_ctx.bind().setCurSessionId(sid); }, "Remote Page",
                        "set_cur_session_id");
  }
  if (runner::WindowPort* port = m_ctx.host())
    (void)port->setTitle(windowId(), common::getWindowNameWithId(m_ctx, key, m_type));
  // Turning to a tab resets the peer's unread chat count.
  models::UnreadChatCountState::trySet(m_ctx.container(), key, 0);
}

void DesktopRemoteScreen::onRemoveId(const QString& key) {
  // The controller has already dropped the tab, so a length of 0 means it was the last one. The
  // count allows 20 close requests 100 ms apart, about two seconds in all.
  if (controller().length() == 0) {
    m_closingPasses = 20;
    closingPass();
  }
  models::ConnectionTypeState::remove(m_ctx.container(), key);
  QMap<QString, bool> modes = m_ctx.stateGlobal().relativeMouseModes.value();
  // `modes` is a copy, written back only if the peer was in it; otherwise the shared value is left
  // alone.
  if (modes.remove(key)) m_ctx.stateGlobal().relativeMouseModes = modes;
  updateRemoteCount();
}

// Asks the window to close and books the next try. The loop ends when the window is hidden, when a
// new tab has come in, when there is no window port, or when the tries are used up; the close
// result itself is not looked at.
void DesktopRemoteScreen::closingPass() {
  runner::WindowPort* port = m_ctx.host();
  const bool hidden = !window() || !window()->isVisible();
  if (!m_closingPasses || *m_closingPasses <= 0 || controller().length() > 0 || hidden || !port) {
    m_closingPasses.reset();
    return;
  }
  --*m_closingPasses;
  (void)port->close(windowId());
  // Kept in a member so that the destructor can cancel it.
  m_closingTimer = m_scope.singleShot(std::chrono::milliseconds(100), [this] { closingPass(); });
}

void DesktopRemoteScreen::newRemoteDesktop(const QJsonObject& args) {
  // Counted before addTab at the end; when the timer fires the new tab is already in, and the
  // length could no longer tell whether it was the first.
  const int before = controller().length();
  const std::optional<QRectF> screen = common::parseParamScreenRect(args);
  const QString peer = args.value(QStringLiteral("id")).toString();
  const QJsonValue display = args.value(QStringLiteral("display"));
  // After the reply: leave full screen, place the window for its first tab, bring it up.
  QTimer::singleShot(0, this, [this, before, screen, peer, display] {
    WindowContext& ctx = m_ctx;
    const int id = windowId();
    const WindowType type = m_type;
    if (ctx.stateGlobal().fullscreen) {
      if (runner::WindowPort* port = ctx.host()) (void)port->setFullscreen(id, false);
      ctx.stateGlobal().setFullscreen(false, false);
    }
    // The stored position is used only for the first tab and only if the arguments gave no screen
    // rectangle, so adding a tab to a window in use does not move it.
    if (!screen && before == 0) {
      const std::optional<int> shown = display.isDouble() ? std::optional(display.toInt()) : std::nullopt;
      ctx.scope().start(
          [&ctx, id, peer, shown, type]() -> QCoro::Task<void> {
            (void)co_await common::restoreWindowPosition(ctx, type, id, peer, shown);
          },
          "Remote Page", "restoring the window position");
    }
    // A second turn of the event loop, so the window is raised after the restore above has been
    // started.
    QTimer::singleShot(0, this, [this] {
      m_ctx.scope().start([this] { return m_ctx.winManager().windowOnTop(windowId()); }, "Remote Page",
                          "bringing the window up");
    });
  });
  // Runs at once, ahead of the timers, so a bad argument throws into the method wrapper and the
  // caller gets it as an error reply.
  addTab(args, true);
}

// Returns the peer's cached data as text and, with `close`, gives up the tab. No tab, a session
// not yet started or a failed read are logged and give no value.
std::optional<QString> DesktopRemoteScreen::getCachedSessionData(const QString& id, bool close) {
  std::optional<QString> text;
  widgets::SessionTabPage* found = nullptr;
  try {
    found = sessionPage(id);
    if (!found) throw std::runtime_error("no tab of " + id.toStdString());
    if (!found->session()) throw std::runtime_error("the session of " + id.toStdString() + " did not start");
    text = found->session()->ffiModel->cachedPeerData().toString();
  } catch (const std::exception& e) {
    qCDebug(lcShell).noquote() << "Failed to get cached session data: " + QString::fromUtf8(e.what());
    return std::nullopt;
  }
  // The tab is closed only once its data is in hand; a failed read leaves it open.
  if (close && text && found) {
    // Null for a camera tab, which skips this step.
    if (RemotePage* remote = page(id)) remote->releaseMacOSInputForTabTransfer();
    // Set before closeBy, so the mark is already there when the page is disposed: the session is
    // not to be closed along with this page.
    CloseSessionOnDispose::of(m_ctx).map[id] = false;
    controller().closeBy(id);
  }
  return text;
}

void DesktopRemoteScreen::installMethods() {
  utils::VelmoranMultiWindowManager& windows = m_ctx.winManager();
  // The handlers live in the window manager and may be called after this screen has gone, so they
  // hold a guarded pointer and test it.
  QPointer<DesktopRemoteScreen> self(this);
  // Wraps each handler with the same steps: check that the screen lives, log, run, turn an
  // exception into an error reply and, if `countAfter` is set, refresh the tab count.
  auto method = [&windows, self](const QString& name, bool countAfter,
                                 std::function<runner::Reply(DesktopRemoteScreen&, const QVariant&)> work) {
    windows.setMethod(
        name, [self, name, countAfter, work](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
          if (!self)
            co_return tl::unexpected(
                runner::ChannelError{QString::fromLatin1(runner::kWindowGone), name, {}});
          // In the technician app the arguments of new_remote_desktop stay out of the log; other
          // calls log theirs as connectArgsForLog renders them.
          if (name == QLatin1String("new_remote_desktop") && isTechnician(self->m_ctx)) {
            qCDebug(lcShell).noquote() << self->logPrefix() + "opening authorized Glimmerstead session";
          } else {
            qCDebug(lcShell).noquote() << self->logPrefix() + "call " + name + " with args " +
                                              common::connectArgsForLog(arg.toString()) + " from window " +
                                              QString::number(caller);
          }
          runner::Reply reply;
          try {
            reply = work(*self, arg);
          } catch (const std::exception& e) {
            if (self)
              qCWarning(lcShell).noquote()
                  << self->logPrefix() + name + " failed: " + QString::fromUtf8(e.what());
            co_return failure(name, e);
          }
          // Tested again because the handler itself may have led to the screen's end.
          if (countAfter && self) self->updateRemoteCount();
          co_return reply;
        });
  };
  // Text that fails to parse gives a null document, so the one isObject test refuses bad JSON as
  // well as arrays.
  auto object = [](const QVariant& arg) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(arg.toString().toUtf8(), &error);
    if (!doc.isObject()) badArgument(QStringLiteral("the argument is not a JSON object"));
    return doc.object();
  };
  // Each window type answers only its own opening method.
  const QString opening = m_type == WindowType::ViewCamera ? QStringLiteral("new_view_camera")
                                                           : QStringLiteral("new_remote_desktop");
  method(opening, true, [object](DesktopRemoteScreen& s, const QVariant& arg) {
    s.newRemoteDesktop(object(arg));
    return runner::Reply(QVariant());
  });
  // Does no work of its own, but the name is registered, so callers get an ordinary reply.
  method(QStringLiteral("disable_grab_keyboard"), true,
         [](DesktopRemoteScreen&, const QVariant&) { return runner::Reply(QVariant()); });
  method(QStringLiteral("onDestroy"), true, [](DesktopRemoteScreen& s, const QVariant&) {
    s.controller().clear();
    return runner::Reply(QVariant());
  });
  method(QStringLiteral("rebuild"), true, [](DesktopRemoteScreen& s, const QVariant&) {
    common::reloadCurrentWindow(s.m_ctx);
    // The screen outlives the rebuild; its toolbars read the options again.
    for (auto* toolbar : s.findChildren<widgets::RemoteToolbar*>()) toolbar->refresh();
    return runner::Reply(QVariant());
  });
  // The reply tells the caller whether this window has the peer's tab; the window is raised only
  // if it does.
  method(QStringLiteral("active_session"), false, [](DesktopRemoteScreen& s, const QVariant& arg) {
    const bool selected = s.controller().jumpToByKey(arg.toString());
    if (selected)
      s.m_ctx.scope().start([&] { return s.m_ctx.winManager().windowOnTop(s.windowId()); }, "Remote Page",
                            "windowOnTop");
    return runner::Reply(selected);
  });
  method(QStringLiteral("active_display_session"), false,
         [object](DesktopRemoteScreen& s, const QVariant& arg) {
           const QJsonObject o = object(arg);
           if (!o.value(QStringLiteral("id")).isString()) badArgument(QStringLiteral("id is not a text"));
           const std::optional<int> display = optionalInt(o, "display");
           // Tests for presence, not for a non-zero value, since display 0 is valid.
           if (!display) badArgument(QStringLiteral("display is missing"));
           const bool selected = s.controller().jumpToByKeyAndDisplay(
               o.value(QStringLiteral("id")).toString(), *display, s.m_type == WindowType::ViewCamera);
           if (selected)
             s.m_ctx.scope().start([&] { return s.m_ctx.winManager().windowOnTop(s.windowId()); },
                                   "Remote Page", "windowOnTop");
           return runner::Reply(selected);
         });
  method(QStringLiteral("get_remote_list"), false, [](DesktopRemoteScreen& s, const QVariant&) {
    return runner::Reply(s.controller().keys().join(QLatin1Char(',')));
  });
  // Entries are "key,session id" joined by ";". A tab without a known session id keeps its comma,
  // as in "123,", so the entries still match the tabs.
  method(QStringLiteral("get_session_id_list"), false, [](DesktopRemoteScreen& s, const QVariant&) {
    QStringList items;
    for (const auto& tab : s.controller().tabs()) {
      const std::optional<QUuid> sid = sessionIdOf(tab->page);
      items << tab->key + QLatin1Char(',') + (sid ? sid->toString(QUuid::WithoutBraces) : QString());
    }
    return runner::Reply(items.join(QLatin1Char(';')));
  });
  method(QStringLiteral("get_cached_session_data"), true,
         [object](DesktopRemoteScreen& s, const QVariant& arg) {
           const QJsonObject o = object(arg);
           if (!o.value(QStringLiteral("id")).isString()) badArgument(QStringLiteral("id is not a text"));
           if (!o.value(QStringLiteral("close")).isBool())
             badArgument(QStringLiteral("close is not a boolean"));
           const std::optional<QString> text = s.getCachedSessionData(
               o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("close")).toBool());
           // A null reply means that no data could be read; it is not an error reply.
           return runner::Reply(text ? QVariant(*text) : QVariant());
         });
  // Gathers the window frame, canvas, cursor and remote display area of the selected tab into one
  // JSON text. Whatever is missing on the way gives a null reply, not an error.
  method(QStringLiteral("remote_window_coords"), true, [](DesktopRemoteScreen& s, const QVariant&) {
    const auto& tabs = s.controller().tabs();
    const int selected = s.controller().selected();
    // The index is checked against the list because there may be no selected tab.
    widgets::SessionTabPage* p = selected >= 0 && selected < int(tabs.size())
                                     ? widgets::SessionTabPage::of(tabs[selected]->page)
                                     : nullptr;
    models::FFI* ffi = p ? p->session() : nullptr;
    if (!ffi) return runner::Reply(QVariant());
    const std::optional<QRectF> remote = ffi->ffiModel->displaysRect();
    if (!remote) return runner::Reply(QVariant());
    runner::WindowPort* port = s.m_ctx.host();
    // A missing window port is treated like a failed frame query, so the one test below covers
    // both.
    const auto frame = port ? port->frameOf(s.windowId()) : tl::unexpected(runner::ChannelError{});
    if (!frame) {
      qCDebug(lcShell).noquote() << "Failed to get frame of window " + QString::number(s.windowId()) +
                                        ", it may be hidden";
      return runner::Reply(QVariant());
    }
    auto* picture = dynamic_cast<models::SessionPicture*>(&ffi->picture());
    if (!picture) return runner::Reply(QVariant());
    // Must come before the cursor is read into `coords` below, so that the reply holds its updated
    // place.
    picture->cursor().moveLocal();
    models::RemoteWindowCoords coords;
    coords.windowRect = QRectF(*frame);
    coords.canvas = models::CanvasCoords::fromCanvasModel(picture->canvas());
    coords.cursor = models::CursorCoords::fromCursorModel(picture->cursor());
    coords.remoteRect = *remote;
    return runner::Reply(coords.toJsonText());
  });
  method(QStringLiteral("set_fullscreen"), true, [](DesktopRemoteScreen& s, const QVariant& arg) {
    // Only the text "true" enters full screen; any other argument, an empty one included, leaves
    // it.
    s.m_ctx.stateGlobal().setFullscreen(arg.toString() == QLatin1String("true"));
    return runner::Reply(QVariant());
  });
}

}  // namespace app::desktop
