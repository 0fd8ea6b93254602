// The port-forward window's tab page: one tab per computer, tunnel or RDP, each
// a PortForwardPage; the calls other windows make to this window
// ("new_port_forward", "onDestroy", "rebuild"); the window's title for the
// selected tab. The window closes when its last tab goes, and its close button
// closes every tunnel at once without asking.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/port_forward/view/port_forward_page.h"

namespace app {
class WindowContext;
}
namespace app::desktop {
class DesktopTabController;
}

namespace app::views {

// The arguments of "new_port_forward": a JSON object with a text `id` and a
// boolean `isRDP`; none otherwise.
std::optional<QJsonObject> newPortForwardArguments(const QString& json);

class PortForwardTabPage : public QWidget {
  Q_OBJECT
 public:
  // `params` are the window's start parameters with "windowId".
  PortForwardTabPage(WindowContext& ctx, QJsonObject params, PortForwardUiFactory makeUi = {},
                     QWidget* parent = nullptr);
  ~PortForwardTabPage() override;

  desktop::DesktopTabController& controller() { return *m_controller; }
  int windowId() const;
  PortForwardPage* page(const QString& key) const;

  // Adds the tab of the parameters in the given mode; a peer's open tab stays as it is.
  void addTab(const QJsonObject& args, bool isRDP);
  // The window's close button: every tab goes, and the window may close.
  QCoro::Task<bool> handleWindowCloseButton();

 private:
  void onRemoveId();
  void installMethods();

  WindowContext& m_ctx;
  QJsonObject m_params;
  const bool m_isRDP;
  PortForwardUiFactory m_makeUi;
  std::shared_ptr<desktop::DesktopTabController> m_controller;
  // Last: the window calls end with the page.
  models::CallScope m_scope;
};

}  // namespace app::views
