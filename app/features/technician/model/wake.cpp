/*
 * Decides which wake attempts are allowed for one computer and sends them. The free functions read
 * the options JSON and treat a missing section as an empty one, so absent data leaves a method
 * disabled rather than failing. WakeModel keeps the last answer of the server, and both a periodic
 * read and an attempt's own answer go through received(). Reads and attempts share m_inFlight and
 * m_generation: the first stops a new read while an attempt runs, the second discards a read that
 * was already on its way.
 */
#include "features/technician/model/wake.h"

#include <QJsonArray>

#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/fleet.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;
using models::isTrueFlag;

namespace {

// Without options the section is an empty object, so callers look up keys without testing for
// options first.
QJsonObject wakeSection(const std::optional<QJsonObject>& options, const char* key) {
  return options ? jsonObjectAt(*options, key) : QJsonObject();
}

// At most 9 digits, so the largest text, 999999999, still fits an int and toInt() cannot overflow.
std::optional<int> wakePortNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 9) return std::nullopt;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  return text.toInt();
}

// The pointer refers into the caller's list and holds only while that list lives unchanged.
const QJsonObject* candidateOf(const QList<QJsonObject>& candidates, const QString& id) {
  for (const QJsonObject& c : candidates)
    if (jsonTextAt(c, "id") == id) return &c;
  return nullptr;
}

}  // namespace

// Leading zeros pass, since the number is tested and not the text: "009" reads as 9.
bool validWakePort(const QString& text) {
  const std::optional<int> port = wakePortNumber(text);
  return port && (*port == 7 || *port == 9 || (*port >= 1024 && *port <= 65535));
}

QString wakeDeliveryLabel(const QString& code) {
  static const QList<std::pair<const char*, const char*>> labels = {
      {"queued", "Waiting for Host"},
      {"sending", "Sending"},
      {"sent", "Packets sent"},
      {"failed", "No packets confirmed sent"},
      {"cancelled", "Access or connection changed"},
      {"not_sent", "Host did not collect request"},
      {"rate_limited", "Too many recent attempts"},
  };
  for (const auto& [c, label] : labels)
    if (code == QLatin1String(c)) return QString::fromUtf8(label);
  return QStringLiteral("Waiting for result");
}

bool wakeStatusActive(const QString& code) {
  return code == QLatin1String("queued") || code == QLatin1String("sending") || code == QLatin1String("sent");
}

// A row with missing fields keeps its separators: a row with only the mac "bb" gives "/ · bb".
QString wakeAdapterLines(const QList<QJsonObject>& adapters) {
  QStringList lines;
  for (const QJsonObject& a : adapters)
    lines << fieldText(a, "address") + QLatin1Char('/') + fieldText(a, "prefix") + QStringLiteral(" · ") +
                 fieldText(a, "mac");
  return lines.join(QLatin1Char('\n'));
}

QList<QJsonObject> wakeManualCandidates(const std::optional<QJsonObject>& options) {
  return jsonRows(wakeSection(options, "sameLan").value(QLatin1String("manualHelpers")));
}

bool wakeManualReady(const std::optional<QJsonObject>& options, const std::optional<QStringList>& manual) {
  if (!isTrueFlag(wakeSection(options, "sameLan"), "manualAllowed") || !manual || manual->isEmpty())
    return false;
  const QList<QJsonObject> candidates = wakeManualCandidates(options);
  for (const QString& id : *manual) {
    // One id that has gone or is no longer eligible blocks the whole selection; the rest are not
    // sent without it.
    const QJsonObject* c = candidateOf(candidates, id);
    if (!c || !isTrueFlag(*c, "eligible")) return false;
  }
  return true;
}

QList<QJsonObject> wakeChooserMatches(const QList<QJsonObject>& candidates, const QString& search) {
  const QString needle = search.toLower();
  QList<QJsonObject> out;
  for (const QJsonObject& c : candidates) {
    // The name and the group names are joined by spaces, so a search may run across them: "till
    // shop" finds "Till" in the group "Shop Floor". An empty search matches every candidate.
    QStringList words{fieldText(c, "name")};
    for (const QJsonObject& g : jsonRows(c.value(QLatin1String("groups")))) words << fieldText(g, "name");
    if (words.join(QLatin1Char(' ')).toLower().contains(needle)) out.append(c);
  }
  return out;
}

std::optional<QJsonObject> wakeRequestOf(const std::optional<QJsonObject>& options, const QString& method) {
  const QJsonValue r = wakeSection(options, "requests").value(method);
  if (!r.isObject()) return std::nullopt;
  return r.toObject();
}

bool wakeCoolingDown(const std::optional<QJsonObject>& options, const QString& method) {
  const QJsonValue ms = wakeSection(options, "cooldownMs").value(method);
  return ms.isDouble() && ms.toDouble() > 0;
}

// The port is ignored for the helper method, and the selection for the router method. Without a
// selection `helperIds` is left out, which is not the same as an empty array.
GlimmersteadBody wakeAttemptBody(const QString& method, int port, const std::optional<QStringList>& manual) {
  GlimmersteadBody body{{"method", method.toStdString()}};
  if (method == QLatin1String("router")) body["port"] = port;
  if (method == QLatin1String("helper") && manual) {
    GlimmersteadBody ids = GlimmersteadBody::array();
    for (const QString& id : *manual) ids.push_back(id.toStdString());
    body["helperIds"] = std::move(ids);
  }
  return body;
}

// The checks up to the cooldown apply to both methods, but a running request or a cooldown blocks
// only its own method. After them the helper method depends on the manual selection if one is set,
// else on the `ready` flag; the router method needs options and a valid port.
bool wakeMethodEnabled(const WakeMethodInputs& in, const QString& method) {
  if (in.loadError || in.inFlight) return false;
  if (in.options && isTrueFlag(*in.options, "online")) return false;
  if (const std::optional<QJsonObject> r = wakeRequestOf(in.options, method);
      r && wakeStatusActive(jsonTextAt(*r, "status")))
    return false;
  if (wakeCoolingDown(in.options, method)) return false;
  if (method == QLatin1String("helper"))
    return in.manual ? wakeManualReady(in.options, in.manual)
                     : isTrueFlag(wakeSection(in.options, "sameLan"), "ready");
  return in.options.has_value() && validWakePort(in.portText);
}

bool WakeHelperSelection::toggle(const QJsonObject& candidate, bool ticked) {
  const QString id = jsonTextAt(candidate, "id");
  if (!isTrueFlag(candidate, "eligible") || id.isEmpty()) return false;
  if (!ticked) return m_ids.removeAll(id) > 0;
  // Tested before the limit, so ticking an id already held succeeds even when 100 are selected.
  if (m_ids.contains(id)) return true;
  if (m_ids.size() >= kMaxWakeHelpers) return false;
  m_ids.append(id);
  return true;
}

// Looks up each id again in the candidates given now, because one may have gone or lost its
// eligibility since it was ticked.
bool WakeHelperSelection::saveEnabled(const QList<QJsonObject>& candidates, bool wakeOpen) const {
  if (!wakeOpen || m_ids.isEmpty() || m_ids.size() > kMaxWakeHelpers) return false;
  for (const QString& id : m_ids) {
    const QJsonObject* c = candidateOf(candidates, id);
    if (!c || !isTrueFlag(*c, "eligible")) return false;
  }
  return true;
}

WakeModel::WakeModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QJsonObject computer)
    : m_ctx(ctx), m_api(std::move(api)), m_computer(std::move(computer)), m_scope(ctx) {}

// m_scope is the last member and so is destroyed first, while the fields that its tasks use still
// exist.
WakeModel::~WakeModel() = default;

// The first read starts without waiting for the timer. A tick that falls during a read or an
// attempt is skipped by refresh(), not queued.
void WakeModel::start() {
  refresh();
  m_scope.repeat(std::chrono::seconds(3), [this] { refresh(); });
}

void WakeModel::refresh() {
  if (m_loading || m_inFlight) return;
  m_scope.start([this] { return read(); }, "Wake", "reading the wake options");
}

void WakeModel::revise() {
  ++m_revision;
  emit revised(m_revision);
}

// Takes the answer of a read and of an attempt alike. The server's port fills the field only until
// the technician edits it; without a numeric port the field shows 9.
void WakeModel::received(const QJsonObject& answer) {
  m_options = answer;
  m_loadError.reset();
  if (!m_portEdited) {
    const QJsonValue port = jsonObjectAt(answer, "remote").value(QLatin1String("port"));
    m_portText = port.isDouble() ? QString::number(port.toInteger()) : QStringLiteral("9");
  }
  revise();
}

QCoro::Task<void> WakeModel::read() {
  m_loading = true;
  // Taken before the wait. If attempt() raises m_generation from 0 to 1 meanwhile, this read still
  // holds 0, and its answer or failure is dropped instead of replacing newer state.
  const int g = m_generation;
  try {
    const QString path = computerPath(m_computer, QStringLiteral("wake/options"));
    const QJsonObject answer = co_await models::scoped(m_api->request(path));
    if (g == m_generation) received(answer);
  } catch (const GlimmersteadError& e) {
    if (g == m_generation) {
      // Old options are not kept after a failed read, so nothing is enabled on stale data; the
      // next successful read restores them.
      m_options.reset();
      m_loadError = e.message;
      revise();
    }
  }
  // Cleared for a dropped read too, since refresh() does nothing while it is set.
  m_loading = false;
  emit changed();
}

void WakeModel::attempt(const QString& method) {
  if (m_inFlight) return;
  const bool router = method == QLatin1String("router");
  if (router && !validWakePort(m_portText)) return;
  if (!router && method != QLatin1String("helper")) return;
  m_attemptError.reset();
  // Set before the task starts, so that a second click and the timer's refresh() both return
  // early.
  m_inFlight = method;
  ++m_generation;
  emit changed();
  // The port text has passed validWakePort(), so toInt() cannot fail here. The 0 of the helper
  // method never reaches the body.
  const GlimmersteadBody body = wakeAttemptBody(method, router ? m_portText.toInt() : 0, m_manual);
  m_scope.start([this, body] { return send(body); }, "Wake", "sending a wake attempt");
}

// The body lives in the starting lambda, which the scope keeps until the end.
QCoro::Task<void> WakeModel::send(const GlimmersteadBody& body) {
  try {
    const QString path = computerPath(m_computer, QStringLiteral("wake/attempts"));
    const QJsonObject answer = co_await models::scoped(m_api->request(path, body));
    received(answer);
  } catch (const GlimmersteadError& e) {
    // The options stay as they were, as only the attempt failed, not the reading.
    m_attemptError = QStringLiteral("No wake packet was confirmed sent. ") + e.message;
    revise();
  }
  m_inFlight.reset();
  emit changed();
}

void WakeModel::editPort(const QString& text) {
  if (m_inFlight) return;
  // From here on received() leaves the port alone; otherwise a read 3 s later would overwrite the
  // typing.
  m_portEdited = true;
  m_portText = text;
  emit changed();
}

void WakeModel::setManualHelpers(std::optional<QStringList> ids) {
  // An empty selection becomes none. Kept as an empty list it would fail wakeManualReady() and
  // disable the helper method instead of returning to automatic matching.
  if (ids && ids->isEmpty()) ids.reset();
  m_manual = std::move(ids);
  emit changed();
}

}  // namespace app::technician
