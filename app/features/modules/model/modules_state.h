// The Manage Modules dialog's state without widgets: the computer's module
// observation merged so that what is shown never goes backwards, the settings
// form, detection, save, sync and download, and the 15-second refresh with the
// next-check and activity-expiry timers on the window's clock.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/modules/model/modules_exchanges.h"

namespace app::modules {

// What the view opens for the state: the folder picker and the nested settings dialog.
struct ModulesDialogs {
  // The chosen folder; none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>()> pickFolder;
  // True when the nested settings dialog saved.
  std::function<QCoro::Task<bool>()> openSettings;
};

class ModulesState {
 public:
  ModulesState(models::Clock& clock, ModulesExchanges exchanges, bool settingsOnly);
  ~ModulesState();
  ModulesState(const ModulesState&) = delete;
  ModulesState& operator=(const ModulesState&) = delete;

  void setDialogs(ModulesDialogs dialogs) { m_dialogs = std::move(dialogs); }
  // A redraw is due.
  void setOnChanged(std::function<void()> fn) { m_onChanged = std::move(fn); }
  // The dialog should close with this result.
  void setOnClose(std::function<void(bool)> fn) { m_onClose = std::move(fn); }

  // The first load and the 15-second refresh.
  void start();
  // The dialog went: timers stop, later answers change nothing.
  void close();
  bool isOpen() const { return m_open; }

  // ---- operations ----
  QCoro::Task<void> reload();
  QCoro::Task<void> refreshObservation(bool force);
  void acceptObservation(const QJsonObject& observation);
  void select(const QJsonObject& module);
  QCoro::Task<void> detect();
  QCoro::Task<void> save();
  QCoro::Task<void> syncNow();
  QCoro::Task<void> download(const QJsonObject& set);
  QCoro::Task<void> browseFolder();
  QCoro::Task<void> chooseDetectedFolder(const QString& path);
  QCoro::Task<void> openSettings();
  QCoro::Task<void> updateHost();
  // Refresh status.
  QCoro::Task<void> refreshStatus();
  // The auto-detect check box, the Enabled switch and the folder field.
  void setAutoDetectFolder(bool on);
  void setEnabled(bool on);
  void setFolderText(const QString& text);
  // Runs an operation in the state's scope (for the view's buttons).
  void run(std::function<QCoro::Task<void>()> op, const char* what);

  // ---- fields ----
  const std::optional<QJsonObject>& observation() const { return m_observation; }
  const std::optional<QString>& selectedId() const { return m_selectedId; }
  bool settingsOnly() const { return m_settingsOnly; }
  bool enabled() const { return m_enabled; }
  bool editing() const { return m_editing; }
  bool autoDetectFolder() const { return m_autoDetectFolder; }
  bool autoStartEntraPass() const { return m_autoStartEntraPass; }
  void setAutoStartEntraPass(bool on) { m_autoStartEntraPass = on; }
  QString folderField;
  QString processCheckField;
  QString overdueField;
  QString localKeepField;
  // The retention field of "localPolicy.daily" and the like, made when first asked for.
  QString& retentionField(const QString& key) { return m_retentionFields[key]; }
  bool busy() const { return m_busy; }
  bool downloading() const { return m_downloading; }
  bool detecting() const { return m_detecting; }
  bool syncing() const { return m_syncing; }
  bool refreshing() const { return m_refreshing; }
  const std::optional<QString>& error() const { return m_error; }
  const std::optional<QJsonObject>& detection() const { return m_detection; }
  const std::optional<QJsonObject>& syncProgress() const { return m_syncProgress; }
  int generation() const { return m_generation; }
  const std::optional<double>& knownNextCheckAt() const { return m_knownNextCheckAt; }
  bool checkDue() const { return m_checkDue; }
  const std::optional<QString>& activityKey() const { return m_activityKey; }
  bool activityExpired() const { return m_activityExpired; }
  const ModulesExchanges& exchanges() const { return m_ex; }

  // ---- views of the observation and derived values ----
  QList<QJsonObject> modules() const;
  std::optional<QJsonObject> current() const;
  QJsonObject backupStatus() const;
  std::optional<QJsonObject> automaticActivity() const;
  bool activityStale() const;
  bool activityActive() const;
  bool newerCompletedCheck() const;
  std::optional<QJsonObject> displayedProgress() const;
  bool showingActivity() const;
  bool showSyncProgress() const;
  std::optional<double> syncFraction() const;
  bool inspectingLocalBackup() const;
  QStringList detectedFolders() const;
  // The site's stored `enabled` (true or 1).
  bool storedEnabled() const;
  // The time used for due checks: the status's `observedAt`, else now.
  double observationTime() const;
  qint64 nowMs() const;

 private:
  void changed();
  QString folderValue() const;
  void armCheckTimer(qint64 deadline, double nextCheckAt);
  void armActivityTimer(qint64 ttl, const QString& key);
  void tick();
  ProgressCallback closedGuard(std::function<void(const QJsonObject&)> fn) const;

  models::Clock& m_clock;
  ModulesExchanges m_ex;
  ModulesDialogs m_dialogs;
  bool m_settingsOnly;
  std::function<void()> m_onChanged;
  std::function<void(bool)> m_onClose;
  std::shared_ptr<bool> m_openFlag = std::make_shared<bool>(true);
  bool m_open = true;

  std::optional<QJsonObject> m_observation;
  std::optional<QString> m_selectedId;
  bool m_enabled = false;
  bool m_editing = false;
  bool m_autoDetectFolder = true;
  bool m_autoStartEntraPass = true;
  QMap<QString, QString> m_retentionFields;
  bool m_busy = false;
  bool m_downloading = false;
  bool m_detecting = false;
  bool m_syncing = false;
  bool m_refreshing = false;
  std::optional<QString> m_error;
  std::optional<QJsonObject> m_detection;
  std::optional<QJsonObject> m_syncProgress;
  int m_generation = 0;
  std::optional<qint64> m_lastRefreshAt;
  std::optional<double> m_knownNextCheckAt;
  bool m_checkDue = false;
  std::optional<QString> m_activityKey;
  bool m_activityExpired = false;
  models::Timer m_refreshTimer;
  models::Timer m_checkTimer;
  models::Timer m_activityTimer;
  // Last: it goes first, ending every pending exchange, wait and timer.
  models::CallScope m_scope;
};

// The six retention keys, local policy first, periods daily, weekly, monthly.
QStringList retentionKeys();

}  // namespace app::modules
