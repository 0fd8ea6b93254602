/*
 * Turns settings page keys into their string names and opens the window's single Settings tab,
 * using the page hook registered in the window's container when there is one.
 */
#include "session/settings_tabs.h"

#include <QDebug>
#include <QLabel>
#include <exception>
#include <memory>

#include "core/window_context.h"
#include "kit/tab_controller.h"
#include "session/log.h"

namespace app::models {

QString settingsTabKeyName(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return QStringLiteral("general");
    case SettingsTabKey::safety:
      return QStringLiteral("safety");
    case SettingsTabKey::display:
      return QStringLiteral("display");
    case SettingsTabKey::account:
      return QStringLiteral("account");
  }
  // Reached only by a value outside the enum, which yields a null string.
  return {};
}

void openSettingsTab(WindowContext& ctx, SettingsTabKey initialPage) {
  auto* controller = ctx.container().find<desktop::DesktopTabController>();
  if (!controller) return;
  const QString key = QStringLiteral("Settings");
  // The tab key doubles as the uniqueness check: an open tab is only selected, and `initialPage`
  // is not passed on to it.
  if (const int open = controller->indexOf(key); open >= 0) {
    controller->jumpTo(open, false);
    return;
  }
  try {
    auto settings = std::make_shared<desktop::TabInfo>();
    settings->key = settings->label = key;
    settings->selectedIcon = settings->unselectedIcon = QStringLiteral("settings");
    settings->closable = true;
    auto* hooks = ctx.container().find<SettingsHooks>();
    // A missing hook object and an empty `makePage` both lead to the placeholder, as does a hook
    // that returns null.
    QWidget* page = hooks && hooks->makePage ? hooks->makePage(initialPage) : nullptr;
    if (!page) {
      // A window without the settings feature still shows its tab.
      auto* placeholder = new QLabel(key);
      placeholder->setAlignment(Qt::AlignCenter);
      page = placeholder;
    }
    settings->page = page;
    controller->add(settings);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to open the settings:" << e.what();
  }
}

}  // namespace app::models
