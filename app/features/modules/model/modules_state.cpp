/*
 * Keeps the dialog's copy of the computer's module records and runs loading, folder detection,
 * saving and syncing around it. acceptObservation merges a loaded answer with the previous one, so
 * that late reports do not replace newer ones, and arms the timers behind m_checkDue and
 * m_activityExpired. reload also refills the form through select, while refreshObservation leaves
 * the form alone and is dropped during editing. Both draw a number from m_generation, which
 * decides whose answer counts. Once close or the destructor clears m_open, late answers and timers
 * no longer change what is shown.
 */
#include "features/modules/model/modules_state.h"

#include <QDateTime>
#include <QJsonArray>
#include <algorithm>
#include <stdexcept>

#include "core/clock.h"
#include "features/modules/model/json_reads.h"
#include "features/modules/model/wrenfold_texts.h"

namespace app::modules {

namespace {

using namespace std::chrono_literals;
using models::GlimmersteadBody;
using models::GlimmersteadError;

const QString kWrenfold = QStringLiteral("wrenfold");
// QTimer counts in int milliseconds; a later deadline is reached in steps.
constexpr qint64 kLongestTimerMs = 2147483647;
constexpr qint64 kActivityTimerMs = 90000;
const char* const kPolicies[] = {"localPolicy", "remotePolicy"};
const char* const kPeriods[] = {"daily", "weekly", "monthly"};

// The flag may arrive as a boolean or as a number: true and 1 mean on, while 2, "1" or a missing
// value mean off.
bool enabledValue(const QJsonValue& v) {
  return isTrue(v) || (isNumber(v) && v.toDouble() == 1);
}

QJsonObject siteOf(const QJsonObject& module) {
  return objectOf(module.value("site"));
}

// Decides whether an earlier status may be carried into a new record. A changed epoch or revision
// counts as another site, so nothing is carried over; a key absent on both sides compares equal.
bool sameSite(const QJsonObject& previous, const QJsonObject& module) {
  if (previous.value("id") != module.value("id")) return false;
  const QJsonObject a = siteOf(previous), b = siteOf(module);
  for (const char* key : {"id", "epoch", "revision"})
    if (a.value(key) != b.value(key)) return false;
  return true;
}

// " 48 " gives 48; an empty text or "4.5" gives no value, which bodyValue writes as null and
// within refuses.
std::optional<qint64> parseInteger(const QString& text) {
  bool ok = false;
  const qint64 v = text.trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

GlimmersteadBody bodyValue(const std::optional<qint64>& v) {
  return v ? GlimmersteadBody(*v) : GlimmersteadBody(nullptr);
}

GlimmersteadBody bodyValue(const QJsonValue& v) {
  if (isNumber(v)) {
    const double d = v.toDouble();
    // Whole numbers below 9e15 are exactly representable in a double, so 3.0 is sent as the
    // integer 3 without loss; 2.5 stays a fraction.
    if (d == std::floor(d) && std::fabs(d) < 9e15) return GlimmersteadBody(qint64(d));
    return GlimmersteadBody(d);
  }
  if (v.isString()) return GlimmersteadBody(v.toString().toStdString());
  if (v.isBool()) return GlimmersteadBody(v.toBool());
  return GlimmersteadBody(nullptr);
}

// Cycle 7, generation 2, sequence 15 gives "7:2:15". A change in one of the three makes a new key,
// and with it a new expiry timer.
QString activityKeyOf(const QJsonObject& activity) {
  return QStringList{displayText(activity.value("cycleId")), displayText(activity.value("generation")),
                     displayText(activity.value("sequence"))}
      .join(QLatin1Char(':'));
}

bool within(const std::optional<qint64>& v, qint64 low, qint64 high) {
  return v && *v >= low && *v <= high;
}

}  // namespace

QStringList retentionKeys() {
  QStringList keys;
  for (const char* policy : kPolicies)
    for (const char* period : kPeriods) keys << QStringLiteral("%1.%2").arg(policy, period);
  return keys;
}

ModulesState::ModulesState(models::Clock& clock, ModulesExchanges exchanges, bool settingsOnly)
    : m_clock(clock), m_ex(std::move(exchanges)), m_settingsOnly(settingsOnly), m_scope(clock) {}

ModulesState::~ModulesState() {
  m_open = false;
  *m_openFlag = false;
}

void ModulesState::start() {
  run([this] { return reload(); }, "loading modules");
  m_refreshTimer = m_scope.repeat(15s, [this] { tick(); });
}

void ModulesState::tick() {
  // An observation arriving during editing would be discarded, and a running sync requests its own
  // refreshes, so the tick stays out of both. It passes force because its 15 s rhythm already
  // spaces the requests.
  if (m_open && m_enabled && !m_editing && !m_busy && !m_syncing)
    run([this] { return refreshObservation(true); }, "refreshing modules");
}

void ModulesState::close() {
  if (!m_open) return;
  // The flags go down before the fields are emptied, so a timer or answer that comes later finds
  // the panel closed.
  m_open = false;
  *m_openFlag = false;
  m_refreshTimer.cancel();
  m_checkTimer.cancel();
  m_activityTimer.cancel();
  m_retentionFields.clear();
  folderField.clear();
  processCheckField.clear();
  overdueField.clear();
  localKeepField.clear();
}

void ModulesState::run(std::function<QCoro::Task<void>()> op, const char* what) {
  m_scope.start(std::move(op), "Modules", what);
}

void ModulesState::changed() {
  if (m_open && m_onChanged) m_onChanged();
}

qint64 ModulesState::nowMs() const {
  return m_clock.now().toMSecsSinceEpoch();
}

// The callback checks the flag through its own copy of m_openFlag before it calls fn. After
// closing or destruction it therefore throws into whoever reports progress, and never reaches an
// fn that captured this object.
ProgressCallback ModulesState::closedGuard(std::function<void(const QJsonObject&)> fn) const {
  return [open = m_openFlag, fn = std::move(fn)](const QJsonObject& record) {
    if (!*open) throw std::runtime_error("Panel closed");
    if (fn) fn(record);
  };
}

// ---- views ----

QList<QJsonObject> ModulesState::modules() const {
  QList<QJsonObject> out;
  if (!m_observation) return out;
  for (const QJsonValue& v : listOf(m_observation->value("modules"))) out << objectOf(v);
  return out;
}

// Looks the selected id up afresh in the latest observation, so callers get a copy of the newest
// record, or nothing when that module is no longer listed.
std::optional<QJsonObject> ModulesState::current() const {
  if (!m_selectedId) return std::nullopt;
  for (const QJsonObject& m : modules())
    if (m.value("id").isString() && m.value("id").toString() == *m_selectedId) return m;
  return std::nullopt;
}

QJsonObject ModulesState::backupStatus() const {
  const auto c = current();
  return c ? objectOf(c->value("status")) : QJsonObject();
}

std::optional<QJsonObject> ModulesState::automaticActivity() const {
  const QJsonValue a = backupStatus().value("activity");
  if (!a.isObject() || isTrue(a.toObject().value("terminal"))) return std::nullopt;
  return a.toObject();
}

// An activity goes stale either because its record says so or because the local timer ran out
// while no newer record came.
bool ModulesState::activityStale() const {
  const auto a = automaticActivity();
  return a && (isTrue(a->value("stale")) || m_activityExpired);
}

bool ModulesState::activityActive() const {
  return automaticActivity() && !activityStale();
}

// Tells whether a check received later has overtaken the outcome of the last sync. With
// completedAt 1000, a check received at 1200 does and one at 1000 does not. When the status was
// unavailable there is no completion time, so the baseline taken at the start of syncNow is
// compared instead.
bool ModulesState::newerCompletedCheck() const {
  if (!m_syncProgress) return false;
  const QString phase = textOf(m_syncProgress->value("phase"));
  const auto received = number(backupStatus().value("lastCheckReceivedAt"));
  if (!received) return false;
  if (phase == QLatin1String("complete") || phase == QLatin1String("error")) {
    const auto completed = number(m_syncProgress->value("completedAt"));
    return completed && *received > *completed;
  }
  if (phase == QLatin1String("status-unavailable")) {
    const auto baseline = number(m_syncProgress->value("checkBaseline"));
    return baseline && *received > *baseline;
  }
  return false;
}

// A running sync takes precedence. Afterwards its outcome stays until a newer check or an activity
// received later displaces it: with completedAt 1000, an activity received at 1100 is shown, one
// received at 900 is not. Without a completion time the check baseline is the reference.
std::optional<QJsonObject> ModulesState::displayedProgress() const {
  if (m_syncing) return m_syncProgress;
  const auto activity = automaticActivity();
  if (!m_syncProgress || newerCompletedCheck()) return activity;
  if (activity) {
    const auto receivedAt = number(activity->value("receivedAt"));
    const QJsonValue completed = m_syncProgress->value("completedAt");
    const auto reference =
        isNumber(completed) ? number(completed) : number(m_syncProgress->value("checkBaseline"));
    if (receivedAt && reference && *receivedAt > *reference) return activity;
  }
  return m_syncProgress;
}

bool ModulesState::showingActivity() const {
  const auto activity = automaticActivity();
  const auto shown = displayedProgress();
  return activity && shown && *shown == *activity;
}

bool ModulesState::showSyncProgress() const {
  return m_syncing || (showingActivity() && !activityStale());
}

bool ModulesState::inspectingLocalBackup() const {
  const auto shown = displayedProgress();
  return shown && modules::inspectingLocalBackup(*shown);
}

std::optional<double> ModulesState::syncFraction() const {
  const auto shown = displayedProgress();
  return shown ? modules::syncFraction(*shown) : std::nullopt;
}

QStringList ModulesState::detectedFolders() const {
  QStringList out;
  if (!m_detection || textOf(m_detection->value("outcome")) != QLatin1String("multiple-folders")) return out;
  for (const QJsonValue& v : listOf(m_detection->value("folders")))
    if (v.isString()) out << v.toString();
  return out;
}

bool ModulesState::storedEnabled() const {
  const auto c = current();
  return c && enabledValue(siteOf(*c).value("enabled"));
}

double ModulesState::observationTime() const {
  const QJsonValue at = backupStatus().value("observedAt");
  return isNumber(at) ? at.toDouble() : double(nowMs());
}

// An empty path stands for automatic detection, even while folderField shows a folder that was
// found.
QString ModulesState::folderValue() const {
  return m_autoDetectFolder ? QString() : folderField;
}

// ---- select and merge ----

void ModulesState::select(const QJsonObject& module) {
  m_selectedId = textOf(module.value("id"));
  const QJsonObject site = siteOf(module);
  const QJsonObject settings = objectOf(module.value("settings"));
  m_enabled = enabledValue(site.value("enabled"));
  folderField = textOf(settings.value("folder"));
  // Must be decided before the next line fills the field: a folder taken from the status is only
  // displayed and does not switch automatic detection off.
  m_autoDetectFolder = folderField.isEmpty();
  if (folderField.isEmpty()) folderField = textOf(objectOf(module.value("status")).value("folder"));
  // The settings-only panel is always in editing. Elsewhere a configured module opens for viewing,
  // and an unconfigured one opens for editing only if it has no site object yet.
  if (m_settingsOnly)
    m_editing = true;
  else if (isTrue(module.value("configured")))
    m_editing = false;
  else
    m_editing = !module.value("site").isObject();
  const auto field = [&](const char* key, int fallback) {
    const auto v = number(settings.value(key));
    return v ? displayText(settings.value(key)) : QString::number(fallback);
  };
  overdueField = field("overdueHours", 48);
  localKeepField = field("localKeep", 10);
  processCheckField = field("processCheckMinutes", 120);
  // Only an explicit false turns this off; a missing or mistyped setting counts as on.
  m_autoStartEntraPass = !isFalse(settings.value("autoStartEntraPass"));
  for (const char* policy : kPolicies) {
    const QJsonObject counts = objectOf(site.value(policy));
    for (const char* period : kPeriods) {
      const QJsonValue count = counts.value(period);
      // Without stored counts the defaults for daily, weekly and monthly are 3, 1, 6 under
      // localPolicy and 3, 1, 1 under remotePolicy.
      int fallback = 1;
      if (QLatin1String(period) == QLatin1String("daily")) fallback = 3;
      if (QLatin1String(period) == QLatin1String("monthly") &&
          QLatin1String(policy) == QLatin1String("localPolicy"))
        fallback = 6;
      retentionField(QStringLiteral("%1.%2").arg(policy, period)) =
          isNumber(count) ? displayText(count) : QString::number(fallback);
    }
  }
}

void ModulesState::acceptObservation(const QJsonObject& observation) {
  // Taken before m_observation is replaced below, since current reads from it. On the first load
  // it is an empty object, which sameSite does not match to a kWrenfold record.
  const QJsonObject previous = current().value_or(QJsonObject());
  const QJsonObject old = objectOf(previous.value("status"));
  QJsonArray merged;
  for (const QJsonValue& v : listOf(observation.value("modules"))) {
    QJsonObject module = objectOf(v);
    if (textOf(module.value("id")) != kWrenfold || !module.value("id").isString()) {
      merged.append(module);
      continue;
    }
    QJsonObject incoming = objectOf(module.value("status"));
    if (sameSite(previous, module)) {
      const auto oldReceived = number(old.value("lastCheckReceivedAt"));
      const auto newReceived = number(incoming.value("lastCheckReceivedAt"));
      // A check known from time 500 is kept when the new record says 500, 450 or nothing. Its
      // fields are copied as a group, so that times, phase and detail describe the same check.
      if (oldReceived && (!newReceived || *newReceived <= *oldReceived)) {
        for (const char* key :
             {"lastCheckAt", "lastCheckReceivedAt", "nextCheckAt", "phase", "detail", "awaitingFirstCheck"})
          if (old.contains(key)) incoming.insert(key, old.value(key));
        const QJsonValue activity = incoming.value("activity");
        const auto receivedAt = number(objectOf(activity).value("receivedAt"));
        // An activity received before the check that was kept is outdated, so it is dropped.
        if (activity.isObject() && receivedAt && *receivedAt < *oldReceived) incoming.remove("activity");
      }
      const QJsonValue oldActivity = old.value("activity"), newActivity = incoming.value("activity");
      const auto oldGeneration = number(objectOf(oldActivity).value("generation"));
      const auto newGeneration = number(objectOf(newActivity).value("generation"));
      if (oldActivity.isObject() && newActivity.isObject() && oldGeneration && newGeneration) {
        const auto oldSequence = number(oldActivity.toObject().value("sequence"));
        const auto newSequence = number(newActivity.toObject().value("sequence"));
        // Generation decides first and sequence only breaks a tie: generation 3, sequence 1 is
        // newer than generation 2, sequence 9, while generation 2, sequence 8 is older than that.
        // Without both sequences a tie keeps the incoming activity.
        const bool older =
            *newGeneration < *oldGeneration ||
            (*newGeneration == *oldGeneration && oldSequence && newSequence && *newSequence < *oldSequence);
        if (older) {
          incoming.insert("activity", oldActivity);
          // observedAt has to travel with the activity, because the time to live below is
          // expiresAt minus observedAt; mixing two records would give a wrong span.
          if (old.contains("observedAt"))
            incoming.insert("observedAt", old.value("observedAt"));
          else
            incoming.remove("observedAt");
        }
      }
    }
    module.insert("status", incoming);
    merged.append(module);
  }
  QJsonObject stored = observation;
  stored.insert("modules", merged);
  m_observation = stored;

  QJsonObject status;
  for (const QJsonValue& v : merged)
    if (textOf(v.toObject().value("id")) == kWrenfold) {
      status = objectOf(v.toObject().value("status"));
      break;
    }
  const double observedAt =
      isNumber(status.value("observedAt")) ? status.value("observedAt").toDouble() : double(nowMs());

  // The Host's next check.
  const auto next = number(status.value("nextCheckAt"));
  // An unchanged check time leaves the running timer alone, so repeated refreshes do not restart
  // it. The check can only become due here, not go back to waiting.
  if (next && m_knownNextCheckAt && *next == *m_knownNextCheckAt) {
    if (*next <= observedAt) m_checkDue = true;
  } else {
    m_checkTimer.cancel();
    m_knownNextCheckAt = next;
    m_checkDue = !next || *next <= observedAt;
    // Only the span between the two times is used: observed at 1000 and next at 61000 gives a
    // deadline 60000 ms ahead on the steady clock. Later changes to the wall clock do not move it.
    if (!m_checkDue) armCheckTimer(m_clock.steadyMilliseconds() + qint64(*next - observedAt), *next);
  }

  // The watched Host activity's expiry.
  const QJsonValue activityValue = status.value("activity");
  const QJsonObject activity = objectOf(activityValue);
  if (activityValue.isObject() && !isTrue(activity.value("terminal"))) {
    const QString key = activityKeyOf(activity);
    // For the same key the first timer keeps running and an expiry already reached stays in force;
    // resending an unchanged activity does not extend its life.
    if (m_activityKey && key == *m_activityKey) {
      if (isTrue(activity.value("stale"))) m_activityExpired = true;
    } else {
      m_activityTimer.cancel();
      m_activityKey = key;
      const auto expiresAt = number(activity.value("expiresAt"));
      const auto statusObservedAt = number(status.value("observedAt"));
      // If either time is missing the span is 0 and the activity counts as expired at once. Longer
      // spans are capped, so 200000 ms waits only 90000.
      const qint64 ttl = expiresAt && statusObservedAt ? qint64(*expiresAt - *statusObservedAt) : 0;
      m_activityExpired = isTrue(activity.value("stale")) || ttl < 1;
      if (!m_activityExpired) armActivityTimer(std::clamp<qint64>(ttl, 0, kActivityTimerMs), key);
    }
  } else {
    m_activityTimer.cancel();
    m_activityKey.reset();
    m_activityExpired = false;
  }
}

void ModulesState::armCheckTimer(qint64 deadline, double nextCheckAt) {
  // A deadline 30 days off is 2592000000 ms, more than one timer can hold. The first shot waits
  // 2147483647 ms, and the callback then arms another for the remaining 444516353.
  const qint64 wait = std::clamp<qint64>(deadline - m_clock.steadyMilliseconds(), 0, kLongestTimerMs);
  m_checkTimer = m_scope.singleShot(std::chrono::milliseconds(wait), [this, deadline, nextCheckAt] {
    // The captured time identifies the schedule this timer was armed for; if an observation has
    // since brought another one, the shot is ignored.
    if (!m_open || !m_knownNextCheckAt || *m_knownNextCheckAt != nextCheckAt) return;
    if (m_clock.steadyMilliseconds() < deadline) return armCheckTimer(deadline, nextCheckAt);
    m_checkDue = true;
    changed();
  });
}

void ModulesState::armActivityTimer(qint64 ttl, const QString& key) {
  m_activityTimer = m_scope.singleShot(std::chrono::milliseconds(ttl), [this, key] {
    if (!m_open || m_activityKey != key) return;
    m_activityExpired = true;
    changed();
  });
}

// ---- loads ----

QCoro::Task<void> ModulesState::reload() {
  // Answers can return in a different order from their requests. An answer is accepted only if no
  // later load has taken a number in the meantime.
  const int g = ++m_generation;
  if (m_open) {
    m_busy = true;
    m_error.reset();
    changed();
  }
  try {
    auto loading = m_ex.loadModules();
    const QJsonObject answer = co_await std::move(loading);
    if (m_open && g == m_generation) {
      acceptObservation(answer);
      const QList<QJsonObject> all = modules();
      if (!all.isEmpty()) {
        // Stays on the selected module while it is still listed, otherwise falls to the first.
        // select then overwrites the form fields, including text that was not saved.
        QJsonObject chosen = all.front();
        for (const QJsonObject& m : all)
          if (m_selectedId && textOf(m.value("id")) == *m_selectedId) {
            chosen = m;
            break;
          }
        select(chosen);
      }
    }
  } catch (const std::exception&) {
    if (m_open) m_error = QStringLiteral("Could not load module settings. Please refresh.");
  }
  if (!m_open) co_return;
  m_busy = false;
  changed();
  if (m_enabled && m_editing) run([this] { return detect(); }, "detecting the backup folder");
}

QCoro::Task<void> ModulesState::refreshObservation(bool force) {
  // One refresh runs at a time. An unforced one is also skipped within 10 s of the last start, so
  // a burst of progress reports causes few loads.
  if (m_refreshing) co_return;
  const qint64 now = m_clock.steadyMilliseconds();
  if (!force && m_lastRefreshAt && now - *m_lastRefreshAt < 10000) co_return;
  const int g = ++m_generation;
  m_refreshing = true;
  m_lastRefreshAt = now;
  try {
    auto loading = m_ex.loadModules();
    const QJsonObject answer = co_await std::move(loading);
    // Editing is tested again because it may have begun while the answer was on its way.
    if (m_open && !m_editing && g == m_generation) {
      acceptObservation(answer);
      changed();
    }
  } catch (const std::exception&) {
    // The next tick tries again.
  }
  m_refreshing = false;
}

// ---- detection and folders ----

QCoro::Task<void> ModulesState::detect() {
  const auto module = current();
  if (m_detecting || !module || !isTrue(module->value("interactiveSupported"))) co_return;
  // Remembers which folder was asked about. If the user changes it during the wait, the answer or
  // failure belongs to the old folder and is ignored, and the last line of this method starts
  // another round.
  const QString sent = folderValue();
  m_detecting = true;
  m_detection.reset();
  changed();
  try {
    auto detecting = m_ex.runAction(QStringLiteral("discover"), sent, closedGuard({}));
    const QJsonObject answer = co_await std::move(detecting);
    if (m_open && folderValue() == sent) {
      m_detection = answer;
      // In automatic mode folderValue stays empty whatever is written here, so filling the field
      // does not look like a change and trigger another detection.
      if (m_autoDetectFolder) folderField = textOf(answer.value("folder"));
    }
  } catch (const std::exception&) {
    if (m_open && folderValue() == sent) m_detection = QJsonObject{{"phase", "error"}};
  }
  if (!m_open) co_return;
  // Must be cleared before the restart below, since detect returns at once while it is set.
  m_detecting = false;
  changed();
  if (folderValue() != sent) run([this] { return detect(); }, "detecting the backup folder");
}

QCoro::Task<void> ModulesState::browseFolder() {
  if (!m_dialogs.pickFolder) co_return;
  auto picking = m_dialogs.pickFolder();
  const std::optional<QString> path = co_await std::move(picking);
  if (!path || !m_open) co_return;
  m_autoDetectFolder = false;
  folderField = *path;
  m_detection.reset();
  changed();
  co_await detect();
}

QCoro::Task<void> ModulesState::chooseDetectedFolder(const QString& path) {
  const QString chosen = path;
  // Only a folder from the current detection result is accepted, so a choice made from an outdated
  // list has no effect.
  if (m_busy || m_detecting || !detectedFolders().contains(chosen)) co_return;
  m_autoDetectFolder = false;
  folderField = chosen;
  m_detection.reset();
  changed();
  co_await detect();
}

void ModulesState::setAutoDetectFolder(bool on) {
  m_autoDetectFolder = on;
  m_detection.reset();
  changed();
  run([this] { return detect(); }, "detecting the backup folder");
}

void ModulesState::setFolderText(const QString& text) {
  folderField = text;
  m_detection.reset();
  changed();
}

void ModulesState::setEnabled(bool on) {
  m_enabled = on;
  const auto module = current();
  // A module without a site has nothing stored to view, so switching it either way opens the form.
  if (module && !module->value("site").isObject()) m_editing = true;
  changed();
  if (on) run([this] { return detect(); }, "detecting the backup folder");
}

// ---- save, sync, download ----

QCoro::Task<void> ModulesState::save() {
  const auto module = current();
  if (!module) co_return;
  // Automatic mode would send an empty folder and leave open which of several candidates is meant,
  // so the user has to pick one first.
  if (m_autoDetectFolder && !detectedFolders().isEmpty()) {
    m_error = QStringLiteral("Choose one of the detected backup folders before saving.");
    changed();
    co_return;
  }
  const QJsonObject site = siteOf(*module);
  // Compared with the stored state now, because the reload after saving replaces that state with
  // the new one.
  const bool newlyEnabled = m_enabled && !enabledValue(site.value("enabled"));
  const QString folder = m_autoDetectFolder ? QString() : folderField.trimmed();
  const auto overdue = parseInteger(overdueField);
  const auto processCheck = parseInteger(processCheckField);
  GlimmersteadBody body = GlimmersteadBody::object();
  // The revision goes back as it was loaded, or as 0 when the site has none.
  body["revision"] = site.contains("revision") ? bodyValue(site.value("revision")) : GlimmersteadBody(0);
  body["enabled"] = m_enabled;
  body["folder"] = folder.toStdString();
  body["overdueHours"] = bodyValue(overdue);
  body["processCheckMinutes"] = bodyValue(processCheck);
  body["autoStartEntraPass"] = m_autoStartEntraPass;
  bool retentionValid = true;
  for (const char* policy : kPolicies) {
    const QJsonValue zone = objectOf(site.value(policy)).value("timeZone");
    GlimmersteadBody counts = GlimmersteadBody::object();
    counts["timeZone"] = zone.isString() ? zone.toString().toStdString() : std::string("America/Vancouver");
    for (const char* period : kPeriods) {
      const auto count = parseInteger(retentionField(QStringLiteral("%1.%2").arg(policy, period)));
      const bool daily = QLatin1String(period) == QLatin1String("daily");
      // Daily counts run from 1 to 365, weekly and monthly from 0 to 365. An unreadable entry
      // fails too, so the null it puts in the body is not sent.
      if (!within(count, daily ? 1 : 0, 365)) retentionValid = false;
      counts[period] = bodyValue(count);
    }
    body[policy] = counts;
  }
  // Only the first refusal in this order is shown, and nothing is sent while one stands. An empty
  // folder is refused only when backups are on and the folder is chosen by hand.
  std::optional<QString> refusal;
  if (!retentionValid)
    refusal = QStringLiteral("Enter valid retention counts (0–365; at least one daily).");
  else if (!within(processCheck, 15, 1440))
    refusal = QStringLiteral("Check EntraPass every 15–1440 minutes.");
  else if (m_enabled && !m_autoDetectFolder && folder.isEmpty())
    refusal = QStringLiteral("Choose the backup folder on this computer.");
  else if (!within(overdue, 1, 8760))
    refusal = QStringLiteral("Enter a warning interval between 1 and 8760 hours.");
  if (refusal) {
    m_error = refusal;
    changed();
    co_return;
  }
  m_busy = true;
  m_error.reset();
  changed();
  try {
    auto saving = m_ex.saveSettings(std::move(body));
    co_await std::move(saving);
    if (!m_open) co_return;
    if (m_settingsOnly) {
      // Busy is cleared before the callback, and the coroutine returns right after it without
      // touching members, since the callback may close the panel.
      m_busy = false;
      if (m_onClose) m_onClose(true);
      co_return;
    }
    co_await reload();
    // Runs after the reload so that syncNow takes its baseline from the fresh status. Saving again
    // with backups already on starts no sync.
    if (newlyEnabled && m_open) co_await syncNow();
  } catch (const std::exception&) {
    if (m_open) m_error = QStringLiteral("Settings were not saved. Refresh and try again.");
  }
  if (!m_open) co_return;
  m_busy = false;
  changed();
}

QCoro::Task<void> ModulesState::syncNow() {
  if (m_syncing) co_return;
  const auto received = number(backupStatus().value("lastCheckReceivedAt"));
  // The last check known before the sync starts. With none it is 0, so a check with a later
  // receipt time counts as newer.
  const double baseline = received.value_or(0);
  m_syncing = true;
  m_syncProgress = QJsonObject{{"phase", "queued"}};
  changed();
  const auto withBaseline = [baseline](QJsonObject record) {
    // Stamped onto reports and outcomes alike, because each new record replaces the previous one
    // and would otherwise lose the baseline.
    record.insert("checkBaseline", baseline);
    return record;
  };
  try {
    auto progress = closedGuard([this, withBaseline](const QJsonObject& record) {
      m_syncProgress = withBaseline(record);
      changed();
      // Left unforced, so the 10 s gap applies however often progress is reported.
      run([this] { return refreshObservation(false); }, "refreshing modules");
    });
    auto syncing = m_ex.runAction(QStringLiteral("sync"), QString(), std::move(progress));
    const QJsonObject answer = co_await std::move(syncing);
    if (m_open) {
      m_syncProgress = withBaseline(answer);
      changed();
    }
    if (textOf(answer.value("phase")) == QLatin1String("complete")) {
      // m_syncing remains set through this pause and the reload, so the finished progress stays on
      // display and a second sync cannot start.
      co_await models::Sleep(m_clock, 5s);
      if (m_open) co_await reload();
    }
  } catch (const GlimmersteadError& e) {
    // A failed request does not prove that the sync failed, so the phase says only that the status
    // is unavailable. The baseline lets newerCompletedCheck retire this message once a later check
    // arrives.
    if (m_open)
      m_syncProgress = withBaseline(QJsonObject{{"phase", "status-unavailable"}, {"message", e.message}});
  } catch (const std::exception&) {
    if (m_open)
      m_syncProgress = withBaseline(
          QJsonObject{{"phase", "status-unavailable"},
                      {"message", "Progress could not be refreshed. The Host may still be syncing."}});
  }
  if (!m_open) co_return;
  m_syncing = false;
  changed();
}

QCoro::Task<void> ModulesState::download(const QJsonObject& set) {
  // The copy lives in the coroutine, so the caller's object need not outlast the download.
  const QJsonObject record = set;
  if (!m_ex.downloadBackup) co_return;
  m_busy = true;
  m_downloading = true;
  m_error.reset();
  changed();
  try {
    auto downloading = m_ex.downloadBackup(record);
    co_await std::move(downloading);
  } catch (const std::exception&) {
    if (m_open) m_error = QStringLiteral("Download did not finish. Refresh and try again.");
  }
  if (!m_open) co_return;
  m_busy = false;
  m_downloading = false;
  changed();
}

QCoro::Task<void> ModulesState::openSettings() {
  if (!m_dialogs.openSettings) co_return;
  auto opening = m_dialogs.openSettings();
  const bool saved = co_await std::move(opening);
  // The settings panel answers true through its m_onClose after a successful save; without that,
  // nothing is reloaded.
  if (!saved || !m_open) co_return;
  m_detection.reset();
  co_await reload();
  // m_enabled was just refilled by the reload, so the sync depends on the stored switch and not on
  // its value before the dialog opened.
  if (m_open && m_enabled) co_await syncNow();
}

QCoro::Task<void> ModulesState::updateHost() {
  if (!m_ex.requestHostUpdate) co_return;
  auto asking = m_ex.requestHostUpdate();
  const std::optional<bool> started = co_await std::move(asking);
  // No answer and false both leave the dialog open. It closes only when an update was started, and
  // passes false because no settings were saved.
  if (started.value_or(false) && m_open && m_onClose) m_onClose(false);
}

QCoro::Task<void> ModulesState::refreshStatus() {
  // Dropping the last sync outcome first lets displayedProgress fall back to the Host's own
  // activity, if there is one.
  m_syncProgress.reset();
  co_await reload();
}

}  // namespace app::modules
