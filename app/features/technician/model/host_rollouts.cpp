/*
 * Decodes the server's rollout answer and drives the choice of computers, the start and the stop
 * from it. The raw answer is kept whole: a read replaces it, a start or stop replaces only its
 * rollout member, and each then rebuilds the decoded state from it. One busy flag is raised before
 * a request goes out and lowered after its answer or error, so a timer tick that meets a request
 * under way does nothing. An error locks the choice until a later request succeeds.
 */
#include "features/technician/model/host_rollouts.h"

#include <QSet>
#include <algorithm>
#include <map>

#include "core/path_segment.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "session/glimmerstead_api.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;

RolloutState RolloutState::of(const QJsonObject& answer) {
  RolloutState s;
  s.devices = jsonRows(answer.value(QLatin1String("devices")));
  // Anything but an object leaves the optional empty, which the model takes as no rollout at all.
  if (answer.value(QLatin1String("rollout")).isObject())
    s.rollout = answer.value(QLatin1String("rollout")).toObject();
  // One entry per group id, however many devices list the group; when the names differ, the last
  // one read wins. The map also orders by id, so the stable sort below leaves groups of the same
  // name in id order at every read.
  std::map<QString, QString> names;
  for (const QJsonObject& d : s.devices) {
    // Adds 1 or 0. Only a JSON true counts; a missing flag or the text "true" does not.
    s.eligibleCount += d.value(QLatin1String("eligible")) == QJsonValue(true);
    for (const QJsonObject& g : jsonRows(d.value(QLatin1String("groups"))))
      names[jsonTextAt(g, "id")] = jsonTextAt(g, "name");
  }
  for (const auto& [id, name] : names) s.groups.append({id, name});
  std::stable_sort(s.groups.begin(), s.groups.end(),
                   [](const RolloutGroup& a, const RolloutGroup& b) { return a.name < b.name; });
  return s;
}

// A rollout that is stopping still counts as running, which keeps the choice locked until the
// server reports another status. With no rollout the status is empty and matches neither.
bool RolloutState::running() const {
  const QString status = rollout ? jsonTextAt(*rollout, "status") : QString();
  return status == QLatin1String("running") || status == QLatin1String("stopping");
}

bool RolloutState::hasGroup(const QString& id) const {
  return std::any_of(groups.begin(), groups.end(), [&](const RolloutGroup& g) { return g.id == id; });
}

// An id that no device carries gives false, so a computer gone from the list is treated like an
// ineligible one.
bool RolloutState::eligible(const QString& id) const {
  return std::any_of(devices.begin(), devices.end(), [&](const QJsonObject& d) {
    return jsonTextAt(d, "id") == id && d.value(QLatin1String("eligible")) == QJsonValue(true);
  });
}

QString hostsWord(int n) {
  return n == 1 ? QStringLiteral("Host") : QStringLiteral("Hosts");
}

QString rolloutQuestionTitle(int n) {
  return QStringLiteral("Update %1 %2?").arg(n).arg(hostsWord(n));
}

QString rolloutQuestionText() {
  return QStringLiteral(
      "Hosts will update one at a time. Each Host must report the new version and come back online before "
      "the "
      "next starts.\n\nOffline Hosts and computers in active support sessions are skipped. A failure or a "
      "20-minute timeout stops the rollout. Host services restart during installation.\n\nYou can close this "
      "window while updates continue. Signing out ends your approval.");
}

// Items in any other status are counted nowhere, so the numbers may add up to less than the list:
// two completed, one failed and two waiting give "2 updated · 0 skipped · 1 failed".
QString rolloutCounts(const QJsonObject& rollout) {
  int completed = 0, skipped = 0, failed = 0;
  for (const QJsonObject& item : jsonRows(rollout.value(QLatin1String("items")))) {
    const QString s = jsonTextAt(item, "status");
    completed += s == QLatin1String("completed");
    skipped += s == QLatin1String("skipped");
    failed += s == QLatin1String("failed");
  }
  return QStringLiteral("%1 updated · %2 skipped · %3 failed").arg(completed).arg(skipped).arg(failed);
}

HostRolloutsModel::HostRolloutsModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                                     Confirm confirm)
    : m_ctx(ctx), m_api(std::move(api)), m_confirm(std::move(confirm)), m_scope(ctx) {}

// m_scope is declared last and so destroyed first, while the members its tasks use still exist.
HostRolloutsModel::~HostRolloutsModel() = default;

// Only this first read is initial: it switches to the results when a rollout is already running.
// Timer reads leave the view as the user set it.
void HostRolloutsModel::open() {
  read(true);
  m_scope.repeat(std::chrono::seconds(5), [this] { read(false); });
}

void HostRolloutsModel::read(bool initial) {
  if (m_busy) return;
  // Raised here and not in the coroutine, so a second call is turned away from this point on.
  m_busy = true;
  emit changed();
  m_scope.start([this, initial] { return reading(initial); }, "Host Rollouts", "reading the rollouts");
}

QCoro::Task<void> HostRolloutsModel::reading(bool initial) {
  try {
    const QJsonObject answer =
        co_await models::scoped(m_api->request(QStringLiteral("/api/admin/host-updates")));
    m_answer = answer;
    m_state = RolloutState::of(answer);
    m_read = true;
    m_error.reset();
    // Eligibility can change between reads. Ids that lost it or disappeared drop out, and the rest
    // keep the order in which they were chosen.
    QStringList kept;
    for (const QString& id : m_selection)
      if (m_state.eligible(id)) kept << id;
    m_selection = kept;
    // A filter on a group that no device lists any more would show an empty list, so it falls back
    // to all devices.
    if (!m_filter.isEmpty() && !m_state.hasGroup(m_filter)) m_filter.clear();
    if (initial && m_state.running()) m_resultsShown = true;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  }
  m_busy = false;
  emit changed();
}

QList<QJsonObject> HostRolloutsModel::visible() const {
  if (m_filter.isEmpty()) return m_state.devices;
  QList<QJsonObject> out;
  for (const QJsonObject& d : m_state.devices)
    for (const QJsonObject& g : jsonRows(d.value(QLatin1String("groups"))))
      if (jsonTextAt(g, "id") == m_filter) {
        out << d;
        // Leaves only the group loop, so a device appears once even if it lists the group twice.
        break;
      }
  return out;
}

bool HostRolloutsModel::stopEnabled() const {
  // running() must come first: it is true only when there is a rollout, which the dereference
  // needs.
  return running() && !m_busy && jsonTextAt(*m_state.rollout, "status") != QLatin1String("stopping");
}

void HostRolloutsModel::setFilter(const QString& groupId) {
  m_filter = groupId;
  emit changed();
}

// Ticking an id already chosen, or one more when 500 are held, changes nothing and emits nothing.
void HostRolloutsModel::setTicked(const QString& id, bool on) {
  if (!choosing() || !m_state.eligible(id)) return;
  if (on) {
    if (m_selection.contains(id) || m_selection.size() >= kRolloutLimit) return;
    m_selection << id;
  } else {
    m_selection.removeAll(id);
  }
  emit changed();
}

void HostRolloutsModel::replace(QStringList ids) {
  m_selection = std::move(ids);
  emit changed();
}

// Takes the eligible computers in the server's order up to the limit: of 620, the first 500. The
// earlier selection is replaced.
void HostRolloutsModel::selectAllEligible() {
  if (!choosing()) return;
  QStringList ids;
  for (const QJsonObject& d : m_state.devices)
    if (d.value(QLatin1String("eligible")) == QJsonValue(true) && ids.size() < kRolloutLimit)
      ids << jsonTextAt(d, "id");
  replace(ids);
}

// Replaces the selection too, so computers chosen outside the filtered group are dropped.
void HostRolloutsModel::selectGroup() {
  if (!choosing() || m_filter.isEmpty()) return;
  QStringList ids;
  for (const QJsonObject& d : visible())
    if (d.value(QLatin1String("eligible")) == QJsonValue(true) && ids.size() < kRolloutLimit)
      ids << jsonTextAt(d, "id");
  replace(ids);
}

void HostRolloutsModel::clear() {
  replace({});
}

void HostRolloutsModel::showResults(bool on) {
  m_resultsShown = on && m_state.rollout.has_value();
  emit changed();
}

void HostRolloutsModel::start() {
  if (m_busy || m_selection.isEmpty() || running() || m_error) return;
  m_scope.start([this] { return starting(); }, "Host Rollouts", "starting a rollout");
}

QCoro::Task<void> HostRolloutsModel::starting() {
  // A copy, because timer reads go on while the question is open and may shorten m_selection. The
  // request then names as many computers as the title did.
  const QStringList ids = m_selection;
  QCoro::Task<bool> asking = m_confirm(rolloutQuestionTitle(int(ids.size())), rolloutQuestionText());
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || m_busy) co_return;
  m_busy = true;
  emit changed();
  try {
    GlimmersteadBody list = GlimmersteadBody::array();
    for (const QString& id : ids.mid(0, kRolloutLimit)) list.push_back(id.toStdString());
    const GlimmersteadBody body{{"deviceIds", list}};
    // The same path as the read; the body is what makes it a start.
    const QJsonObject answer =
        co_await models::scoped(m_api->request(QStringLiteral("/api/admin/host-updates"), body));
    // Thrown so that an answer without a rollout takes the same way as a server error: the message
    // is shown and the selection stays.
    if (!answer.value(QLatin1String("rollout")).isObject())
      throw GlimmersteadError(QStringLiteral("Could not start the Host updates."));
    // The devices stay those of the last read; the next read renews them.
    m_answer[QLatin1String("rollout")] = answer.value(QLatin1String("rollout"));
    m_state = RolloutState::of(m_answer);
    m_resultsShown = true;
    m_selection.clear();
    m_error.reset();
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  }
  m_busy = false;
  emit changed();
}

void HostRolloutsModel::stop() {
  if (m_busy || !running()) return;
  // The path is built before the busy flag is raised, so an id that pathSegment refuses can return
  // without leaving the model busy.
  QString path;
  try {
    path = QStringLiteral("/api/admin/host-updates/") + pathSegment(jsonTextAt(*m_state.rollout, "id")) +
           QStringLiteral("/stop");
  } catch (const NotAPathSegment&) {
    m_error = QStringLiteral("Could not stop the Host updates.");
    emit changed();
    return;
  }
  m_busy = true;
  emit changed();
  // stopping() takes the path by reference; the lambda's copy is what it refers to.
  m_scope.start([this, path] { return stopping(path); }, "Host Rollouts", "stopping a rollout");
}

QCoro::Task<void> HostRolloutsModel::stopping(const QString& path) {
  try {
    const QJsonObject answer = co_await models::scoped(m_api->request(path, GlimmersteadBody::object()));
    if (!answer.value(QLatin1String("rollout")).isObject())
      throw GlimmersteadError(QStringLiteral("Could not stop the Host updates."));
    m_answer[QLatin1String("rollout")] = answer.value(QLatin1String("rollout"));
    m_state = RolloutState::of(m_answer);
    m_error.reset();
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  }
  m_busy = false;
  emit changed();
}

}  // namespace app::technician
