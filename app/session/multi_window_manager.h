// The registry and post office of a window's session sub-windows. In the main
// window it knows every sub-window by kind and which are shown, opens each
// session in the right window (a tab in an open one, a hidden one brought back,
// or a new one) and writes the JSON every sub-window starts with. Sub-windows
// use theirs to call the main window.
//
// Use: `ctx.winManager()`; every call between windows is queued by the runner
// and answers a MultiWindowCallResult (an error when the target has gone).
// A window answers other windows' calls through `setMethod(name, handler)`.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>

#include "core/consts.h"

namespace app {
class WindowContext;
}

namespace app::utils {

// The answer of a called window; the empty result holds an invalid QVariant.
using MultiWindowCallResult = runner::Reply;

struct NewSessionOptions {
  std::optional<bool> forceRelay;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
  std::optional<bool> isRDP;
  bool quickSupport = false;
  std::optional<QString> switchUuid;
};

class VelmoranMultiWindowManager : public QObject {
  Q_OBJECT

 public:
  explicit VelmoranMultiWindowManager(WindowContext& ctx);
  ~VelmoranMultiWindowManager() override;

  std::set<int> inactiveWindows;
  std::set<int> activeWindows;
  // Told in order, each awaited, when the active set changes.
  std::vector<std::function<QCoro::Task<>()>> activeWindowListeners;

  // Main gives {0}; Unknown a list of its own that nothing keeps.
  QList<int>& windowsOf(WindowType type);

  QCoro::Task<MultiWindowCallResult> call(WindowType type, QString method, QVariant arg);

  QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newFileTransfer(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newViewCamera(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newPortForward(QString peerId, bool isRDP,
                                                    NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newTerminal(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newFileDrop(QString peerId, std::optional<QString> password,
                                                 QStringList paths);
  QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString method, QString peerId,
                                                NewSessionOptions options);
  QCoro::Task<bool> activateGlimmersteadDesktop(QString peerId);
  QCoro::Task<> moveTabToNewWindow(int windowId, QString peerId, QString sessionId, WindowType type);
  QCoro::Task<> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                   std::optional<QRectF> screenRect, int windowTypeIndex);
  QCoro::Task<QStringList> getOtherRemoteWindowCoords(int windowId);

  QCoro::Task<> registerActiveWindow(int windowId);
  QCoro::Task<> unregisterActiveWindow(int windowId);
  QCoro::Task<> closeAllSubWindows();
  void clearWindowType(WindowType type);
  // None for the main window.
  QCoro::Task<> windowOnTop(std::optional<int> windowId);

  // The sub-window JSON every writer makes, in its member order.
  static QString sessionJson(WindowType type, const QString& peerId, const NewSessionOptions& options);
  static QString terminalJson(const QString& peerId, const NewSessionOptions& options);

  // Calls from other windows: one handler per method name; an unknown method
  // answers "not_implemented". Replaces a handler of the same name.
  using MethodHandler = std::function<QCoro::Task<runner::Reply>(QVariant arg, int caller)>;
  void setMethod(const QString& method, MethodHandler handler);
  bool hasMethod(const QString& method) const { return m_methods.count(method) > 0; }
  // Calls of methods the window does not know yet wait until its start-up has
  // set them up; after this they answer "not_implemented".
  void markStartedUp();
  // Sees every call before its handler; an answer ends the call there.
  using MethodInterceptor =
      std::function<QCoro::Task<std::optional<runner::Reply>>(QString method, QVariant arg, int caller)>;
  MethodInterceptor interceptor;
  // The main window's own methods ("show", "hide", "connect", ...).
  void installMainWindowMethods();
  // Ends the application once no window is shown (the main window's listener).
  QCoro::Task<> onActiveWindowChanged();

  // Closes the Manage Users window when it is open; set by whoever opens it,
  // and awaited first when all sub-windows close.
  std::function<QCoro::Task<>()> closeManageUsersWindow;

  // Replaceable for tests: the technician app's guard against this Mac's own Host.
  std::function<QCoro::Task<std::optional<QString>>(QString peerId)> requireOtherComputer;

 private:
  QCoro::Task<MultiWindowCallResult> openSession(bool openInTabs, WindowType type, QString method,
                                                 QString peerId, QString json,
                                                 std::optional<QRectF> screenRect = std::nullopt);
  QCoro::Task<int> newSessionWindow(WindowType type, QString peerId, QString json, bool placedByScreen);
  QCoro::Task<> notifyActiveWindow();
  QCoro::Task<> closeWindows(WindowType type);
  QCoro::Task<std::optional<QString>> hostGuard(const QString& peerId);
  runner::WindowPort* port() const;
  // Drops the ids of windows the runner no longer has from every list and set.
  void forgetClosedWindows();

  WindowContext& m_ctx;
  QList<int> m_main{0};
  QList<int> m_remoteDesktop, m_fileTransfer, m_viewCamera, m_portForward, m_terminal, m_unknown;
  std::map<QString, MethodHandler> m_methods;
  QPointer<QObject> m_terminating;
  bool m_startedUp = false;

 signals:
  void startedUp();
};

// The main window's handler of "connect" calls it; set by the connect helpers.
using ConnectHandler = std::function<QCoro::Task<>(QVariantMap request)>;

}  // namespace app::utils
