// The main window's page: its tab frame with the Home tab, and the settings
// button that opens (or selects) the Settings tab.
#pragma once

#include <QWidget>
#include <memory>

#include "kit/tab_controller.h"
#include "session/settings_tabs.h"

namespace app {
class WindowContext;
}

namespace app::desktop {

class DesktopTabPage : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopTabPage(WindowContext& ctx, QWidget* parent = nullptr);
  DesktopTabController& controller() { return *m_controller; }
  // A second call selects the open Settings tab.
  static void onAddSetting(WindowContext& ctx,
                           models::SettingsTabKey initialPage = models::SettingsTabKey::general);

 private:
  std::shared_ptr<DesktopTabController> m_controller;
};

}  // namespace app::desktop
