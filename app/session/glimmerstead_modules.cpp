/*
 * Runs the server exchanges for one device's modules. Loading and saving are single requests,
 * while actions and folder listings post a body, take `requestId` from the first answer and poll
 * beneath the starting path until the answer is no longer pending. The DDNS check has no request
 * id: it repeats the same request and may turn aside once to open a browser sign-in. Each request
 * is awaited through `scoped`, and the waits between polls go through the supplied clock.
 */
#include "session/glimmerstead_modules.h"

#include <chrono>
#include <stdexcept>

#include "core/call_scope.h"
#include "core/clock.h"
#include "core/path_segment.h"
#include "core/scoped_task.h"

#ifndef GLIM_DDNS_AUTHORIZATION_HOST
#define GLIM_DDNS_AUTHORIZATION_HOST "ddns.glimmerstead.test"
#endif

namespace app::models {

namespace {

using namespace std::chrono_literals;

const QString kPending = QStringLiteral("pending");
const QString kRequestId = QStringLiteral("requestId");
const QString kCheck = QStringLiteral("check");
const QString kNeedsAuthorization = QStringLiteral("needsAuthorization");
const QString kAuthorizeUrl = QStringLiteral("authorizeUrl");

// Only a boolean true keeps a poll going; a missing flag, false or the text "true" ends it.
bool stillPending(const QJsonObject& answer) {
  return answer.value(kPending) == QJsonValue(true);
}

// A numeric value is turned into text, so 42 gives "42", while a missing one gives an empty
// string.
QString textOfValue(const QJsonValue& v) {
  return v.isString() ? v.toString() : v.toVariant().toString();
}

// Paths are built outside the coroutines: GCC 12 mishandles such temporaries inside one.
QString modulePath(const QString& deviceId, const QString& rest) {
  try {
    // Both texts go into one `arg` call, so a percent sign in the id's segment can't be taken for
    // a placeholder. Id "7" with "/ddns" gives "/api/devices/7/modules/ddns".
    return QStringLiteral("/api/devices/%1/modules%2").arg(pathSegment(deviceId), rest);
  } catch (const NotAPathSegment&) {
    throw GlimmersteadError(QStringLiteral("The request could not be completed. Please try again."));
  }
}

QString requestPath(const QString& base, const QJsonObject& answer) {
  try {
    // The server's id must also pass as a single path segment: request 42 under ".../actions" is
    // polled at ".../actions/42".
    return base + QLatin1Char('/') + pathSegment(textOfValue(answer.value(kRequestId)));
  } catch (const NotAPathSegment&) {
    throw std::runtime_error("The server did not name the request.");
  }
}

GlimmersteadBody actionBody(const QString& kind, const QString& path) {
  return {{"kind", kind.toStdString()}, {"path", path.toStdString()}};
}

GlimmersteadBody folderBody(const QString& path) {
  return {{"path", path.toStdString()}};
}

[[noreturn]] void failWith(const char* message) {
  throw std::runtime_error(message);
}

}  // namespace

const QString kDdnsAuthorizationHost = QStringLiteral(GLIM_DDNS_AUTHORIZATION_HOST);

QCoro::Task<QJsonObject> GlimmersteadModuleOperations::loadModules() const {
  const QString path = modulePath(deviceId, QString());
  co_return co_await scoped(api->request(path));
}

QCoro::Task<void> GlimmersteadModuleOperations::saveSettings(GlimmersteadBody settings) const {
  const QString path = modulePath(deviceId, QStringLiteral("/wrenfold"));
  co_await scoped(api->request(path, std::move(settings)));
}

QCoro::Task<QJsonObject> GlimmersteadModuleOperations::runAction(
    QString kind, QString path, std::function<void(const QJsonObject&)> progress) const {
  // The client, clock and paths are held in locals before the first await, so the loop no longer
  // reads this struct's fields after it.
  auto client = api;
  Clock& time = *clock;
  const QString actions = modulePath(deviceId, QStringLiteral("/wrenfold/actions"));
  const GlimmersteadBody body = actionBody(kind, path);
  const QJsonObject started = co_await scoped(client->request(actions, body));
  const QString poll = requestPath(actions, started);
  // Measured on the steady clock, so a changed wall clock doesn't move it. The limit is tested
  // before the sleep: a round entered at 59.5 s still sends its poll at about 60.5 s.
  const qint64 deadline = time.steadyMilliseconds() + 60000;
  while (time.steadyMilliseconds() < deadline) {
    co_await Sleep(time, 1s);
    const QJsonObject answer = co_await scoped(client->request(poll));
    // The callback sees the final answer too, just before it is returned.
    if (progress) progress(answer);
    if (!stillPending(answer)) co_return answer;
  }
  throw std::runtime_error("Request timed out");
}

QCoro::Task<QJsonObject> GlimmersteadModuleOperations::listFolders(QString path) const {
  auto client = api;
  Clock& time = *clock;
  const QString folders = modulePath(deviceId, QStringLiteral("/wrenfold/folders"));
  const GlimmersteadBody body = folderBody(path);
  const QJsonObject started = co_await scoped(client->request(folders, body));
  const QString poll = requestPath(folders, started);
  // This limit counts polls, not time, so slow answers stretch the total beyond 40 seconds.
  for (int i = 0; i < 40; ++i) {
    co_await Sleep(time, 1s);
    const QJsonObject answer = co_await scoped(client->request(poll));
    if (!stillPending(answer)) co_return answer;
  }
  throw std::runtime_error("Folder request timed out");
}

QString GlimmersteadModuleOperations::wrenfoldActionsPath() const {
  return modulePath(deviceId, QStringLiteral("/wrenfold/actions"));
}

// The whole host must match, so a subdomain is refused. QUrl lowercases the host while parsing,
// hence the configured host has to be in lower case to match at all.
bool GlimmersteadModuleOperations::isDdnsAuthorizationUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
         parsed.host() == kDdnsAuthorizationHost &&
         parsed.path() == QLatin1String("/account/glimmerstead/authorize");
}

QCoro::Task<QJsonObject> GlimmersteadModuleOperations::runDdnsStep(QString action,
                                                                   GlimmersteadBody body) const {
  auto client = api;
  Clock& time = *clock;
  const auto open = openUrl;
  const auto gone = closed;
  const QString base = modulePath(deviceId, QStringLiteral("/ddns"));
  // Any other step is a single request and may give its body away; the check keeps `body`, since
  // each round sends it again.
  if (action != kCheck) {
    const QString path = base + QLatin1Char('/') + action;
    co_return co_await scoped(client->request(path, std::move(body)));
  }
  const QString check = base + QStringLiteral("/check");
  const QString authorize = base + QStringLiteral("/authorize");
  bool browserOpened = false;
  for (int i = 0; i < 120; ++i) {
    const QJsonObject answer = co_await scoped(client->request(check, body));
    const bool needsAuthorization = answer.value(kNeedsAuthorization) == QJsonValue(true);
    // Once the browser is open, further answers that still need authorization only lead to another
    // wait. Such an answer never ends the loop, even if it isn't marked pending.
    if (needsAuthorization && !browserOpened) {
      const GlimmersteadBody empty = GlimmersteadBody::object();
      const QJsonObject grant = co_await scoped(client->request(authorize, empty));
      const QString url = textOfValue(grant.value(kAuthorizeUrl));
      // The address is checked before it reaches the callback, and a missing callback counts as a
      // failed opening.
      if (!isDdnsAuthorizationUrl(url)) failWith("Invalid DDNS authorization");
      if (!open || !open(QUrl(url, QUrl::StrictMode))) failWith("Open DDNS sign-in");
      browserOpened = true;
    } else if (!needsAuthorization && !stillPending(answer)) {
      co_return answer;
    }
    co_await Sleep(time, 3s);
    // Asked after the sleep, so a page closed during those three seconds stops the loop before
    // another request goes out.
    if (gone && gone()) failWith("Viewer closed");
  }
  throw std::runtime_error("DDNS setup timed out");
}

}  // namespace app::models
