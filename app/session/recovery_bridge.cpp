/*
 * Answers a remote window's question about a broken session with a map of flags, a message and
 * sometimes a launch URL. `handle` takes the current account client and the peer ID, then
 * branches: a peer with a known QuickSupport connection is judged by that connection's state, any
 * other by the fleet inventory, its update record and its presence. An answer with `stop` set ends
 * the recovery in the remote window; one without it lets the window ask again, after
 * `retryAfterSeconds` if given.
 */
#include "session/recovery_bridge.h"

#include <QJsonArray>
#include <QUrl>
#include <stdexcept>

#include "core/call_scope.h"
#include "core/clock.h"
#include "core/path_segment.h"
#include "session/glimmerstead_api.h"
#include "session/glimmerstead_presence.h"
#include "session/recovery.h"

namespace app::models {

namespace {

const QString kInspect = QStringLiteral("glimmerstead-recovery-inspect");
const QString kQuickSupportChanged = QStringLiteral("The QuickSupport authorization changed.");

QVariantMap stopWith(const QString& message) {
  return {{QStringLiteral("stop"), true}, {QStringLiteral("message"), message}};
}

// Numbers become their text, so an ID sent as 7 reads "7"; null, missing values, lists and objects
// become empty.
QString textOf(const QJsonValue& v) {
  return v.isString() ? v.toString() : v.toVariant().toString();
}

// An account-server failure of a fleet Host's question, as the remote window reads it.
QVariantMap failureAnswer(const GlimmersteadError& e) {
  // Signed out, 403 and 404 end the recovery. Others, such as 500, carry `stop` as false, so the
  // remote window shows the message and retries with its own waits.
  QVariantMap answer{{QStringLiteral("stop"), e.signedOut || e.status == 403 || e.status == 404},
                     {QStringLiteral("message"), e.message}};
  if (e.status == 429) answer.insert(QStringLiteral("retryAfterSeconds"), 60);
  return answer;
}

// An empty map means that the record gives no reason to wait, and the caller goes on to the
// presence check. That includes a completed update whose `ready` is true.
QVariantMap updatingAnswer(const QJsonObject& record) {
  const QString phase = record.value(QLatin1String("phase")).toString();
  const QString version = textOf(record.value(QLatin1String("version")));
  QString message;
  if (phase == QLatin1String("installing"))
    message = QStringLiteral("Host is updating from %1 to %2. Waiting for it to return…")
                  .arg(textOf(record.value(QLatin1String("fromVersion"))), version);
  else if (phase == QLatin1String("completed") && record.value(QLatin1String("ready")) != QJsonValue(true))
    message = QStringLiteral("Host installed %1. Waiting for its online confirmation…").arg(version);
  else
    return {};
  return {{QStringLiteral("message"), message}, {QStringLiteral("updating"), true}};
}

// Asks in order for inventory, update record, presence and finally a connection, leaving at the
// first step that settles the answer. Only account-server errors are turned into answers; other
// exceptions go to the caller.
QCoro::Task<QVariantMap> fleetHostStatus(Clock& clock, std::shared_ptr<GlimmersteadApi> api, QString peerId) {
  try {
    const QString devicesPath = QStringLiteral("/api/devices");
    const QJsonObject inventory = co_await api->request(devicesPath);
    QList<QJsonObject> matches;
    for (const QJsonValue& d : inventory.value(QLatin1String("devices")).toArray())
      if (d.toObject().value(QLatin1String("velmoranId")) == QJsonValue(peerId)) matches << d.toObject();
    if (matches.isEmpty())
      co_return stopWith(QStringLiteral("Access to this computer is no longer available."));
    // Two computers with one peer ID: nothing says which one to resume.
    if (matches.size() > 1) throw std::runtime_error("more than one computer has this peer ID");
    const QJsonObject device = matches.first();
    // Compared with a JSON true, so a missing field or a 1 counts as unavailable.
    if (device.value(QLatin1String("remoteEnabled")) != QJsonValue(true))
      co_return stopWith(QStringLiteral("Remote access is unavailable for this computer."));

    const QString id = textOf(device.value(QLatin1String("id")));
    const QString updatePath = QStringLiteral("/api/devices/%1/update").arg(pathSegment(id));
    const QJsonObject update = co_await api->request(updatePath);
    const QJsonValue serverTime = inventory.value(QLatin1String("serverTime"));
    // The server's time, in milliseconds, is preferred so that a wrong local clock does not
    // distort the age of the update record; the local clock is used when the inventory has none.
    const qint64 now =
        serverTime.isDouble() ? static_cast<qint64>(serverTime.toDouble()) : clock.now().toMSecsSinceEpoch();
    QJsonValue installed = update.value(QLatin1String("installedVersion"));
    if (installed.isNull() || installed.isUndefined()) installed = device.value(QLatin1String("version"));
    const QJsonValue record = update.value(QLatin1String("recovery"));
    // Looked at before the presence, because a Host that is restarting for its update may well be
    // offline. Its answer carries `updating`, which sets the remote window's basic wait to 5
    // seconds.
    if (glimmersteadCurrentUpdateRecovery(record.toVariant(), installed.toVariant(), now)) {
      QVariantMap answer = updatingAnswer(record.toObject());
      if (!answer.isEmpty()) co_return answer;
    }
    if (!GlimmersteadPresence::onlineAt(device, now))
      co_return QVariantMap{
          {QStringLiteral("message"), QStringLiteral("Computer is offline. Retrying automatically…")}};
    // Requested last, once the computer is known to be present, enabled and online.
    const QString launchUrl = co_await api->connect(id, peerId);
    co_return QVariantMap{{QStringLiteral("launchUrl"), launchUrl}};
  } catch (const GlimmersteadError& e) {
    co_return failureAnswer(e);
  }
}

// Has no `stop` key, so the remote window keeps inspecting, here every 10 seconds.
QVariantMap interrupted() {
  return {{QStringLiteral("quickSupport"), true},
          {QStringLiteral("message"),
           QStringLiteral("Connection interrupted. Checking the QuickSupport session…")},
          {QStringLiteral("retryAfterSeconds"), 10}};
}

// The remote window tells a customer's own closing apart only when `quickSupport` and
// `customerClosed` are both true; other reasons are shown as a plain message.
QVariantMap endedAnswer(const QString& reason) {
  QString message = QStringLiteral(
      "The QuickSupport connection has ended. Ask the customer to reopen QuickSupport to start a "
      "new session.");
  const bool customerClosed = reason == QLatin1String("quicksupport_customer_closed");
  if (customerClosed)
    message = QStringLiteral("The customer ended the session by closing the QuickSupport window.");
  else if (reason == QLatin1String("quicksupport_expired"))
    message =
        QStringLiteral("This QuickSupport session has expired. Ask the customer to reopen QuickSupport.");
  return {{QStringLiteral("stop"), true},
          {QStringLiteral("quickSupport"), true},
          {QStringLiteral("customerClosed"), customerClosed},
          {QStringLiteral("message"), message}};
}

}  // namespace

// Checks the grant twice, before and after the server call, because the account client or the
// connection can change during the wait. Failures that say nothing about the session itself are
// answered as an interruption.
QCoro::Task<QVariantMap> GlimmersteadRecoveryBridge::quickSupportAnswer(CurrentApi currentApi,
                                                                        std::shared_ptr<GlimmersteadApi> api,
                                                                        QString peerId, QString connection,
                                                                        QVariant argument) {
  if (argument.typeId() != QMetaType::QString) co_return stopWith(kQuickSupportChanged);
  const QString peerText = argument.toString();
  if (!api->quickSupportPeerMatches(peerId, peerText)) co_return stopWith(kQuickSupportChanged);
  QJsonObject state;
  try {
    const QString path = QStringLiteral("/api/quick-support/connections/") + pathSegment(connection);
    state = co_await api->request(path);
  } catch (const GlimmersteadError& e) {
    // Marked as QuickSupport but without `customerClosed`, so the remote window stops with the
    // server's message.
    if (e.signedOut || e.status == 403 || e.status == 404) {
      QVariantMap answer = stopWith(e.message);
      answer.insert(QStringLiteral("quickSupport"), true);
      co_return answer;
    }
    QVariantMap answer = interrupted();
    // Replaces the 10 seconds that `interrupted` has put in.
    if (e.status == 429) answer.insert(QStringLiteral("retryAfterSeconds"), 60);
    co_return answer;
  } catch (const CallCancelled&) {
    // Passed on before the catch-all below, which would turn a cancelled call into an answer.
    throw;
  } catch (...) {
    co_return interrupted();
  }
  // A sign-in or a new QuickSupport grant meanwhile makes this answer stale.
  if (currentApi() != api || !api->hasSession() || api->quickSupportConnection(peerId) != connection ||
      !api->quickSupportPeerMatches(peerId, peerText))
    co_return stopWith(kQuickSupportChanged);
  // Only the exact text "ended" ends the session; a missing or different state keeps the window
  // asking.
  if (state.value(QLatin1String("state")) != QJsonValue(QStringLiteral("ended"))) co_return interrupted();
  co_return endedAnswer(state.value(QLatin1String("reason")).toString());
}

QCoro::Task<QVariantMap> GlimmersteadRecoveryBridge::handle(Clock& clock, CurrentApi currentApi,
                                                            QString method, QVariant argument) {
  // This shared pointer keeps the client alive across the waits and is what `quickSupportAnswer`
  // later compares with the current one.
  const std::shared_ptr<GlimmersteadApi> api = currentApi();
  if (!api || !api->hasSession()) co_return stopWith(QStringLiteral("Sign in to Viewer again to reconnect."));
  // The peer text comes from another window: only the relay's own form is taken.
  const QString peerText = argument.typeId() == QMetaType::QString ? argument.toString() : QString();
  const QString peerId = glimmersteadPeerId(peerText);
  if (peerId.isEmpty()) co_return stopWith(QStringLiteral("Open this computer from the computer list."));
  // Comes before the method is looked at: inspect and status questions get the same kind of answer
  // for QuickSupport.
  if (const std::optional<QString> connection = api->quickSupportConnection(peerId))
    co_return co_await quickSupportAnswer(std::move(currentApi), api, peerId, *connection, argument);
  // Answered without asking the server; the remote window then sends its status question. Any
  // method other than inspect is treated as that question.
  if (method == kInspect) co_return QVariantMap{{QStringLiteral("regularHost"), true}};
  co_return co_await fleetHostStatus(clock, api, peerId);
}

}  // namespace app::models
