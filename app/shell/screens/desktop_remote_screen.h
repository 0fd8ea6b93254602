// The remote-desktop window: its tab page with one RemotePage per session, the
// first tab made from the window's start arguments, the handlers of tab
// selection and removal, the calls other windows make to it ("new_remote_desktop",
// "active_session", "get_cached_session_data", ...), and the loop that closes
// the window once its last tab has gone. The camera window is the same window
// with a ViewCameraPage per session, opened by "new_view_camera".
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "core/call_scope.h"
#include "core/clock.h"
#include "core/consts.h"

namespace app {
class WindowContext;
}

namespace app::desktop {

class ConnectionTabPage;
class DesktopTabController;
class RemotePage;
class ViewCameraPage;
namespace widgets {
class SessionTabPage;
}

class DesktopRemoteScreen : public QWidget {
  Q_OBJECT
 public:
  // `params` are the window's start arguments with "windowId".
  // `type`: RemoteDesktop or ViewCamera.
  DesktopRemoteScreen(WindowContext& ctx, QJsonObject params, QWidget* parent = nullptr,
                      WindowType type = WindowType::RemoteDesktop);
  ~DesktopRemoteScreen() override;

  DesktopTabController& controller();
  ConnectionTabPage& tabPage() { return *m_tabPage; }
  int windowId() const;
  RemotePage* page(const QString& key) const;
  ViewCameraPage* cameraPage(const QString& key) const;

  // Opens a tab for a JSON object of the start-argument keys; throws on an
  // argument of the wrong shape, before any tab is added.
  void newRemoteDesktop(const QJsonObject& args);
  // The session page of a tab, of either kind; none without one.
  widgets::SessionTabPage* sessionPage(const QString& key) const;
  // Answers the cached data of the tab `id` and, with `close`, hands its session away.
  std::optional<QString> getCachedSessionData(const QString& id, bool close);
  // Passes left of the closing loop; none while it does not run.
  std::optional<int> closingPassesLeft() const { return m_closingPasses; }

 private:
  // Adds the tab of a RemotePage made from the arguments.
  void addTab(const QJsonObject& args, bool select);
  void onSelected(const QString& key);
  void onRemoveId(const QString& key);
  void closingPass();
  void installMethods();
  void updateRemoteCount();

  QString logPrefix() const;

  WindowContext& m_ctx;
  QJsonObject m_params;
  const WindowType m_type;
  ConnectionTabPage* m_tabPage;
  std::optional<int> m_closingPasses;
  models::Timer m_closingTimer;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop
