// The technician model's fleet view state and the per-computer actions.
#include <QDesktopServices>
#include <QJsonObject>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/path_segment.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/log.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/technician_model.h"
#include "session/connect.h"
#include "session/multi_window_manager.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;
using models::scoped;

namespace {

// Thrown by connectFlow before it asks the server for anything.
const QString kThisComputerRefusal =
    QStringLiteral("This is your computer. Connect from a different computer.");
const QString kViewerNotOpened = QStringLiteral("The remote viewer could not be opened. Please try again.");

// "/api/devices/{id}/<what>" with the record's `id` as it stands, one segment.
QString devicePath(const QJsonObject& computer, const QString& what) {
  // An id that cannot stand as one path segment stops the action before a request is sent. The
  // throw is turned into a GlimmersteadError, the type the other refusals in these flows use.
  const QString id = fieldText(computer, "id");
  try {
    return QStringLiteral("/api/devices/%1/%2").arg(pathSegment(id), what);
  } catch (const NotAPathSegment&) {
    throw GlimmersteadError(QStringLiteral("The request could not be completed. Please try again."));
  }
}

// Built outside the coroutines: GCC 12 cannot build these initialiser lists inside one.
GlimmersteadBody renameBody(const QString& name) {
  return {{"name", name.toStdString()}};
}

// Fallback of connectFlow when the options supply no openLaunchUrl; the result says whether the
// link was taken.
bool openWithLinkHandler(WindowContext& ctx, const QString& url) {
  common::UriLink link;
  link.uriString = url;
  return common::handleUriLink(ctx, link);
}

// False without an account, and for a role that is missing, not a string or spelled otherwise,
// since the whole JSON value is compared.
bool isAdmin(const std::optional<QJsonObject>& account) {
  return account && account->value(QLatin1String("role")) == QJsonValue(QStringLiteral("admin"));
}

}  // namespace

void TechnicianModel::setSearch(const QString& text) {
  // Unchanged text sends no signal, so a field that writes its own text back during a rebuild does
  // not cause another one.
  if (text == m_search) return;
  m_search = text;
  emit changed();
}

void TechnicianModel::setOnlineOnly(bool on) {
  if (on == m_onlineOnly) return;
  m_onlineOnly = on;
  emit changed();
}

// The set holds the hidden groups, not the shown ones, so a group it has never heard of is shown.
void TechnicianModel::setGroupShown(const QString& id, bool shown) {
  if (shown)
    m_hiddenGroupIds.remove(id);
  else
    m_hiddenGroupIds.insert(id);
  emit changed();
}

void TechnicianModel::selectAllGroups() {
  m_hiddenGroupIds.clear();
  emit changed();
}

// Clearing first drops ids of groups that are no longer in m_groups. Only the groups loaded now
// are hidden: one that arrives with a later read is shown until it is hidden too.
void TechnicianModel::deselectAllGroups() {
  m_hiddenGroupIds.clear();
  for (const QJsonValue& g : m_groups)
    m_hiddenGroupIds.insert(g.toObject().value(QLatin1String("id")).toString());
  emit changed();
}

// Has to follow every change of m_computers, or search and sorting work on old records. A new
// index is built and the pointer swapped, so whoever still holds the previous one keeps it
// unaltered.
void TechnicianModel::inventoryChanged() {
  auto index = std::make_shared<FleetIndex>();
  index->reset(m_computers);
  m_fleetIndex = std::move(index);
}

QCoro::Task<void> TechnicianModel::readLocalIdentity() {
  const QJsonObject identity = co_await m_localHost.identity();
  m_localIdentity = identity;
  emit changed();
}

ActionContext TechnicianModel::actionContext(const QJsonObject& computer) const {
  return {m_account, m_localIdentity, m_busy, m_presence.online(computer), m_presence.checking(computer)};
}

// An unknown action name gives false, which makes deviceAction ignore it.
bool TechnicianModel::offers(const QString& action) const {
  if (action == QLatin1String("files")) return true;
  if (action == QLatin1String("wan-ip")) return bool(m_dialogs.wanIp);
  if (action == QLatin1String("wake")) return bool(m_dialogs.wake);
  if (action == QLatin1String("update")) return bool(m_dialogs.hostUpdate);
  if (action == QLatin1String("groups")) return bool(m_dialogs.groups);
  if (action == QLatin1String("modules")) return bool(m_options.openModules);
  if (action == QLatin1String("rename")) return bool(m_dialogs.rename);
  if (action == QLatin1String("delete")) return bool(m_dialogs.confirmDelete);
  if (action == QLatin1String("share-computer") || action == QLatin1String("share-group"))
    return bool(m_dialogs.share);
  return false;
}

// Rename, delete, groups, sharing and files go through the busy guard by way of runInScope. WAN
// IP, wake, update and modules start directly in the scope, so their open dialogs do not hold the
// page busy. The account's rights are checked here, before a flow starts; the flows themselves
// mostly rely on that.
void TechnicianModel::deviceAction(const QString& action, const QJsonObject& computer) {
  if (!offers(action)) return;
  if (action == QLatin1String("files")) {
    connectComputer(computer, true);
  } else if (action == QLatin1String("rename")) {
    if (!can(m_account, "renameComputer")) return;
    runInScope([this, computer] { return renameFlow(computer); }, "renaming a computer");
  } else if (action == QLatin1String("delete")) {
    if (!isAdmin(m_account)) return;
    runInScope([this, computer] { return deleteFlow(computer); }, "removing a computer");
  } else if (action == QLatin1String("wan-ip")) {
    m_scope.start([this, computer] { return wanIpFlow(computer); }, "Technician", "showing the WAN IP");
  } else if (action == QLatin1String("wake")) {
    m_scope.start([this, computer] { return wakeFlow(computer); }, "Technician", "waking a computer");
  } else if (action == QLatin1String("update")) {
    if (!can(m_account, "updateHost")) return;
    m_scope.start([this, computer] { return hostUpdateFlow(computer); }, "Technician", "updating a Host");
  } else if (action == QLatin1String("groups")) {
    if (!can(m_account, "manageGroups")) return;
    runInScope([this, computer] { return groupsFlow(computer); }, "choosing groups");
  } else if (action == QLatin1String("share-computer") || action == QLatin1String("share-group")) {
    const bool group = action == QLatin1String("share-group");
    if (!can(m_account, group ? "shareGroup" : "shareComputer")) return;
    runInScope([this, computer, group] { return shareFlow(computer, group); }, "sharing");
  } else if (action == QLatin1String("modules")) {
    if (!can(m_account, "manageModules")) return;
    m_scope.start([this, computer] { return modulesFlow(computer); }, "Technician", "managing modules");
  }
}

// Gathers what the Modules dialog needs and waits until it closes. The callbacks that use this
// model hold a weak reference to m_alive, because the dialog may still call them after the page
// has gone; they test it before touching the model.
QCoro::Task<void> TechnicianModel::modulesFlow(const QJsonObject& computer) {
  const std::weak_ptr<bool> alive = m_alive;
  models::ModulesOpening opening;
  opening.title = computerTitle(computer);
  opening.operations.api = m_api;
  opening.operations.clock = &m_ctx.clock();
  opening.operations.deviceId = fieldText(computer, "id");
  opening.operations.openUrl =
      m_options.openUrl ? m_options.openUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  opening.operations.closed = [alive] { return alive.expired(); };
  // Not a coroutine itself: with the page gone it throws at the call, before any task exists.
  opening.downloadBackup = [this, alive](const QJsonObject& set) {
    if (alive.expired()) throw std::runtime_error("Viewer closed");
    return downloadWrenfold(set);
  };
  // Left unset when the account may not update Hosts or no update dialog was supplied, so the
  // dialog can tell that the request is not available.
  if (can(m_account, "updateHost") && m_dialogs.hostUpdate)
    opening.requestHostUpdate = [this, alive, computer]() {
      if (alive.expired()) throw std::runtime_error("Viewer closed");
      return modulesHostUpdate(computer);
    };
  auto shown = m_options.openModules(m_ctx, opening);
  co_await std::move(shown);
}

QCoro::Task<std::optional<bool>> TechnicianModel::modulesHostUpdate(const QJsonObject& computer) {
  // A coroutine frame keeps only the reference of a reference parameter. This copy is what stays
  // valid after the first wait, even if the caller's record is gone by then.
  const QJsonObject record = computer;
  const int g = m_generation;
  auto asking = m_scope.run([this, record] { return m_dialogs.hostUpdate(record); });
  const std::optional<QVariant> answer = co_await std::move(asking);
  // The type is tested first because QVariant::toBool also converts other types: a string "yes"
  // would count as true.
  const bool started = answer && answer->typeId() == QMetaType::Bool && answer->toBool();
  // After a sign-out the fleet is left alone, yet the caller still learns that the update was
  // started.
  if (started && g == m_generation) {
    markUpdating(fieldText(record, "id"));
    refreshInBackground();
  }
  co_return started;
}

void TechnicianModel::connectComputer(const QJsonObject& computer, bool files) {
  runInScope([this, computer, files] { return connectFlow(computer, files); }, "connecting");
}

// Refuses the local computer, then tries an open desktop window, and only then asks the server for
// a launch URL. File transfers skip the window step and always request a URL.
QCoro::Task<void> TechnicianModel::connectFlow(QJsonObject computer, bool files) {
  if (isThisComputer(m_localIdentity, computer)) throw GlimmersteadError(kThisComputerRefusal);
  const QString peerId = fieldText(computer, "velmoranId");
  const int g = m_generation;
  if (!files) {
    const bool brought = co_await m_ctx.winManager().activateGlimmersteadDesktop(peerId);
    if (brought) co_return;
  }
  const QString id = fieldText(computer, "id");
  const QString url = co_await scoped(m_api->connect(id, peerId, files));
  // A launch URL that arrives after the session ended is dropped unopened.
  if (g != m_generation) co_return;
  const bool opened =
      m_options.openLaunchUrl ? m_options.openLaunchUrl(url) : openWithLinkHandler(m_ctx, url);
  if (!opened) throw GlimmersteadError(kViewerNotOpened);
}

QCoro::Task<void> TechnicianModel::renameFlow(QJsonObject computer) {
  // Taken before the dialog opens, so a sign-out while it is showing makes the answer void and
  // nothing is sent.
  const int g = m_generation;
  const std::optional<QVariant> answer = co_await m_dialogs.rename(computer);
  if (!answer || answer->typeId() != QMetaType::QString || g != m_generation) co_return;
  const QString name = answer->toString();
  const QString path = devicePath(computer, QStringLiteral("rename"));
  const GlimmersteadBody body = renameBody(name);
  co_await scoped(m_api->request(path, body));
  // Awaited rather than started on the side, so the rename ends only after the refresh cycle has.
  co_await refreshCycle(false);
}

QCoro::Task<void> TechnicianModel::deleteFlow(QJsonObject computer) {
  const int g = m_generation;
  const std::optional<QVariant> answer = co_await m_dialogs.confirmDelete(computer);
  if (!answer || answer->typeId() != QMetaType::Bool || !answer->toBool() || g != m_generation) co_return;
  const QString path = devicePath(computer, QStringLiteral("revoke"));
  // An object without members, not a missing body: request without a body is how groupsFlow reads.
  const GlimmersteadBody empty = GlimmersteadBody::object();
  co_await scoped(m_api->request(path, empty));
  co_await refreshCycle(false);
}

// The computer lives in the starting lambda, which the scope keeps until the end.
QCoro::Task<void> TechnicianModel::wanIpFlow(const QJsonObject& computer) {
  // Holds the client and the record by value and not the model, so the dialog may call it at any
  // time or not at all. No request is made until it does.
  std::function<QCoro::Task<QJsonObject>()> fetch = [api = m_api, computer] {
    return api->request(computerPath(computer, QStringLiteral("wan-ip")));
  };
  co_await scoped(m_dialogs.wanIp(computer, std::move(fetch)));
}

QCoro::Task<void> TechnicianModel::wakeFlow(const QJsonObject& computer) {
  const int g = m_generation;
  co_await scoped(m_dialogs.wake(computer));
  // Runs however the dialog was closed, since its answer is not read.
  if (g == m_generation) refresh();
}

// Shows the update as queued at once, without waiting for the server. toObject returns a copy, so
// the changed record has to be put back with replace. The loop does not stop at the first match:
// records that share the id are all marked.
void TechnicianModel::markUpdating(const QString& id) {
  for (qsizetype i = 0; i < m_computers.size(); ++i) {
    QJsonObject record = m_computers.at(i).toObject();
    if (fieldText(record, "id") != id) continue;
    record.insert(QStringLiteral("hostUpdate"),
                  QJsonObject{{QStringLiteral("phase"), QStringLiteral("queued")}});
    m_computers.replace(i, record);
  }
  // The index comes before the signal, so the rebuilding view does not pair new records with old
  // keys.
  inventoryChanged();
  emit changed();
}

QCoro::Task<void> TechnicianModel::hostUpdateFlow(const QJsonObject& computer) {
  const int g = m_generation;
  const std::optional<QVariant> answer = co_await scoped(m_dialogs.hostUpdate(computer));
  if (g != m_generation) co_return;
  if (answer && answer->typeId() == QMetaType::Bool && answer->toBool()) {
    markUpdating(fieldText(computer, "id"));
    if (m_dialogs.snackBar)
      m_dialogs.snackBar(QStringLiteral("Host update started for %1. You can keep using Viewer.")
                             .arg(fieldText(computer, "siteName")));
  }
  // Reached after a cancelled dialog as well; only the mark and the snack bar need a confirmed
  // start.
  refreshInBackground();
}

QCoro::Task<void> TechnicianModel::shareFlow(const QJsonObject& computer, bool group) {
  const int g = m_generation;
  co_await scoped(m_dialogs.share(computer, group));
  if (g == m_generation) refreshInBackground();
}

// Reads the computer's groups first and opens the dialog over them; a failed read ends the flow
// with no dialog shown.
QCoro::Task<void> TechnicianModel::groupsFlow(const QJsonObject& computer) {
  const int g = m_generation;
  const QString path = computerPath(computer, QStringLiteral("groups"));
  const QJsonObject answer = co_await scoped(m_api->request(path));
  if (g != m_generation) co_return;
  DeviceGroupsOperations ops;
  // Saves to the path read above, this time with a body: ids "a" and "b" give
  // {"groupIds":["a","b"]}. Starting from array() makes an empty choice go out as [] and not as
  // null.
  ops.save = [api = m_api, path](const QStringList& ids) {
    GlimmersteadBody list = GlimmersteadBody::array();
    for (const QString& id : ids) list.push_back(id.toStdString());
    GlimmersteadBody body = GlimmersteadBody::object();
    body["groupIds"] = std::move(list);
    return api->request(path, std::move(body));
  };
  // Without this the dialog gets no create operation, so only an administrator can be offered a
  // new group.
  if (isAdmin(m_account) && m_dialogs.createGroup)
    ops.create = [this, computer] { return m_dialogs.createGroup(computer); };
  const QList<QJsonObject> groups = jsonRows(answer.value(QLatin1String("groups")));
  // Scoped: a dialog's wait alone would resume this frame after the page went.
  auto dialog = scoped(m_dialogs.groups(computer, groups, std::move(ops)));
  co_await std::move(dialog);
  co_await refreshCycle(false);
}

// Returns quietly when the view supplied no download dialog. The record is copied because the
// caller's reference may not last through the waits.
QCoro::Task<void> TechnicianModel::downloadWrenfold(const QJsonObject& backup) {
  if (!m_dialogs.downloadBackup) co_return;
  const QJsonObject record = backup;
  // In the page's scope as well as the caller's: a page that goes ends the flow's waits.
  auto downloading = m_scope.run([this, record] { return m_dialogs.downloadBackup(record); });
  co_await std::move(downloading);
}

}  // namespace app::technician
