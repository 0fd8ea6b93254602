/*
 * Turns audit events, sessions and technicians into display rows, and runs the calls that fetch
 * them and revoke access. A load reads the three lists one after another and touches the stored
 * ones only after all of them have parsed. A confirmed revoke posts its request and then awaits
 * the same load, so the lists show the result. Both run in the model's call scope and report
 * through the one error text and the change signal.
 */
#include "features/administration/model/admin_model.h"

#include <stdexcept>

#include "core/path_segment.h"
#include "core/scoped_task.h"
#include "core/window_context.h"

namespace app::administration {

namespace {

QString adminText(const QJsonValue& v) {
  return v.isString() ? v.toString() : QString();
}

QJsonArray adminList(const QJsonObject& answer, const char* key) {
  const QJsonValue v = answer.value(QLatin1String(key));
  if (!v.isArray()) throw std::runtime_error(std::string("the answer has no list of ") + key);
  return v.toArray();
}

std::optional<qint64> auditCursor(const QJsonObject& answer) {
  const QJsonValue v = answer.value(QLatin1String("nextBefore"));
  // A missing or null cursor means there is none to page from. Any other value that is not an
  // integer, such as 1.5 or a text, throws, so the load fails before a list is replaced.
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (auto whole = integerOf(v)) return whole;
  throw std::runtime_error("the audit answer's nextBefore is not an integer");
}

bool isIntegerOne(const QJsonValue& v) {
  // An empty optional is unequal to 1, so a JSON true or the text "1" does not count; 1 and 1.0
  // do.
  return integerOf(v) == 1;
}

}  // namespace

AdminRow eventRow(const QJsonObject& event) {
  // A missing or mistyped details value becomes an empty object, so its texts come out empty and
  // the row is still made.
  const QJsonObject details = event.value(QLatin1String("details")).toObject();
  const QJsonValue name = details.value(QLatin1String("name"));
  const QString actor =
      name.isNull() || name.isUndefined() ? adminText(event.value(QLatin1String("actor"))) : adminText(name);
  QStringList fields;
  for (const char* key : {"email", "site_name", "pc_name", "reason"})
    fields << adminText(details.value(QLatin1String(key)));
  return {
      actor + QStringLiteral(" · ") + adminText(event.value(QLatin1String("event"))),
      adminDateTime(event.value(QLatin1String("time"))) + QLatin1Char('\n') + fields.join(QLatin1Char(' '))};
}

AdminRow sessionRow(const QJsonObject& s) {
  const bool emergency = s.value(QLatin1String("method")) == QLatin1String("emergency_mfa");
  return {adminText(s.value(QLatin1String("name"))) + QStringLiteral(" · ") +
              adminText(s.value(QLatin1String("email"))),
          (emergency ? QStringLiteral("Emergency administrator · ") : QString()) +
              QStringLiteral("Signed in ") + adminDateTime(s.value(QLatin1String("created")))};
}

bool technicianDisabled(const QJsonObject& t) {
  return isIntegerOne(t.value(QLatin1String("disabled")));
}

AdminRow technicianRow(const QJsonObject& t) {
  QString subtitle;
  const QJsonValue kestrane = t.value(QLatin1String("kestraneId"));
  // The order of these tests is the precedence: a technician with disabled 1 and kestraneId 42
  // shows as revoked, not as a Kestrane account.
  if (technicianDisabled(t))
    subtitle = QStringLiteral("Access revoked");
  else if (isIntegerOne(t.value(QLatin1String("emergencyAdministrator"))))
    subtitle = QStringLiteral("Emergency administrator · independent MFA");
  else if (kestrane.isNull() || kestrane.isUndefined())
    subtitle = QStringLiteral("Local account");
  else
    subtitle = QStringLiteral("Kestrane account ") + idText(kestrane);
  return {adminText(t.value(QLatin1String("name"))) + QStringLiteral(" · ") +
              adminText(t.value(QLatin1String("email"))),
          subtitle};
}

GlimmersteadAdminModel::GlimmersteadAdminModel(WindowContext& ctx, AccountRequest request)
    : m_request(std::move(request)), m_scope(ctx) {}

GlimmersteadAdminModel::~GlimmersteadAdminModel() = default;

void GlimmersteadAdminModel::load(bool older) {
  m_scope.start([this, older] { return loading(older); }, "Administration", "loading activity");
}

QCoro::Task<void> GlimmersteadAdminModel::loading(bool older) {
  // The flag is tested and set with no suspension in between, so a second load cannot slip in
  // while the first waits for an answer.
  if (m_busy) co_return;
  m_busy = true;
  m_error.reset();
  emit changed();
  QString path = QStringLiteral("/api/audit");
  if (older && m_cursor) path += QStringLiteral("?before=") + QString::number(*m_cursor);
  std::exception_ptr uncaught;
  try {
    const QJsonObject audit = co_await models::scoped(m_request(path, std::nullopt));
    const QJsonObject sessions =
        co_await models::scoped(m_request(QStringLiteral("/api/sessions"), std::nullopt));
    const QJsonObject technicians =
        co_await models::scoped(m_request(QStringLiteral("/api/technicians"), std::nullopt));
    // The answers are unpacked into locals first. A missing list or a bad cursor throws here,
    // while the lists and the cursor of the previous load are still whole.
    QJsonArray events = adminList(audit, "events");
    const std::optional<qint64> cursor = auditCursor(audit);
    QJsonArray sessionList = adminList(sessions, "sessions");
    QJsonArray technicianList = adminList(technicians, "technicians");
    if (older) {
      // Older events go after those already held: 50 held and 50 read give 100, with the new ones
      // last.
      QJsonArray joined = m_events;
      for (const QJsonValue& e : events) joined.append(e);
      events = joined;
    }
    // Nothing suspends between these assignments, so no other task sees new events beside an old
    // cursor.
    m_events = events;
    m_cursor = cursor;
    m_sessions = sessionList;
    m_technicians = technicianList;
  } catch (const models::GlimmersteadError& e) {
    m_error = e.message;
  } catch (const std::exception&) {
    // Not the server's refusal but a malformed answer: it goes on to the log.
    uncaught = std::current_exception();
  }
  m_busy = false;
  emit changed();
  // Rethrown only now, because the flag must be cleared first: left set, it would make each later
  // load return at once.
  if (uncaught) std::rethrow_exception(uncaught);
}

void GlimmersteadAdminModel::revokeSession(const QJsonObject& session) {
  // The body is empty but present: a request without one would be sent as a GET.
  revoke(QStringLiteral("sessions"), session, models::GlimmersteadBody::object());
}

void GlimmersteadAdminModel::revokeTechnician(const QJsonObject& technician, bool disable) {
  revoke(QStringLiteral("technicians"), technician, models::GlimmersteadBody{{"disable", disable}});
}

void GlimmersteadAdminModel::revoke(const QString& collection, const QJsonObject& record,
                                    models::GlimmersteadBody body) {
  // The id and name are read out now, so the caller's record need not outlive this call. The
  // coroutine takes its arguments by reference into this closure, which must therefore live until
  // the coroutine ends.
  m_scope.start([this, collection, id = idText(record.value(QLatin1String("id"))),
                 name = adminText(record.value(QLatin1String("name"))),
                 body = std::move(body)] { return revoking(collection, id, name, body); },
                "Administration", "revoking access");
}

QCoro::Task<void> GlimmersteadAdminModel::revoking(const QString& collection, const QString& id,
                                                   const QString& name,
                                                   const models::GlimmersteadBody& body) {
  // The id is one path segment whatever it holds.
  const QString path =
      QStringLiteral("/api/") + collection + QLatin1Char('/') + pathSegment(id) + QStringLiteral("/revoke");
  // With no confirm handler set, nothing is revoked.
  if (!confirm) co_return;
  auto asking = confirm(name);
  const bool yes = co_await std::move(asking);
  if (!yes) co_return;
  try {
    auto sending = m_request(path, body);
    co_await models::scoped(std::move(sending));
    // Starts again from the newest audit page, dropping older pages that were appended. The load
    // handles its own server errors, so the catch below sees only those of the revoke request.
    co_await loading(false);
  } catch (const models::GlimmersteadError& e) {
    m_error = e.message;
    emit changed();
  }
}

}  // namespace app::administration
