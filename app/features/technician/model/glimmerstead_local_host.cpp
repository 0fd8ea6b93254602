/*
 * Finds out which Host is installed here by running its programs, and compares that ID with a peer
 * text. requireOtherComputer calls identity() anew each time, as nothing is cached, and passes the
 * object to matchesPeer. An unknown identity matches no peer, so it refuses nothing.
 */
#include "features/technician/model/glimmerstead_local_host.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <chrono>

#include "core/child_process.h"

namespace app::technician {

namespace {

using namespace std::chrono_literals;

const QString kMacOS = QStringLiteral("/Applications/GlimmersteadHost.app/Contents/MacOS/");
const QString kAgent = QStringLiteral("ostlerwick-agent");
const QString kHost = QStringLiteral("GlimmersteadHost");
const QString kHostStatus = QStringLiteral("host-status");
const QString kGetId = QStringLiteral("--get-id");
const QString kVelmoranId = QStringLiteral("velmoranId");

// The whole text must be digits: "123456" passes, "12345" and "123456 " do not, nor does a JSON
// number.
bool isHostPeerId(const QJsonValue& v) {
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,16}")));
  return v.isString() && digits.match(v.toString()).hasMatch();
}

// Built outside the coroutine: GCC 12 cannot build these temporaries inside one.
ChildRequest hostCommand(const QString& program, const QString& argument) {
  ChildRequest r;
  r.program = program;
  r.arguments = QStringList{argument};
  // This limit is per program. identity() may run two, one after the other, so its limits add up
  // to 10 s.
  r.limit = 5s;
  return r;
}

bool hostRanToEnd(const ChildResult& r) {
  return r.outcome == ChildResult::Outcome::exited;
}

}  // namespace

const QString GlimmersteadLocalHost::kThisComputer =
    QStringLiteral("This is your computer. Use a Viewer on another computer to control it.");

GlimmersteadLocalHost::GlimmersteadLocalHost(models::Clock& clock, QString root)
    : m_clock(clock), m_root(std::move(root)) {}

QCoro::Task<QJsonObject> GlimmersteadLocalHost::identity() {
  // Copied before the first wait: the frame may outlive this object.
  models::Clock& clock = m_clock;
  const QString root = m_root;
  const QString agent = root + kMacOS + kAgent;
  if (!QFileInfo::exists(agent)) co_return QJsonObject();
  const ChildResult status = co_await runChild(clock, hostCommand(agent, kHostStatus));
  if (!hostRanToEnd(status)) co_return QJsonObject();
  QJsonObject identity;
  // A non-zero exit code leaves the identity empty and lets the Host itself be asked below. Output
  // that is not JSON ends the search at once, while valid JSON that is no object also goes on to
  // the Host.
  if (status.exitCode == 0) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(status.output, &error);
    if (error.error != QJsonParseError::NoError) co_return QJsonObject();
    if (doc.isObject()) identity = doc.object();
  }
  // Only the presence of the key counts here; matchesPeer checks the form of its value.
  if (identity.contains(kVelmoranId)) co_return identity;
  const QString host = root + kMacOS + kHost;
  const ChildResult id = co_await runChild(clock, hostCommand(host, kGetId));
  if (!hostRanToEnd(id)) co_return QJsonObject();
  const QString text = QString::fromUtf8(id.output).trimmed();
  // Without a usable ID the agent's other fields are still returned, just without velmoranId.
  if (id.exitCode == 0 && isHostPeerId(text)) identity.insert(kVelmoranId, text);
  co_return identity;
}

bool GlimmersteadLocalHost::matchesPeer(const QJsonObject& identity, const QString& peerText) {
  const QJsonValue id = identity.value(kVelmoranId);
  if (!isHostPeerId(id)) return false;
  static const QRegularExpression end(QStringLiteral("[/?@]"));
  // Cuts the peer text at the first separator: "123456789/r@relay" is compared as "123456789".
  // Without a separator the whole text is compared.
  const qsizetype at = peerText.indexOf(end);
  return id.toString() == (at < 0 ? peerText : peerText.left(at));
}

QCoro::Task<std::optional<QString>> GlimmersteadLocalHost::requireOtherComputer(QString peerText) {
  const QJsonObject local = co_await identity();
  if (matchesPeer(local, peerText)) co_return kThisComputer;
  co_return std::nullopt;
}

}  // namespace app::technician
