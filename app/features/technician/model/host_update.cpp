/*
 * Turns the server's update state for one computer into the dialog's texts and buttons, and keeps
 * that state fresh by polling. The screen is computed from the computer, the state, the error and
 * the approving flag alone, so the model only changes these and emits changed. Reads and the
 * approval exclude each other through the approving flag: while it is set no new read begins. An
 * approval needs a state from a successful read, because the build it names comes from there.
 */
#include "features/technician/model/host_update.h"

#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/fleet.h"
#include "session/glimmerstead_api.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;

namespace {

// activity, else pending; none when neither is an object.
std::optional<QJsonObject> activityOf(const QJsonObject& state) {
  for (const char* key : {"activity", "pending"})
    if (const QJsonValue v = state.value(QLatin1String(key)); v.isObject()) return v.toObject();
  return std::nullopt;
}

GlimmersteadBody approvalBody(const QJsonValue& build) {
  GlimmersteadBody body{{"action", "install"}};
  // A QJsonValue calls every number a double, so this also holds for a build such as 42, which
  // toInteger passes on as a whole number.
  if (build.isDouble())
    body["build"] = build.toInteger();
  else
    body["build"] = nullptr;
  return body;
}

}  // namespace

QString hostUpdatePhaseText(const QJsonObject& activity) {
  const QJsonValue phase = activity.value(QLatin1String("phase"));
  // A phase that is neither absent nor text becomes an empty string here and ends, like an unknown
  // phase name, at the general text below.
  const QString p = phase.isUndefined() || phase.isNull() ? QStringLiteral("queued") : phase.toString();
  if (p == QLatin1String("queued")) return QStringLiteral("Update queued. Waiting for the Host.");
  if (p == QLatin1String("downloading")) return QStringLiteral("Downloading the Host update.");
  if (p == QLatin1String("ready")) return QStringLiteral("Download complete. Waiting to install.");
  if (p == QLatin1String("installing")) return QStringLiteral("Installing the Host update.");
  if (p == QLatin1String("verifying"))
    return QStringLiteral("Waiting for the Host to report its new version.");
  return QStringLiteral("Host update in progress.");
}

// Only a number passes. A build given as the text "42" yields null, and approvalBody then sends
// null.
QJsonValue hostUpdateBuild(const QJsonObject& state) {
  const QJsonValue build = jsonObjectAt(state, "available").value(QLatin1String("build"));
  return build.isDouble() ? build : QJsonValue(QJsonValue::Null);
}

HostUpdateScreen hostUpdateScreen(const QJsonObject& computer, const std::optional<QJsonObject>& state,
                                  const std::optional<QString>& error, bool approving) {
  HostUpdateScreen s;
  // Without a state the lookups below run on an empty object, so they need no check of their own.
  const QJsonObject st = state.value_or(QJsonObject());
  s.title = QStringLiteral("Update Host · ") + fieldText(computer, "siteName");
  const bool offline = models::isFalseFlag(st, "online");
  QString installed = jsonTextAt(st, "installedVersion");
  // The server's state comes first, then the computer's own record, then "unknown", so the line is
  // filled even before the first read.
  if (installed.isEmpty()) installed = fieldText(computer, "version");
  if (installed.isEmpty()) installed = QStringLiteral("unknown");
  s.installed =
      (offline ? QStringLiteral("Last known installed version") : QStringLiteral("Installed version")) +
      QStringLiteral(": ") + installed;
  const bool hasAvailable = st.value(QLatin1String("available")).isObject();
  // Falls back to the available build when latest is not an object; when neither is one, the line
  // is left out.
  const QJsonValue latest = st.value(QLatin1String("latest")).isObject()
                                ? st.value(QLatin1String("latest"))
                                : st.value(QLatin1String("available"));
  if (latest.isObject())
    s.latest = QStringLiteral("Latest version: ") + jsonTextAt(latest.toObject(), "version");
  const std::optional<QJsonObject> activity = state ? activityOf(st) : std::nullopt;
  const bool current = models::isTrueFlag(st, "isCurrent");
  // The order decides: an update under way wins over isCurrent, and isCurrent over a missing
  // available build. A current Host with nothing available thus reads as up to date, not as having
  // no compatible update.
  if (!state)
    s.status =
        error ? QStringLiteral("Could not check for updates.") : QStringLiteral("Checking for updates…");
  else if (activity)
    s.status = hostUpdatePhaseText(*activity);
  else if (current)
    s.status = QStringLiteral("This computer already has the latest Host version. No update is needed.");
  else if (!hasAvailable)
    s.status = QStringLiteral("No compatible update is currently available.");
  else
    s.status = QStringLiteral("A Host update is available.");
  if (activity)
    s.note = QStringLiteral(
        "You can continue using Viewer and update other computers. This Host will be available to connect "
        "after its update.");
  else if (hasAvailable && offline)
    s.note = QStringLiteral(
        "This computer is offline. Its update will wait for it to come online. Update approval expires after "
        "one hour.");
  s.error = error;
  // Runs during the first check and during an approval; a failed check ends it, because the error
  // is then set.
  s.progressBar = (!state && !error) || approving;
  s.firstButton = activity  ? QStringLiteral("Run in background")
                  : current ? QStringLiteral("OK")
                            : QStringLiteral("Cancel");
  // An activity hides the button, so an update already queued or running is not approved again.
  s.updateShown = hasAvailable && !activity;
  s.updateLabel = approving ? QStringLiteral("Starting…") : QStringLiteral("Update Host");
  s.updateEnabled = s.updateShown && !approving;
  return s;
}

HostUpdateModel::HostUpdateModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                                 QJsonObject computer)
    : m_ctx(ctx), m_api(std::move(api)), m_computer(std::move(computer)), m_scope(ctx) {}

HostUpdateModel::~HostUpdateModel() = default;

// The same tick serves the first read and the timer; read() itself drops a tick that comes too
// early.
void HostUpdateModel::start() {
  auto tick = [this] { m_scope.start([this] { return read(); }, "Host Update", "reading the update state"); };
  tick();
  m_scope.repeat(std::chrono::seconds(5), tick);
}

QCoro::Task<void> HostUpdateModel::read() {
  // No wait lies between this test and the flag below, so two reads cannot overlap.
  if (m_loading || m_approving) co_return;
  m_loading = true;
  try {
    const QString path = computerPath(m_computer, QStringLiteral("update"));
    const QJsonObject answer = co_await models::scoped(m_api->request(path));
    // Tested again because an approval may have begun during the wait above.
    if (!m_approving) {
      m_state = answer;
      m_error.reset();
    }
  } catch (const GlimmersteadError& e) {
    if (!m_approving) {
      // A failed read also drops the old state, so the dialog offers no update and approve() does
      // nothing until a read succeeds.
      m_state.reset();
      m_error = e.message;
    }
  }
  m_loading = false;
  emit changed();
}

void HostUpdateModel::approve() {
  // Without a state there is no build to name.
  if (m_approving || !m_state) return;
  m_approving = true;
  m_error.reset();
  emit changed();
  QString path;
  try {
    path = computerPath(m_computer, QStringLiteral("update"));
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
    m_approving = false;
    emit changed();
    return;
  }
  // The build is taken from the state now, so the approval names the one held when the user
  // agreed.
  m_scope.start([this, path, build = hostUpdateBuild(*m_state)] { return sendApproval(path, build); },
                "Host Update", "approving the update");
}

// The path and build live in the starting lambda, which the scope keeps until the end.
QCoro::Task<void> HostUpdateModel::sendApproval(const QString& path, const QJsonValue& build) {
  try {
    const GlimmersteadBody body = approvalBody(build);
    // The answer's content is not used; the absence of an exception is the approval.
    co_await models::scoped(m_api->request(path, body));
    // Stays approving until the dialog is gone.
    emit approved();
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
    // Lets the timer's reads resume. The state was kept, so the user can approve again at once.
    m_approving = false;
    emit changed();
  }
}

}  // namespace app::technician
