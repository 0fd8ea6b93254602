#include "main.h"

#include <runner_port/window_port.h>
#include <QDebug>
#include <QJsonDocument>

#include "common/theme.h"
#include "generated_bridge/velmoran_impl.h"
#include "window_context.h"

namespace app {

namespace {

const QString kManageUsersType = QStringLiteral("glimmerstead-manage-users");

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
  common::MyTheme& theme = ctx.theme();
  theme.load();
  if (runner::WindowPort* host = ctx.host()) theme.attach(host->content());
  if (ctx.boot().windowDesktopType != DesktopType::main) theme.installThemeEventHandler();
  (void)theme.updateSystemWindowTheme();  // not waited for
}

}  // namespace

WindowLaunch chooseWindowLaunch(const QStringList& args) {
  WindowLaunch launch;
  launch.boot.kBootArgs = args;
  if (!args.isEmpty() && args[0] == QLatin1String("multi_window")) {
    launch.kind = WindowLaunch::Kind::Empty;
    bool isNumber = false;
    const int windowId = args.value(1).toInt(&isNumber);
    // The multi-window manager writes these arguments; anything else starts nothing.
    if (!isNumber) return launch;
    launch.boot.kBootWindowId = windowId;
    const QString text = args.value(2);
    QJsonObject object = QJsonDocument::fromJson(text.isEmpty() ? QByteArray("{}") : text.toUtf8()).object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (type.toString() == kManageUsersType) {
      launch.kind = WindowLaunch::Kind::ManageUsers;
      launch.dark = object.value(QLatin1String("dark")).toBool(false);
      return launch;
    }
    const double index = type.isDouble() ? type.toDouble() : -1;
    object.insert(QLatin1String("windowId"), windowId);
    const WindowType windowType = windowTypeFromIndex(index == int(index) ? int(index) : -1);
    launch.boot.kBootWindowType = windowType;
    launch.arguments = object;
    if (isSessionWindow(windowType)) {
      launch.kind = WindowLaunch::Kind::SessionWindow;
      launch.boot.windowDesktopType = desktopTypeOf(windowType);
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
  launch.boot.windowDesktopType = DesktopType::main;
  launch.appType = kAppTypeMain;
  return launch;
}

QCoro::Task<> appMain(WindowContext& ctx, QStringList args) {
  qDebug().noquote() << "launch args:" << args;
  WindowLaunch launch = chooseWindowLaunch(args);
  ctx.boot() = launch.boot;
  ctx.stateGlobal().windowId = launch.boot.kBootWindowId.value_or(-1);
  switch (launch.kind) {
    case WindowLaunch::Kind::SessionWindow:
      co_await runMultiWindow(ctx, std::move(launch.arguments), std::move(launch.appType));
      break;
    case WindowLaunch::Kind::ConnectionManager:
      qDebug().noquote() << "--cm started";
      co_await runConnectionManagerScreen(ctx);
      break;
    case WindowLaunch::Kind::InstallPage:
      co_await runInstallPage(ctx);
      break;
    case WindowLaunch::Kind::Main:
      co_await runMainApp(ctx);
      break;
    // The Manage Users window runs without the core and has a start-up of its own.
    case WindowLaunch::Kind::ManageUsers:
    case WindowLaunch::Kind::Empty:
      break;
  }
}

QCoro::Task<> initEnv(WindowContext& ctx, QString appType) {
  co_await ctx.platformFFI().init(std::move(appType));
  initGlobalFFI(ctx);
}

void initGlobalFFI(WindowContext& ctx) {
  qDebug().noquote() << "_globalFFI init";
  // Every page of the window finds it by its type.
  ctx.container().put(std::make_shared<models::FFI>(ctx));
  qDebug().noquote() << "_globalFFI init end";
}

QCoro::Task<> runMainApp(WindowContext& ctx) {
  co_await initEnv(ctx, kAppTypeMain);
  if (runner::WindowPort* host = ctx.host()) {
    QString appName;
    try {
      appName = ctx.bind().mainGetAppNameSync();
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to get the app name:" << e.what();
    }
    if (appName == kAppNameViewer || appName == kAppNameTechnician) {
      (void)host->setFrame(host->windowId(), QRect(0, 0, 1360, 900));
    }
  }
  startTheme(ctx);
  showOwnWindow(ctx);
}

QCoro::Task<> runMultiWindow(WindowContext& ctx, QJsonObject, QString appType) {
  co_await initEnv(ctx, std::move(appType));
  startTheme(ctx);
  showOwnWindow(ctx);
}

QCoro::Task<> runConnectionManagerScreen(WindowContext& ctx) {
  co_await initEnv(ctx, kAppTypeConnectionManager);
  startTheme(ctx);
  showOwnWindow(ctx);
}

QCoro::Task<> runInstallPage(WindowContext& ctx) {
  co_await initEnv(ctx, kAppTypeMain);
  startTheme(ctx);
  if (runner::WindowPort* host = ctx.host()) {
    const int self = host->windowId();
    (void)host->setFrame(self, QRect(0, 0, 800, 600));
    (void)host->center(self);
  }
  showOwnWindow(ctx);
}

}  // namespace app
