/*
 * Turns the launch arguments of one window into a kind of window, then starts, fills, places and
 * shows it. chooseWindowLaunch decides from the arguments alone; appMain stores the result in the
 * window's context and waits for the start-up of that kind. The start-ups that use the core run
 * initEnv first, because the theme, the hooks and the pages depend on it, and then hand setRoot a
 * builder that can run again on a rebuild. Dialogs, pages and handlers reach the rest of the
 * program as objects put into the context's container. The connection manager's window is shown
 * and hidden by a pair of functions that share one CmWindow state.
 */
#include "shell/main.h"

#include <window_port/window_port.h>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>

#include <window_port/channels.h>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/ui_diagnostics.h"
#include "core/window_context.h"
#include "features/account/view/login_dialog.h"
#include "features/address_book/view/address_book_hooks.h"
#include "features/administration/model/account_requests.h"
#include "features/administration/view/admin_dialog.h"
#include "features/administration/view/manage_users_window.h"
#include "features/connection_manager/view/desktop_server_page.h"
#include "features/home/main_window_methods.h"
#include "features/home/view/desktop_home_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/install_page.h"
#include "features/home/view/set_password_dialog.h"
#include "features/modules/view/modules_opener.h"
#include "features/settings/view/desktop_setting_page.h"
#include "features/technician/model/glimmerstead_file_transfer.h"
#include "features/technician/view/technician_page.h"
#include "features/updates/view/mac_host_page.h"
#include "features/updates/view/update_progress.h"
#include "features/updates/view/viewer_updates.h"
#include "kit/theme.h"
#include "kit/widgets/refresh_wrapper.h"
#include "session/ab_model.h"
#include "session/account_sign_in.h"
#include "session/connect.h"
#include "session/glimmerstead_manage_users_window.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_tab_model.h"
#include "session/server_model.h"
#include "session/settings_tabs.h"
#include "session/window_positions.h"
#include "shell/log.h"
#include "shell/screens/desktop_file_transfer_screen.h"
#include "shell/screens/desktop_port_forward_screen.h"
#include "shell/screens/desktop_remote_screen.h"
#include "shell/screens/desktop_terminal_screen.h"
#include "shell/screens/desktop_view_camera_screen.h"
#include "shell/screens/main_key_listener.h"

namespace app {

namespace {

// The account server of the technician page. Builds with stand-in seams take
// the origin and the CA of a stand-in from the environment (`make run`, the
// tour); a release build always talks to the build's own origin.
technician::TechnicianOptions technicianOptions() {
  technician::TechnicianOptions options;
#if GLIM_STANDIN_SEAMS
  options.origin = qEnvironmentVariable("GLIMMERSTEAD_ACCOUNT_ORIGIN");
  options.extraCaFile = qEnvironmentVariable("GLIMMERSTEAD_ACCOUNT_CA");
  options.hostRoot = qEnvironmentVariable("GLIMMERSTEAD_SYSTEM_ROOT");
#endif
  // The caller gets nothing to wait for: the dialog runs as a task in the window's scope. The
  // closure holds its own share of `client`, so the account client outlives the page's call.
  options.openActivityAndAccess = [](WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> client,
                                     bool admin) {
    ctx.scope().start(
        [&ctx, client, admin] {
          return administration::showActivityAndAccess(ctx, administration::requestsOf(client), admin);
        },
        "Technician", "showing activity and access");
  };
  options.openModules = modules::openModulesDialog;
  return options;
}

// The one window type written as text; the session windows carry a number in the same "type"
// field, so this one is compared before the number is read.
const QString kManageUsersType = QStringLiteral("glimmerstead-manage-users");

// Answers "no objection" as an empty optional. It is a coroutine so that both arms of the guard in
// runMainApp have the same task type.
QCoro::Task<std::optional<QString>> noRefusal() {
  co_return std::nullopt;
}

// Main and Unknown would also come out as a terminal, so callers test isSessionWindow first, as
// chooseWindowLaunch does.
DesktopType desktopTypeOf(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop:
      return DesktopType::remote;
    case WindowType::FileTransfer:
      return DesktopType::fileTransfer;
    case WindowType::ViewCamera:
      return DesktopType::viewCamera;
    case WindowType::PortForward:
      return DesktopType::portForward;
    default:
      return DesktopType::terminal;
  }
}

// Guards both desktopTypeOf and the dereference of appTypeOf in chooseWindowLaunch. A new
// WindowType counts as a session window here unless it is excluded too.
bool isSessionWindow(WindowType type) {
  return type != WindowType::Main && type != WindowType::Unknown;
}

// Shows the window the context belongs to.
void showOwnWindow(WindowContext& ctx) {
  if (runner::WindowPort* host = ctx.host()) {
    (void)host->show(host->windowId());
    (void)host->focus(host->windowId());
  }
}

// The window's look: the stored preference, kept on the window's content; every
// window but the main one follows the main one's changes.
void startTheme(WindowContext& ctx) {
  // The window's content exists only with a host; without one the theme is loaded but attached to
  // nothing.
  common::MyTheme& theme = ctx.theme();
  theme.load();
  if (runner::WindowPort* host = ctx.host()) theme.attach(host->content());
  if (ctx.boot().windowDesktopType != DesktopType::main) {
    theme.installThemeEventHandler();
    // The language is changed in the main window; the others rebuild in it.
    ctx.platformFFI().registerEventHandler(
        QStringLiteral("language"), QStringLiteral("language"),
        [&ctx](const QJsonObject&) -> QCoro::Task<void> {
          common::reloadAllWindows(ctx);
          co_return;
        },
        true);
  }
  (void)theme.updateSystemWindowTheme();  // not waited for
}

// Fills the window's content with a root that the window can rebuild.
void setRoot(WindowContext& ctx, common::RefreshWrapper::Builder builder) {
  // Without a host or its content the builder is dropped and the window stays empty. Builders
  // outlive this call, so they must capture locals by value; the context is captured by reference
  // and has to outlive the content.
  runner::WindowPort* host = ctx.host();
  if (!host || !host->content()) return;
  QWidget* content = host->content();
  // A widget takes one layout only, so an existing one is reused; Qt would refuse a second. Adding
  // the wrapper makes it a child of the content, which then deletes it.
  auto* layout = content->layout() ? content->layout() : new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new common::RefreshWrapper(ctx, std::move(builder)));
}

// Passwords, connection tokens and the query of a link never reach the log.
QStringList argsForLog(QStringList args) {
  // Sub-windows are started with "multi_window", the window id and a JSON text, so their secrets
  // sit inside the third argument; other launches are scanned argument by argument. The list is a
  // copy, so the real arguments stay intact.
  if (args.value(0) != QLatin1String("multi_window")) {
    for (int i = 0; i < args.size(); ++i) {
      // The value after the switch is replaced and skipped: "--password", "abc" becomes
      // "--password", "***". A switch at the very end has no value, and the bound keeps the index
      // inside the list.
      if (args[i] == QLatin1String("--password") && i + 1 < args.size())
        args[++i] = QStringLiteral("***");
      else if (args[i].contains(QLatin1String("://")))
        args[i] = common::linkForLog(args[i]);
    }
    return args;
  }
  if (args.size() >= 3) args[2] = common::connectArgsForLog(args[2]);
  return args;
}

}  // namespace

// Options left unset mean "leave the window as it is": applyWindowOptions skips them.
WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size, bool center,
                                             std::optional<bool> alwaysOnTop) {
  return WindowOptions{size, center, alwaysOnTop};
}

void applyWindowOptions(WindowContext& ctx, const WindowOptions& options) {
  runner::WindowPort* host = ctx.host();
  if (!host || !host->content()) return;
  const int self = host->windowId();
  // Setting a size also moves the window to (0, 0), so centring has to follow it, and a stored
  // frame has to be restored after this call.
  if (options.size) (void)host->setFrame(self, QRect(QPoint(0, 0), *options.size));
  if (options.center) (void)host->center(self);
  if (options.alwaysOnTop) (void)host->setAlwaysOnTop(self, *options.alwaysOnTop);
}

void setResizable(WindowContext& ctx, bool resizable) {
  if (runner::WindowPort* host = ctx.host()) (void)host->setResizable(host->windowId(), resizable);
}

void disableWindowMovable(WindowContext& ctx) {
  if (runner::WindowPort* host = ctx.host()) (void)host->setMovable(host->windowId(), false);
}

// Touches no window and no core, so it can run before either is ready. "multi_window" and "--cm"
// count only as the first argument, "--install" anywhere; whatever is left starts the main window.
WindowLaunch chooseWindowLaunch(const QStringList& args) {
  WindowLaunch launch;
  launch.boot.kBootArgs = args;
  if (!args.isEmpty() && args[0] == QLatin1String("multi_window")) {
    // Set before any check, so that each early way out below leaves a window that starts nothing.
    launch.kind = WindowLaunch::Kind::Empty;
    bool isNumber = false;
    // A missing argument reads as an empty text, which is no number either, so "multi_window"
    // alone ends at the return below.
    const int windowId = args.value(1).toInt(&isNumber);
    // The multi-window manager writes these arguments; anything else starts nothing.
    if (!isNumber) return launch;
    launch.boot.kBootWindowId = windowId;
    const QString text = args.value(2);
    // A text that does not parse, or is not an object, gives an empty object; its type then counts
    // as -1 below instead of failing.
    QJsonObject object = QJsonDocument::fromJson(text.isEmpty() ? QByteArray("{}") : text.toUtf8()).object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (type.toString() == kManageUsersType) {
      launch.kind = WindowLaunch::Kind::ManageUsers;
      launch.dark = object.value(QLatin1String("dark")).toBool(false);
      return launch;
    }
    const double index = type.isDouble() ? type.toDouble() : -1;
    // Overwrites any "windowId" in the text: the id from the command line is the one the pages
    // get.
    object.insert(QLatin1String("windowId"), windowId);
    // Only whole numbers pass: 2.0 gives index 2, while 2.5 is cut to 2, differs from itself and
    // gives -1, as does a type that is missing or not a number.
    const WindowType windowType = windowTypeFromIndex(index == int(index) ? int(index) : -1);
    launch.boot.kBootWindowType = windowType;
    launch.arguments = object;
    // For Main and Unknown the kind stays Empty, although the id, type and arguments are already
    // filled in.
    if (isSessionWindow(windowType)) {
      launch.kind = WindowLaunch::Kind::SessionWindow;
      launch.boot.windowDesktopType = desktopTypeOf(windowType);
      // Dereferenced without a test: appTypeOf must name an app type for each type that
      // isSessionWindow accepts.
      launch.appType = *appTypeOf(windowType);
    }
    return launch;
  }
  if (!args.isEmpty() && args[0] == QLatin1String("--cm")) {
    launch.kind = WindowLaunch::Kind::ConnectionManager;
    launch.boot.windowDesktopType = DesktopType::cm;
    launch.appType = kAppTypeConnectionManager;
    return launch;
  }
  if (args.contains(QLatin1String("--install"))) {
    launch.kind = WindowLaunch::Kind::InstallPage;
    launch.appType = kAppTypeMain;
    return launch;
  }
  // The kind is not set on this path; it keeps the default of WindowLaunch.
  launch.boot.windowDesktopType = DesktopType::main;
  launch.appType = kAppTypeMain;
  return launch;
}

QCoro::Task<> appMain(WindowContext& ctx, QStringList args) {
  qCDebug(lcShell).noquote() << "launch args:" << argsForLog(args);
  WindowLaunch launch = chooseWindowLaunch(args);
  // Copied before any start-up runs, because the start-ups read the window's type, id and
  // arguments from the context; `launch` keeps its own copy for the Manage Users case.
  ctx.boot() = launch.boot;
  // The main window, the connection manager and the install page have no id in their arguments and
  // get -1 here.
  ctx.stateGlobal().windowId = launch.boot.kBootWindowId.value_or(-1);
  // Answers other windows from the start; what they ask before the start-up
  // is done waits for it.
  utils::VelmoranMultiWindowManager& windows = ctx.winManager();
  // The window may go away while a start-up is being waited for. The pointer then becomes null and
  // the mark at the end is skipped instead of reaching a deleted manager.
  QPointer<utils::VelmoranMultiWindowManager> startingWindows(&windows);
  switch (launch.kind) {
    case WindowLaunch::Kind::SessionWindow:
      co_await runMultiWindow(ctx, std::move(launch.arguments), std::move(launch.appType));
      break;
    case WindowLaunch::Kind::ConnectionManager:
      qCDebug(lcShell).noquote() << "--cm started";
      co_await runConnectionManagerScreen(ctx);
      break;
    case WindowLaunch::Kind::InstallPage:
      co_await runInstallPage(ctx);
      break;
    case WindowLaunch::Kind::Main:
      // A close reaches the window's frame, which hides the window.
      if (runner::WindowPort* host = ctx.host()) (void)host->setPreventClose(host->windowId(), true);
      disableWindowMovable(ctx);
      co_await runMainApp(ctx);
      break;
    // The Manage Users window runs without the core and has a start-up of its own.
    case WindowLaunch::Kind::ManageUsers:
      co_await administration::runGlimmersteadManageUsersWindow(ctx, launch.boot.kBootWindowId.value_or(-1),
                                                                launch.dark);
      break;
    case WindowLaunch::Kind::Empty:
      break;
  }
  // Reached for Empty windows too, so that requests held back until start-up are released there as
  // well.
  if (startingWindows) startingWindows->markStartedUp();
}

// The window's login dialog, with the account it signs in to.
static QCoro::Task<bool> openLoginDialog(WindowContext& ctx) {
  models::PeerLists::of(ctx);
  // Anything but an explicit true, such as a dialog closed without an answer, counts as not signed
  // in.
  co_return (co_await account::loginDialog(ctx)) == true;
}

// The core has to be initialised before its app name is asked for: appNameOrEmpty gives an empty
// text until then, and the comparison would fail without a word.
QCoro::Task<> initEnv(WindowContext& ctx, QString appType) {
  co_await ctx.platformFFI().init(std::move(appType));
  if (common::appNameOrEmpty(ctx) == kAppNameTechnician) installGlimmersteadUiDiagnostics(ctx);
  initGlobalFFI(ctx);
  ctx.container().put(std::make_shared<models::LoginDialogHook>(
      models::LoginDialogHook{[&ctx] { return openLoginDialog(ctx); }}));
}

// The cached books and groups show before the server is asked for the user.
static QCoro::Task<> loadAccountCaches(WindowContext& ctx) {
  // QCoro tasks start running when they are created, so both loads are under way before the first
  // is waited for, and the wait lasts about as long as the slower one.
  models::PeerLists& lists = models::PeerLists::of(ctx);
  auto books = lists.ab.loadCache();
  auto groups = lists.group.loadCache();
  co_await std::move(books);
  co_await std::move(groups);
}

// Runs in a fixed order: core, hooks, theme, cached account data, root, frame, and last the choice
// whether the window shows. Failed core calls caught on the way are logged and a default is used,
// so that the window still comes up.
QCoro::Task<> runMainApp(WindowContext& ctx) {
  co_await initEnv(ctx, kAppTypeMain);
  address_book::installAddressBookHooks(ctx);
  settings::installSettingsHooks(ctx);
  ctx.container().put(std::make_shared<models::SetPasswordDialogHook>(
      models::SetPasswordDialogHook{[&ctx](std::function<void()> notEmpty) {
        desktop::widgets::setPasswordDialog(ctx, std::move(notEmpty));
      }}));
  models::routePersonalHashSync(ctx);
  startTheme(ctx);
  common::checkUpdate(ctx);
  try {
    co_await ctx.bind().mainCheckConnectStatus();
  } catch (const std::exception& e) {
    qCDebug(lcShell).noquote() << "Failed to check the connect status:" << e.what();
  }
  co_await loadAccountCaches(ctx);
  // Started but not waited for, so a slow account server does not hold up the window; the cached
  // lists are already loaded by then.
  ctx.scope().start([&] { return models::PeerLists::of(ctx).user.refreshCurrentUser(); }, "Main",
                    "refreshCurrentUser");
  utils::VelmoranMultiWindowManager& windows = ctx.winManager();
  windows.installMainWindowMethods();
  // The application ends once no window is shown any more.
  windows.activeWindowListeners.push_back(
      [&windows]() -> QCoro::Task<> { co_await windows.onActiveWindowChanged(); });
  windows.closeManageUsersWindow = [&ctx] { return models::GlimmersteadManageUsersWindow::of(ctx).close(); };
  ctx.container().put(std::make_shared<desktop::EditionFaces>(desktop::EditionFaces{
      [](WindowContext& c) -> QWidget* {
        auto* page = new technician::GlimmersteadTechnicianPage(c, technicianOptions());
        // Sessions never open to this Mac's own Host.
        c.winManager().requireOtherComputer = [page = QPointer(page)](QString peer) {
          return page ? page->model().localHost().requireOtherComputer(std::move(peer)) : noRefusal();
        };
        return page;
      },
      [](WindowContext& c) -> QWidget* { return new updates::GlimmersteadMacHostPage(c); }}));
  ctx.container().put(std::make_shared<desktop::GlimmersteadFileMethods>(desktop::GlimmersteadFileMethods{
      [&ctx](std::shared_ptr<models::GlimmersteadApi> api, QVariant arg) {
        return technician::glimmersteadOpenFileTransfer(std::move(api), std::move(arg),
                                                        technician::FileTransferWindows::of(ctx));
      },
      [&ctx](std::shared_ptr<models::GlimmersteadApi> api, QVariant arg) {
        return technician::glimmersteadOpenFileDrop(std::move(api), std::move(arg),
                                                    technician::FileTransferWindows::of(ctx));
      }}));
  ctx.container().put(std::make_shared<desktop::UpdateHandler>(
      desktop::UpdateHandler{[&ctx](const QString& url) { updates::handleUpdate(ctx, url); }}));
  ctx.container().put(std::make_shared<session::UpdateChecks>(session::UpdateChecks{updates::viewerUpdates}));
  // Comes after all the hooks above, so that pages find them in the container from their very
  // first build.
  setRoot(ctx, [&ctx] { return desktop::keyListenerBuilder(ctx, new desktop::DesktopTabPage(ctx)); });
  runner::WindowPort* host = ctx.host();
  if (!host) co_return;
  const QString appName = common::appNameOrEmpty(ctx);
  // Two of the apps get a default size of 1360 × 900; for the others the size stays unset and
  // applyWindowOptions leaves the frame alone.
  std::optional<QSize> size;
  if (appName == kAppNameViewer || appName == kAppNameTechnician) size = QSize(1360, 900);
  // If the option cannot be read this stays false, and false is still applied, because the option
  // is then set rather than missing.
  bool alwaysOnTop = false;
  try {
    alwaysOnTop = ctx.bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) == "Y";
  } catch (const std::exception& e) {
    qCDebug(lcShell).noquote() << "Failed to read main-window-always-on-top:" << e.what();
  }
  applyWindowOptions(ctx, getHiddenTitleBarWindowOptions(size, false, alwaysOnTop));
  // After the default size, so that a stored frame wins over it, and before the window is shown,
  // so that it does not jump.
  co_await common::restoreWindowPosition(ctx, WindowType::Main);
  // Has to be known before the choice below. A link handled here also keeps handleUriLink from
  // running, since the `||` stops at the first true.
  const bool handledByLink = co_await common::initUniLinks(ctx);
  qCDebug(lcShell).noquote() << "handled by uni links:" << handledByLink;
  if (appName == kAppNameHost) {
    // The Host app's runner decides whether its main window shows.
    const runner::Reply ready = co_await host->invokeChannel(
        QString::fromLatin1(runner::kGlimmersteadHostChannel), QStringLiteral("desktopReady"), {});
    if (!ready) qCDebug(lcShell).noquote() << "desktopReady failed:" << ready.error().message;
  } else if (handledByLink || common::handleUriLink(ctx, {.cmdArgs = ctx.boot().kBootArgs})) {
    (void)host->hide(0);
  } else {
    (void)host->show(0);
    (void)host->focus(0);
    // Only a window that is shown is registered; one hidden for a link stays out of the active
    // windows until something else shows it.
    co_await windows.registerActiveWindow(0);
  }
  (void)host->setOpacity(0, 1);
  (void)host->setTitle(0, common::getWindowName(ctx));
  // When the core cannot answer, the window stays resizable.
  bool incomingOnly = false;
  try {
    incomingOnly = ctx.bind().isIncomingOnly();
  } catch (const std::exception& e) {
    qCDebug(lcShell).noquote() << "Failed to read is_incoming_only:" << e.what();
  }
  setResizable(ctx, !incomingOnly);
}

// The five kinds differ in their screen and in how their frame is looked up. The window is titled
// and placed while still hidden, and shown as the last step.
QCoro::Task<> runMultiWindow(WindowContext& ctx, QJsonObject arguments, QString appType) {
  co_await initEnv(ctx, std::move(appType));
  startTheme(ctx);
  // A close asks the window's page first (its frame).
  if (runner::WindowPort* host = ctx.host()) (void)host->setPreventClose(host->windowId(), true);
  disableWindowMovable(ctx);
  const WindowType type = ctx.boot().kBootWindowType.value_or(WindowType::Unknown);
  if (type == WindowType::RemoteDesktop) {
    // A rebuild makes the frame around the screen anew but keeps the screen:
    // its pages hold the window's sessions.
    auto screen = std::make_shared<QPointer<desktop::DesktopRemoteScreen>>();
    setRoot(ctx, [&ctx, arguments, screen] {
      auto* shell = new QWidget;
      auto* layout = new QVBoxLayout(shell);
      layout->setContentsMargins(0, 0, 0, 0);
      if (!*screen) *screen = new desktop::DesktopRemoteScreen(ctx, arguments);
      // Adding the kept screen to the new layout moves it out of the old shell. That must happen
      // before the old shell is deleted, or the screen, as its child, is deleted with it and its
      // sessions are lost.
      layout->addWidget(*screen);
      return shell;
    });
  } else if (type == WindowType::FileTransfer) {
    auto screen = std::make_shared<QPointer<desktop::DesktopFileTransferScreen>>();
    setRoot(ctx, [&ctx, arguments, screen] {
      auto* shell = new QWidget;
      auto* layout = new QVBoxLayout(shell);
      layout->setContentsMargins(0, 0, 0, 0);
      if (!*screen) *screen = new desktop::DesktopFileTransferScreen(ctx, arguments);
      layout->addWidget(*screen);
      return shell;
    });
  } else if (type == WindowType::Terminal) {
    auto screen = std::make_shared<QPointer<desktop::DesktopTerminalScreen>>();
    setRoot(ctx, [&ctx, arguments, screen] {
      auto* shell = new QWidget;
      auto* layout = new QVBoxLayout(shell);
      layout->setContentsMargins(0, 0, 0, 0);
      if (!*screen) *screen = new desktop::DesktopTerminalScreen(ctx, arguments);
      layout->addWidget(*screen);
      return shell;
    });
  } else if (type == WindowType::ViewCamera) {
    auto screen = std::make_shared<QPointer<desktop::DesktopViewCameraScreen>>();
    setRoot(ctx, [&ctx, arguments, screen] {
      auto* shell = new QWidget;
      auto* layout = new QVBoxLayout(shell);
      layout->setContentsMargins(0, 0, 0, 0);
      if (!*screen) *screen = new desktop::DesktopViewCameraScreen(ctx, arguments);
      layout->addWidget(*screen);
      return shell;
    });
  } else if (type == WindowType::PortForward) {
    auto screen = std::make_shared<QPointer<desktop::DesktopPortForwardScreen>>();
    setRoot(ctx, [&ctx, arguments, screen] {
      auto* shell = new QWidget;
      auto* layout = new QVBoxLayout(shell);
      layout->setContentsMargins(0, 0, 0, 0);
      if (!*screen) *screen = new desktop::DesktopPortForwardScreen(ctx, arguments);
      layout->addWidget(*screen);
      return shell;
    });
  } else {
    // The window entry opens session windows of the kinds above only.
    qCWarning(lcShell).noquote() << "No session window of type " + QString::number(int(type));
    // An empty root, so that the title, frame and show steps below still have a window with
    // content.
    setRoot(ctx, [] { return new QWidget; });
  }
  runner::WindowPort* host = ctx.host();
  if (!host) co_return;
  const int self = host->windowId();
  (void)host->setTitle(self, common::getWindowName(ctx));
  // These two kinds keep a frame per peer, so the peer's id and display go along; the other kinds
  // look up their frame by type and window id alone.
  if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
    // A window opened for a given screen is placed there by its page.
    if (!common::parseParamScreenRect(arguments)) {
      // "display": 1 asks for the frame of display 1; a missing or non-number value asks for the
      // peer's frame without a display.
      const QJsonValue display = arguments.value(QStringLiteral("display"));
      co_await common::restoreWindowPosition(
          ctx, type, self, arguments.value(QStringLiteral("id")).toString(),
          display.isDouble() ? std::optional(display.toInt()) : std::nullopt);
    }
  } else {
    co_await common::restoreWindowPosition(ctx, type, self);
  }
  (void)host->show(self);
}

// The stored hide setting is read first, because both the server model's hooks and the first show
// or hide depend on it.
QCoro::Task<> runConnectionManagerScreen(WindowContext& ctx) {
  co_await initEnv(ctx, kAppTypeConnectionManager);
  startTheme(ctx);
  const QString hide = co_await ctx.bind().cmGetConfig(QStringLiteral("hide_cm"));
  // The setting is text, and only exactly "true" hides the window; an empty or different answer
  // shows it.
  cmWindowOf(ctx).hidden = hide == QLatin1String("true");
  installCmWindowHooks(ctx);
  auto page = std::make_shared<QPointer<cm::DesktopServerPage>>();
  setRoot(ctx, [&ctx, page] {
    auto* shell = new QWidget;
    auto* layout = new QVBoxLayout(shell);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!*page) *page = new cm::DesktopServerPage(ctx);
    layout->addWidget(*page);
    return shell;
  });
  // Either branch has to run with the start-up flag: it is what marks the window as ready, and
  // later show and hide calls do nothing before that.
  if (cmWindowOf(ctx).hidden) {
    co_await hideCmWindow(ctx, true);
  } else {
    co_await showCmWindow(ctx, true);
  }
  setResizable(ctx, false);
  // Links go to the core, which passes them on to the session they are for.
  std::shared_ptr<QObject> links = common::listenUniLinks(ctx, false);
  // The container keeps the listener alive for as long as the window's context needs it; held only
  // by the local pointer, it would end with this function.
  ctx.container().put(std::move(links), QStringLiteral("uni_links"));
}

namespace {
// Declared ahead because the resize hook needs it; the body follows in a later part of the same
// unnamed namespace.
QRect cmFrame(runner::WindowPort& host, int width);
}  // namespace

void installCmWindowHooks(WindowContext& ctx) {
  models::ServerModel& server = models::ServerModel::of(ctx);
  // A copy taken once, so CmWindow::hidden must be set before this call.
  server.hideCm = cmWindowOf(ctx).hidden;
  server.window.show = [&ctx] { return showCmWindow(ctx); };
  server.window.hide = [&ctx] { return hideCmWindow(ctx); };
  server.window.onTop = [&ctx] {
    ctx.scope().start([&ctx] { return ctx.winManager().windowOnTop(std::nullopt); }, "CM", "windowOnTop");
  };
  server.window.minimise = [&ctx] {
    if (runner::WindowPort* host = ctx.host()) (void)host->minimize(host->windowId());
  };
  // The frame is worked out anew from the right edge of the screen, so a wider window grows to the
  // left and stays in its corner.
  server.window.resize = [&ctx](int width) -> QCoro::Task<void> {
    runner::WindowPort* host = ctx.host();
    if (!host) co_return;
    const int self = host->windowId();
    (void)host->show(self);
    (void)host->setFrame(self, cmFrame(*host, width));
  };
}

// Made on first use and then shared through the container, so callers need no set-up step and all
// see the same state.
CmWindow& cmWindowOf(WindowContext& ctx) {
  if (auto* state = ctx.container().find<CmWindow>()) return *state;
  return ctx.container().put(std::make_shared<CmWindow>());
}

namespace {

// `width` × 490 in the top-right corner of the screen the window is on.
QRect cmFrame(runner::WindowPort& host, int width) {
  const QSize size(width, 490);
  QScreen* screen = QGuiApplication::primaryScreen();
  // The screen of the window's content goes before the primary one, so the window stays on its own
  // monitor. With no screen at all the frame falls back to the origin.
  if (QWidget* content = host.content(); content && content->screen()) screen = content->screen();
  if (!screen) return QRect(QPoint(0, 0), size);
  const QRect room = screen->availableGeometry();
  // QRect::right() is the last pixel inside, hence the + 1. On an area 1920 wide starting at 0 it
  // is 1919, so a width of 300 gives x = 1920 - 300 = 1620.
  return QRect(QPoint(room.right() + 1 - size.width(), room.top()), size);
}

// Called when the window first shows and on each hide. A failure leaves the icon visible and is
// only logged, so the window work goes on.
void hideDock(WindowContext& ctx) {
  try {
    ctx.bind().mainHideDock();
  } catch (const std::exception& e) {
    qCDebug(lcShell).noquote() << "[CM] Failed to hide the Dock icon:" << e.what();
  }
}

}  // namespace

// The start-up call places the window and sets `ready`; later calls do nothing until then, or when
// the window is already shown.
QCoro::Task<> showCmWindow(WindowContext& ctx, bool isStartup) {
  runner::WindowPort* host = ctx.host();
  CmWindow& state = cmWindowOf(ctx);
  if (!host) co_return;
  const int self = host->windowId();
  if (isStartup) {
    // Keeping the window on top is set here for start-up, which is why windowOnTop is called
    // further down only for later shows.
    applyWindowOptions(ctx, getHiddenTitleBarWindowOptions(QSize(300, 490), false, true));
    (void)host->setFrame(self, cmFrame(*host, 300));
    hideDock(ctx);
  } else if (!state.ready || state.shown) {
    co_return;
  }
  (void)host->show(self);
  (void)host->focus(self);
  (void)host->setFrame(self, cmFrame(*host, 300));
  // Set before the wait below, so that a second show arriving meanwhile returns early, and a hide
  // is not taken for a repeat.
  state.shown = true;
  if (!isStartup) co_await ctx.winManager().windowOnTop(std::nullopt);
  state.ready = true;
}

// The counterpart of showCmWindow. At start-up it still sets the frame and marks the window ready,
// so a window that begins hidden can be shown later.
QCoro::Task<> hideCmWindow(WindowContext& ctx, bool isStartup) {
  runner::WindowPort* host = ctx.host();
  CmWindow& state = cmWindowOf(ctx);
  if (!host) co_return;
  const int self = host->windowId();
  if (isStartup) {
    (void)host->setFrame(self, cmFrame(*host, 300));
  } else if (!state.ready || !state.shown) {
    co_return;
  }
  hideDock(ctx);
  (void)host->hide(self);
  state.shown = false;
  state.ready = true;
  co_return;
}

// The window is sized, centred and filled before it is shown. Its frame is always this 800 × 600;
// no stored position is restored.
QCoro::Task<> runInstallPage(WindowContext& ctx) {
  co_await initEnv(ctx, kAppTypeMain);
  startTheme(ctx);
  applyWindowOptions(ctx, getHiddenTitleBarWindowOptions(QSize(800, 600), true));
  setRoot(ctx, [&ctx] { return new desktop::InstallPage(ctx); });
  showOwnWindow(ctx);
  if (runner::WindowPort* host = ctx.host()) (void)host->setOpacity(host->windowId(), 1);
}

}  // namespace app
