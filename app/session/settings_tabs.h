// The settings window's pages by key, and the hooks through which features
// below the shell open them: the home page's "Change Password" and gear, and
// the main window's Settings tab. The shell registers SettingsHooks and
// SetPasswordDialogHook in the main window's container.
#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace app {
class WindowContext;
}

namespace app::models {

enum class SettingsTabKey { general, safety, display, account };

// "general", "safety", "display" or "account".
QString settingsTabKeyName(SettingsTabKey key);

struct SettingsHooks {
  // A new settings page, open at `initialPage`.
  std::function<QWidget*(SettingsTabKey initialPage)> makePage;
  // Opens the Settings tab at a visible key, or moves the open one there.
  std::function<void(SettingsTabKey key)> switch2page;
  // The visible keys, in order.
  std::function<QList<SettingsTabKey>()> tabKeys;
};

// Opens the permanent-password dialog; `notEmptyCallback` runs once a password was stored.
struct SetPasswordDialogHook {
  std::function<void(std::function<void()> notEmptyCallback)> open;
};

// Adds the closable "Settings" tab to the window's tab controller with a page
// open at `initialPage`; selects the tab when it is open already. Does nothing
// without a controller; a page that cannot be made is logged.
void openSettingsTab(WindowContext& ctx, SettingsTabKey initialPage = SettingsTabKey::general);

}  // namespace app::models
