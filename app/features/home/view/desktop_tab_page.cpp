/*
 * Builds the main window's tab frame: a DesktopTabController is registered in the window's
 * container, gets a Home tab that can't be closed, and is handed to the DesktopTab that fills the
 * page. The settings button goes through onAddSetting, which leaves the rest to the session code.
 */
#include "features/home/view/desktop_tab_page.h"

#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/home/view/desktop_home_page.h"
#include "kit/widgets/controls.h"
#include "session/settings_tabs.h"
#include "session/tabbar_widget.h"

namespace app::desktop {

DesktopTabPage::DesktopTabPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_controller(std::make_shared<DesktopTabController>(DesktopTabType::main)) {
  // Registered before the Home page is constructed, so a container lookup made during that
  // construction already finds it.
  ctx.container().put(m_controller);
  auto home = std::make_shared<TabInfo>();
  home->key = home->label = QStringLiteral("Home");
  home->selectedIcon = QStringLiteral("home");
  home->unselectedIcon = QStringLiteral("home");
  home->closable = false;
  home->page = new DesktopHomePage(ctx);
  m_controller->add(home);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DesktopTabOptions options;
  if (!ctx.bind().isIncomingOnly() && !ctx.bind().isDisableSettings()) {
    options.tail = new common::ActionIcon(
        ctx, QStringLiteral("settings"), QStringLiteral("Settings"), [&ctx] { onAddSetting(ctx); }, false, 12,
        27);
    options.tail->setObjectName(QStringLiteral("settingsButton"));
  }
  column->addWidget(new DesktopTab(ctx, *m_controller, options));
}

void DesktopTabPage::onAddSetting(WindowContext& ctx, models::SettingsTabKey initialPage) {
  models::openSettingsTab(ctx, initialPage);
}

}  // namespace app::desktop
