/*
 * Carries a request to the server either directly or through the core and gives both answers the
 * same form. sendRequest chooses the way from a local option and the core's proxy status. The
 * direct way is a single awaited call; the way through the core starts the request, then polls by
 * URL until a JSON text arrives, which parseCoreResult checks and converts. Requests through the
 * core share a set of URLs in the window's container, and a second request to a URL waits until
 * the first has left it.
 */
#include "core/http_service.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <memory>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/log.h"
#include "core/option_helpers.h"
#include "core/window_context.h"

namespace app::http {

namespace {

// The pause between two polls of the core, and between two looks at a URL that is still taken.
constexpr std::chrono::milliseconds kPollPause(100);
// Core results of other requests are quoted in errors up to this length.
constexpr int kQuotedLength = 256;

// The core finds a result by its URL alone: the window sends one request per
// URL at a time, so two answers to the same URL cannot be swapped.
using UrlSet = QSet<QString>;
// A type of its own, because the container finds objects by type: a bare set of texts could clash
// with another one registered there.
struct PendingCoreUrls {
  std::shared_ptr<UrlSet> urls = std::make_shared<UrlSet>();
};

// The window keeps the set; a frame still unwinding after the window went
// holds a reference of its own.
std::shared_ptr<UrlSet> pendingUrls(WindowContext& ctx) {
  auto& container = ctx.container();
  if (!container.find<PendingCoreUrls>()) container.put(std::make_shared<PendingCoreUrls>());
  return container.find<PendingCoreUrls>()->urls;
}

// Keeps a URL in the set for as long as it lives, so the URL is free again whether the request
// ends by an answer, an exception or the destruction of its waiting frame. The URL must not be in
// the set beforehand: a set does not count, so the first of two claims to go would free it for
// both.
class UrlClaim {
 public:
  UrlClaim(std::shared_ptr<UrlSet> pending, QString url)
      : m_pending(std::move(pending)), m_url(std::move(url)) {
    m_pending->insert(m_url);
  }
  ~UrlClaim() { m_pending->remove(m_url); }
  UrlClaim(const UrlClaim&) = delete;
  UrlClaim& operator=(const UrlClaim&) = delete;

 private:
  std::shared_ptr<UrlSet> m_pending;
  QString m_url;
};

// Answers of these carry the bearer token or the account: never quoted.
bool carriesSecrets(const QUrl& url) {
  // Only the end of the path is compared, so a server below a base path matches too and a query
  // makes no difference.
  const QString path = url.path();
  return path.endsWith(QLatin1String("/api/login")) || path.endsWith(QLatin1String("/api/currentUser"));
}

HeaderMap defaultHeaders() {
  return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

// Quoted, a text of 300 characters is cut to 256 and "..."; unquoted, one of 40 characters with
// status_code 200 shows as "status 200, 40 characters". The reason goes to the log alone, the
// shown part also into the exception.
[[noreturn]] void failParse(const QString& text, const QString& why, bool quoteText) {
  QString shown;
  if (quoteText) {
    shown = text.size() > kQuotedLength ? text.left(kQuotedLength) + QStringLiteral("...") : text;
  } else {
    // The status, when it reads, and the length; never the body.
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue status = object.value(QLatin1String("status_code"));
    shown = (status.isDouble() ? QStringLiteral("status %1, ").arg(status.toInteger()) : QString()) +
            QStringLiteral("%1 characters").arg(text.size());
  }
  qCWarning(lcCore).noquote() << "Failed to parse response\n" + shown + "\nError:\n" + why;
  throw std::runtime_error(("Failed to parse response.\n" + shown).toStdString());
}

}  // namespace

QByteArray wireName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "get";
    case HttpMethod::post:
      return "post";
    case HttpMethod::put:
      return "put";
    case HttpMethod::delete_:
      return "delete";
  }
  throw std::runtime_error("Unsupported HTTP method");
}

Response parseCoreResult(const QString& text, bool quoteText) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) failParse(text, error.errorString(), quoteText);
  if (!doc.isObject()) failParse(text, QStringLiteral("not a JSON object"), quoteText);
  const QJsonObject object = doc.object();
  const QJsonValue status = object.value(QLatin1String("status_code"));
  const QJsonValue body = object.value(QLatin1String("body"));
  const QJsonValue headers = object.value(QLatin1String("headers"));
  // toInteger gives 0 for a fraction, so 200.5 differs from it and is refused, while 200.0 passes.
  if (!status.isDouble() || status.toDouble() != double(status.toInteger()))
    failParse(text, QStringLiteral("\"status_code\" is not an integer"), quoteText);
  if (!body.isString()) failParse(text, QStringLiteral("\"body\" is not a text"), quoteText);
  if (!headers.isObject()) failParse(text, QStringLiteral("\"headers\" is not an object"), quoteText);
  Response response;
  response.status = int(status.toInteger());
  response.body = body.toString().toUtf8();
  const QJsonObject map = headers.toObject();
  // A JSON object iterates by key, so the headers come out sorted by name, not in the order of the
  // text.
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it.value().isString())
      failParse(text, QStringLiteral("header \"%1\" is not a text").arg(it.key()), quoteText);
    response.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
  }
  return response;
}

QCoro::Task<Response> HttpService::sendRequest(QUrl url, HttpMethod method, std::optional<HeaderMap> headers,
                                               std::optional<QString> body) {
  // Callers make the service on the spot and let it go: nothing of it is read
  // once the request waits.
  WindowContext& ctx = m_ctx;
  const std::chrono::milliseconds timeout = m_directTimeout;
  // No map at all means the default header; an empty map means none.
  HeaderMap sent = headers ? std::move(*headers) : defaultHeaders();
  bool viaCore = common::mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-ui-http-on-core"));
  // The core is asked about a proxy only when the local option has not already decided.
  if (!viaCore) viaCore = co_await ctx.bind().mainGetProxyStatus();
  if (viaCore) co_return co_await throughCore(ctx, std::move(url), method, std::move(sent), std::move(body));
  co_return co_await direct(timeout, std::move(url), method, std::move(sent), std::move(body));
}

QCoro::Task<Response> HttpService::direct(std::chrono::milliseconds timeout, QUrl url, HttpMethod method,
                                          HeaderMap headers, std::optional<QString> body) {
  utils::HttpHeaders raw;
  for (const auto& [name, value] : headers) raw.append({name.toUtf8(), value.toUtf8()});
  // A body given with a get is dropped here; for the other methods a missing body is sent as an
  // empty one.
  const QByteArray payload = method == HttpMethod::get ? QByteArray() : body.value_or(QString()).toUtf8();
  // The request's own client goes with it, on success and failure alike.
  co_return co_await models::cancellable(
      utils::httpRequest(wireName(method).toUpper(), std::move(url), std::move(raw), payload, timeout));
}

QCoro::Task<Response> HttpService::throughCore(WindowContext& ctx, QUrl url, HttpMethod method,
                                               HeaderMap headers, std::optional<QString> body) {
  const QString urlText = url.toString();
  const std::shared_ptr<UrlSet> pending = pendingUrls(ctx);
  while (pending->contains(urlText)) co_await models::Sleep(ctx.clock(), kPollPause);
  // Nothing suspends between the last look at the set and this claim, so on the window's thread
  // two waiting requests cannot both take the URL.
  UrlClaim claim(pending, urlText);

  QJsonObject map;
  // Inserting a name again replaces its value, so of repeated headers the last one counts.
  for (const auto& [name, value] : headers) map.insert(name, value);
  const QString headerText = QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
  co_await ctx.bind().mainHttpRequest(urlText, QString::fromLatin1(wireName(method)), body, headerText);
  // The direct time-out does not apply here: the loop ends with a result, a failure or the end of
  // the caller's scope.
  for (;;) {
    const std::optional<QString> result = co_await ctx.bind().mainGetHttpStatus(urlText);
    if (!result) throw std::runtime_error("The HTTP request failed");
    // A single space means that there is no answer yet; any other text, even an empty one, is
    // parsed as the result.
    if (*result != QLatin1String(" ")) co_return parseCoreResult(*result, !carriesSecrets(url));
    co_await models::Sleep(ctx.clock(), kPollPause);
  }
}

// This and the three calls below await inside their own frame, which keeps the temporary service
// alive until the answer is there.
QCoro::Task<Response> get(WindowContext& ctx, QUrl url, std::optional<HeaderMap> headers) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::get, std::move(headers));
}

QCoro::Task<Response> post(WindowContext& ctx, QUrl url, std::optional<HeaderMap> headers,
                           std::optional<QString> body) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::post, std::move(headers),
                                                  std::move(body));
}

QCoro::Task<Response> put(WindowContext& ctx, QUrl url, QString body, std::optional<HeaderMap> headers) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::put, std::move(headers),
                                                  std::move(body));
}

QCoro::Task<Response> delete_(WindowContext& ctx, QUrl url, QString body, std::optional<HeaderMap> headers) {
  co_return co_await HttpService(ctx).sendRequest(std::move(url), HttpMethod::delete_, std::move(headers),
                                                  std::move(body));
}

QString decode_http_response(const Response& response) {
  return QString::fromUtf8(response.body);
}

}  // namespace app::http
