// The page of the main window's Settings tab: the list of the visible
// settings pages on the left and the chosen page on the right, each page in a
// navigator of its own and blocked while this computer is watched or
// controlled.
//
// Use: the shell hands `switch2page`, `tabKeys` and a maker of this page to the
// features below it (SettingsHooks); the page is keyed "Settings".
#pragma once

#include <QList>
#include <QMap>
#include <QWidget>

#include "session/settings_tabs.h"

class QButtonGroup;
class QStackedWidget;

namespace app {
class WindowContext;
}

namespace app::settings {

class SettingsNavigator;
class BlockedPage;

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(WindowContext& ctx, models::SettingsTabKey initialPage = models::SettingsTabKey::general,
                     QWidget* parent = nullptr);

  // Opens (adds) the Settings tab at a visible key and moves an open page
  // there; any other key does nothing.
  static void switch2page(WindowContext& ctx, models::SettingsTabKey key);
  static QList<models::SettingsTabKey> tabKeys(WindowContext& ctx);

  // Shows the page of a key the list holds.
  void jumpTo(models::SettingsTabKey key);
  models::SettingsTabKey current() const { return m_current; }
  SettingsNavigator* navigator(models::SettingsTabKey key) const { return m_navigators.value(key); }
  BlockedPage* blockedPage(models::SettingsTabKey key) const { return m_blocked.value(key); }

 private:
  QWidget* buildPage(models::SettingsTabKey key);

  WindowContext& m_ctx;
  QList<models::SettingsTabKey> m_keys;
  QButtonGroup* m_tabs;
  QStackedWidget* m_stack;
  QMap<models::SettingsTabKey, SettingsNavigator*> m_navigators;
  QMap<models::SettingsTabKey, BlockedPage*> m_blocked;
  models::SettingsTabKey m_current = models::SettingsTabKey::general;
};

}  // namespace app::settings

namespace app::settings {
// Registers this feature's SettingsHooks in the window's container.
void installSettingsHooks(WindowContext& ctx);
}  // namespace app::settings
