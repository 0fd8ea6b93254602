// The technician page's state and work, without widgets: the window's one
// account client, the signed-in account, the fleet and its presence, the
// sign-in flows and the cycle that keeps the fleet fresh (a full load after
// sign-in, a background refresh every 5 s with metadata at most every 30 s, a
// back-off after 429, and presence judged again every second). Results of a
// generation that a sign-out or a lost session ended are dropped.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/technician/model/device_groups.h"
#include "features/technician/model/fleet.h"
#include "features/technician/model/glimmerstead_local_host.h"
#include "features/technician/model/glimmerstead_sign_in_callback.h"
#include "session/glimmerstead_api.h"
#include "session/glimmerstead_modules.h"
#include "session/glimmerstead_presence.h"

namespace app {
class WindowContext;
}

namespace app::technician {

struct TechnicianOptions {
  // The account server; the build's origin when empty.
  QString origin;
  // One more authority to trust besides the system's (the stand-in's).
  QString extraCaFile;
  // Opens a page in the default browser; false when the system refuses.
  std::function<bool(const QUrl&)> openUrl;
  // Where the saved sign-in is kept; none: the keychain, through the runner.
  std::shared_ptr<models::GlimmersteadCredentialStore> credentials;
  // Hands a checked launch URL to the link handler; false when it was not taken.
  std::function<bool(const QString& launchUrl)> openLaunchUrl;
  // The same for a QuickSupport grant, opened as a QuickSupport session.
  std::function<bool(const QString& launchUrl)> openQuickSupportUrl;
  // Put before /Applications where this Mac's Host is looked for.
  QString hostRoot;
  // The backup download's longest pause between two pieces; the client's own when none.
  std::optional<std::chrono::milliseconds> downloadIdleLimit;
  // Opens "Activity and access" with the page's client: the administration
  // dialog for an administrator, else the group activity dialog. None: not offered.
  std::function<void(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> client, bool admin)>
      openActivityAndAccess;
  // Opens a computer's Manage Modules dialog (the shell's opener); "modules" is offered with it.
  std::function<QCoro::Task<void>(WindowContext& ctx, const models::ModulesOpening& opening)> openModules;
};

// The dialogs the fleet's actions wait for, supplied by the view (and the
// dialogs of later work by their openers): an action without one is not offered.
struct TechnicianDialogs {
  using Answer = QCoro::Task<std::optional<QVariant>>;
  // The name typed, trimmed and not empty, as text; none when cancelled.
  std::function<Answer(const QJsonObject& computer)> rename;
  // True when the technician confirmed removing the computer.
  std::function<Answer(const QJsonObject& computer)> confirmDelete;
  // The Host update dialog: true when the approval was taken.
  std::function<Answer(const QJsonObject& computer)> hostUpdate;
  // The Wake PC dialog; its answer is not read.
  std::function<Answer(const QJsonObject& computer)> wake;
  // The WAN IP dialog over the one fetch it may make.
  std::function<Answer(const QJsonObject& computer, std::function<QCoro::Task<QJsonObject>()> fetch)> wanIp;
  // The groups dialog over the computer's groups as read; true once saved.
  std::function<Answer(const QJsonObject& computer, const QList<QJsonObject>& groups,
                       DeviceGroupsOperations ops)>
      groups;
  // The create-group dialog: the new group as a QJsonObject, none when cancelled.
  std::function<Answer(const QJsonObject& computer)> createGroup;
  // The share dialog for the computer or its group: true when shared.
  std::function<Answer(const QJsonObject& computer, bool group)> share;
  // A snack bar on the page.
  std::function<void(const QString& text)> snackBar;
  // `_downloadWrenfold` of a backup record (`id`, `site_id`): panel, stream, completion.
  std::function<QCoro::Task<void>(const QJsonObject& backup)> downloadBackup;
};

// Names each computer of an inventory in the core's peer options
// (`glimmerstead-name` of its peer text), where the tab labels and the
// file-transfer window find it; only names that changed are written.
void nameComputersInCore(WindowContext& ctx, const QJsonArray& computers);

class TechnicianModel : public QObject {
  Q_OBJECT
 public:
  TechnicianModel(WindowContext& ctx, TechnicianOptions options = {});
  ~TechnicianModel() override;

  // Reads the sign-in options, resumes a saved sign-in and starts the timers.
  void start();

  const std::shared_ptr<models::GlimmersteadApi>& client() const { return m_api; }
  const std::optional<QJsonObject>& account() const { return m_account; }
  const QJsonArray& computers() const { return m_computers; }
  const QJsonArray& groups() const { return m_groups; }
  const QSet<QString>& hiddenGroupIds() const { return m_hiddenGroupIds; }
  const models::GlimmersteadPresence& presence() const { return m_presence; }
  const std::optional<QString>& errorLine() const { return m_errorLine; }
  const std::optional<QString>& notice() const { return m_notice; }
  bool busy() const { return m_busy; }
  bool twoStepPending() const { return m_twoStepPending; }
  bool emailMode() const { return m_emailMode; }
  bool showPassword() const { return m_showPassword; }
  bool browserOffered() const { return m_browserOffered; }
  bool emailOffered() const { return m_emailOffered; }
  bool callbackPending() const { return m_callback != nullptr; }
  bool inventoryDelayed() const { return m_inventoryDelayed; }
  int listGeneration() const { return m_listGeneration; }
  int generation() const { return m_generation; }
  // No operation, refresh or read under way.
  bool idle() const { return !m_busy && !m_backgroundInFlight && !m_inventoryFlight && !m_metadataFlight; }
  bool online(const QJsonObject& computer) const { return m_presence.online(computer); }
  bool checking(const QJsonObject& computer) const { return m_presence.checking(computer); }

  // ---- the fleet view and its actions ----
  const QString& search() const { return m_search; }
  void setSearch(const QString& text);
  bool onlineOnly() const { return m_onlineOnly; }
  void setOnlineOnly(bool on);
  void setGroupShown(const QString& id, bool shown);
  void selectAllGroups();
  void deselectAllGroups();
  FleetFilter filter() const { return {m_search, m_hiddenGroupIds, m_onlineOnly}; }
  // The fleet's search and sort keys, made again with every inventory read.
  const std::shared_ptr<const FleetIndex>& fleetIndex() const { return m_fleetIndex; }
  // The local Host's identity as last read; empty while none is known.
  const QJsonObject& localIdentity() const { return m_localIdentity; }
  GlimmersteadLocalHost& localHost() { return m_localHost; }
  ActionContext actionContext(const QJsonObject& computer) const;
  void setDialogs(TechnicianDialogs dialogs) { m_dialogs = std::move(dialogs); }
  // Whether the action's flow can run here (its dialog is there).
  bool offers(const QString& action) const;
  // `_deviceAction`: the named action for the computer; nothing when its guard fails.
  void deviceAction(const QString& action, const QJsonObject& computer);
  // The cloud-backup download the Modules dialog hands its backups to; fails
  // with the runner's or the download's error after its dialogs have closed.
  QCoro::Task<void> downloadWrenfold(const QJsonObject& backup);
  const TechnicianOptions& options() const { return m_options; }
  // `_connect` through the busy guard.
  void connectComputer(const QJsonObject& computer, bool files = false);
  // Opens the Manage Users window (or brings it to the front) through the busy guard.
  void openManageUsers(bool dark);
  // The signed-in account may manage users.
  bool mayManageUsers() const;

  // The sign-in fields; the model empties them where a flow says so.
  const QString& email() const { return m_email; }
  const QString& password() const { return m_password; }
  const QString& code() const { return m_code; }
  void setEmail(const QString& text) { m_email = text; }
  void setPassword(const QString& text) { m_password = text; }
  void setCode(const QString& text) { m_code = text; }

  // Foreground operations: one at a time under the busy flag.
  void signIn();
  void kestraneSignIn();
  void emailSignIn();
  void forgotPassword();
  void clearRememberedUsername();
  void signOut();
  void refresh();
  // The view's own switches.
  void cancelPasswordSignIn();
  void cancelSignIn();
  void toggleEmailMode();
  void toggleShowPassword();

 signals:
  // The state changed: the view rebuilds.
  void changed();
  // The model set the field texts.
  void fieldsChanged();

 public:
  // A read in flight that later callers join.
  struct Flight;

 private:
  void runInScope(std::function<QCoro::Task<void>()> op, const char* what);
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> op);
  QCoro::Task<void> restoreAtStart();
  QCoro::Task<void> readOptions();
  QCoro::Task<void> refreshCycle(bool background);
  QCoro::Task<void> refreshInventory(bool foreground);
  QCoro::Task<void> readInventory(int g, bool foreground);
  QCoro::Task<void> refreshMetadata();
  QCoro::Task<void> readMetadata(int g);
  QCoro::Task<void> backgroundRefresh(int g);
  QCoro::Task<void> passwordSignIn();
  QCoro::Task<void> browserSignIn();
  QCoro::Task<void> linkSignIn();
  QCoro::Task<void> completeSignIn(QJsonObject start, QString path, QString timedOut);
  void refreshInBackground();
  void refreshFailed(std::exception_ptr error, int g);
  void statusTick();
  void clearSession();
  void inventoryChanged();
  QCoro::Task<void> connectFlow(QJsonObject computer, bool files);
  QCoro::Task<void> renameFlow(QJsonObject computer);
  QCoro::Task<void> deleteFlow(QJsonObject computer);
  QCoro::Task<void> wanIpFlow(const QJsonObject& computer);
  QCoro::Task<void> wakeFlow(const QJsonObject& computer);
  QCoro::Task<void> hostUpdateFlow(const QJsonObject& computer);
  QCoro::Task<void> groupsFlow(const QJsonObject& computer);
  QCoro::Task<void> shareFlow(const QJsonObject& computer, bool group);
  QCoro::Task<void> modulesFlow(const QJsonObject& computer);
  QCoro::Task<std::optional<bool>> modulesHostUpdate(const QJsonObject& computer);
  void markUpdating(const QString& id);
  QCoro::Task<void> readLocalIdentity();
  void closeCallback();
  [[noreturn]] static void fail(const QString& message);

  WindowContext& m_ctx;
  TechnicianOptions m_options;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  models::GlimmersteadPresence m_presence;
  std::optional<qint64> m_lastMetadataTime;
  int m_generation = 0;
  std::shared_ptr<Flight> m_inventoryFlight;
  std::shared_ptr<Flight> m_metadataFlight;
  bool m_inventoryDelayed = false;
  qint64 m_backoffDeadline = 0;
  QString m_statusSnapshot;
  std::unique_ptr<GlimmersteadSignInCallback> m_callback;
  std::optional<QJsonObject> m_account;
  QJsonArray m_computers;
  QJsonArray m_groups;
  QSet<QString> m_hiddenGroupIds;
  QString m_search;
  bool m_onlineOnly = false;
  std::shared_ptr<const FleetIndex> m_fleetIndex = std::make_shared<FleetIndex>();
  GlimmersteadLocalHost m_localHost;
  QJsonObject m_localIdentity;
  TechnicianDialogs m_dialogs;
  int m_listGeneration = 0;
  std::optional<QString> m_errorLine;
  bool m_busy = false;
  bool m_backgroundInFlight = false;
  bool m_browserOffered = false;
  bool m_emailOffered = false;
  bool m_emailMode = false;
  bool m_showPassword = false;
  bool m_twoStepPending = false;
  std::optional<QString> m_notice;
  QString m_email;
  QString m_password;
  QString m_code;
  // Gone with the page: what a dialog still open holds of it stops working.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  // Last: it goes first, ending every pending request, wait and timer.
  models::CallScope m_scope;
};

}  // namespace app::technician
