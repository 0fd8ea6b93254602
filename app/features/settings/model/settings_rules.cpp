/*
 * Turns stored option texts and flags into answers for the settings pages, and switch states back
 * into texts. The functions keep no state and store nothing: otherCardWrites only returns the
 * writes for its caller to carry out. Text comparisons are exact, so "y" doesn't count as "Y".
 */
#include "features/settings/model/settings_rules.h"

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"

namespace app::settings {

// The list's order is fixed, and it is never empty, since Display and Account can't be hidden.
QList<SettingsTabKey> visibleTabKeys(bool hideGeneral, bool hideSecurity) {
  QList<SettingsTabKey> keys;
  if (!hideGeneral) keys << SettingsTabKey::general;
  if (!hideSecurity) keys << SettingsTabKey::safety;
  keys << SettingsTabKey::display << SettingsTabKey::account;
  return keys;
}

QList<SettingsTabKey> tabKeys(WindowContext& ctx) {
  auto hidden = [&ctx](const char* key) {
    return ctx.bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
  };
  return visibleTabKeys(hidden("hide-general-settings"), hidden("hide-security-settings"));
}

std::vector<OptionWrite> otherCardWrites(WindowContext& ctx, const QString& key, bool on) {
  std::vector<OptionWrite> writes{{key, common::bool2option(ctx, key, on)}};
  const QString min = QString::fromLatin1(kMonitorSwitchMin);
  // Only switching the main one off adds a second write; switching it on leaves the minimised
  // toolbar's value alone.
  if (key == QLatin1String(kMonitorSwitchMain) && !on)
    writes.push_back({min, common::bool2option(ctx, min, false)});
  return writes;
}

bool terminalPersistentOn(const QString& stored) {
  return stored == QLatin1String("Y");
}

QString terminalPersistentValue(bool on, bool customClient) {
  if (on) return QStringLiteral("Y");
  return customClient ? QStringLiteral("N") : QString();
}

bool terminalClipboardOn(const QString& stored) {
  return stored == QLatin1String("Y");
}

QString terminalClipboardValue(bool on) {
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

bool terminalSwitchEditable(bool fixed, bool settingsDisabled) {
  return !fixed && !settingsDisabled;
}

bool pickAsksForPassword(const QString& method, bool permanentPasswordSet, bool changeDisabled) {
  // Where changing the password is disabled, the dialog would be of no use, so the method is taken
  // without one.
  return method == QLatin1String(kUsePermanentPassword) && !permanentPasswordSet && !changeDisabled;
}

QString approveModeOf(const QString& stored) {
  if (stored == QLatin1String("password") || stored == QLatin1String("click")) return stored;
  return {};
}

}  // namespace app::settings
