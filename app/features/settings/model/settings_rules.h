// The settings pages' rules: which pages show, what the toolbar switches of the
// General page write, how the terminal switches of the Display page store
// their values, and when picking a verification method asks for a permanent
// password first. Stored values outside their sets read as the defaults.
#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "session/settings_tabs.h"

namespace app {
class WindowContext;
}

namespace app::settings {

using models::SettingsTabKey;

// ---- pages ----

// General, Security, Display, Account, without those the build hides.
QList<SettingsTabKey> visibleTabKeys(bool hideGeneral, bool hideSecurity);
// From the built-in options "hide-general-settings" and "hide-security-settings".
QList<SettingsTabKey> tabKeys(WindowContext& ctx);

// ---- the General page's "Other" card ----

inline const char* const kMultiEdgeDock = "allow-multi-edge-toolbar-dock";
inline const char* const kMonitorSwitchMain = "allow-monitor-switch-main-toolbar";
inline const char* const kMonitorSwitchMin = "allow-monitor-switch-min-toolbar";

struct OptionWrite {
  QString key;
  QString value;
  bool operator==(const OptionWrite&) const = default;
};
// The local options to write when the card's switch `key` is set `on`: the
// main toolbar's monitor switch takes the minimised toolbar's with it when off.
std::vector<OptionWrite> otherCardWrites(WindowContext& ctx, const QString& key, bool on);

// ---- the Display page's terminal switches ----

inline const char* const kTerminalPersistent = "terminal-persistent";
inline const char* const kTerminalClipboardWrite = "allow-terminal-clipboard-write";

// The user default "terminal-persistent": on only as "Y"; off is "" ("N" in custom clients).
bool terminalPersistentOn(const QString& stored);
QString terminalPersistentValue(bool on, bool customClient);
// The local option "allow-terminal-clipboard-write": "Y" or "N", never "" (which asks).
bool terminalClipboardOn(const QString& stored);
QString terminalClipboardValue(bool on);
// A switch of the list can change unless its option is fixed or the settings are disabled.
bool terminalSwitchEditable(bool fixed, bool settingsDisabled);

// ---- the Security page ----

inline const char* const kUsePermanentPassword = "use-permanent-password";

// Picking `method` opens the set-password dialog first, and stores the method
// only once a password was set.
bool pickAsksForPassword(const QString& method, bool permanentPasswordSet, bool changeDisabled);
// "password", "click", or "" for both (also for any other stored value).
QString approveModeOf(const QString& stored);

}  // namespace app::settings
