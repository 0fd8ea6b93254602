// The entry point of every window: it picks the window's kind from the
// window's arguments and starts that kind, each on the same per-window start-up.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QSize>
#include <QStringList>
#include <optional>

#include "core/boot_globals.h"
#include "core/consts.h"

namespace app {

class WindowContext;

// What a window's arguments ask it to become; first match wins.
struct WindowLaunch {
  enum class Kind { Main, SessionWindow, ManageUsers, ConnectionManager, InstallPage, Empty };
  Kind kind = Kind::Main;
  BootGlobals boot;
  // A sub-window's decoded JSON, with "windowId" added.
  QJsonObject arguments;
  // What the window's start-up passes to the core binding.
  QString appType;
  // The Manage Users window in the dark theme.
  bool dark = false;
};
WindowLaunch chooseWindowLaunch(const QStringList& args);

// Runs in the window's context for the window's life.
QCoro::Task<> appMain(WindowContext& ctx, QStringList args);

// The start-up every window but the Manage Users window shares: binds the core
// and makes the window's global session container (initGlobalFFI, session/model.h).
QCoro::Task<> initEnv(WindowContext& ctx, QString appType);

// The start-ups of the kinds.
QCoro::Task<> runMainApp(WindowContext& ctx);
QCoro::Task<> runMultiWindow(WindowContext& ctx, QJsonObject arguments, QString appType);
QCoro::Task<> runConnectionManagerScreen(WindowContext& ctx);
QCoro::Task<> runInstallPage(WindowContext& ctx);

// What a window is given before it first shows. The window draws its own title
// bar (the tab frame); the system frame around it is the runner's.
struct WindowOptions {
  std::optional<QSize> size;  // none: the window keeps its size
  bool center = false;
  std::optional<bool> alwaysOnTop;  // none: unchanged
};
WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size = std::nullopt, bool center = false,
                                             std::optional<bool> alwaysOnTop = std::nullopt);
void applyWindowOptions(WindowContext& ctx, const WindowOptions& options);
// The user may not resize a window that is not resizable; its program still may.
void setResizable(WindowContext& ctx, bool resizable);
// The window moves by its own bar (the tab frame), not by the system's frame.
void disableWindowMovable(WindowContext& ctx);

// The connection manager's window: shown at 300 × 490 in the top-right corner,
// or hidden ("hide_cm"). Outside the start-up a call that finds the window
// already so, or before the start-up placed it, does nothing.
struct CmWindow {
  bool ready = false;  // placed once at start
  bool shown = false;
  bool hidden = false;  // "hide_cm": the window stays hidden as clients come and go
};
CmWindow& cmWindowOf(WindowContext& ctx);
// What the connection manager's model does to its window: show, hide, raise, minimise, resize.
void installCmWindowHooks(WindowContext& ctx);
QCoro::Task<> showCmWindow(WindowContext& ctx, bool isStartup = false);
QCoro::Task<> hideCmWindow(WindowContext& ctx, bool isStartup = false);

}  // namespace app
