/*
 * Talks to the API server for account lists and decides whether a stored cache still belongs to
 * the signed-in account. readPagedList resolves the address once, requests page after page, passes
 * each answer through decodeRespMap and hands the items to a callback; PeerCollector::take can
 * serve as such a callback for peers. Failures to decode an answer leave as ListRequestError,
 * which ends the paging. The header builders and readTokenCache read the access token from the
 * local options at every call, so a changed token takes effect at the next request.
 */
#include "session/account_lists.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/server_config.h"
#include "session/log.h"

namespace app::models {

namespace {

// Sent as the page size and also used to tell a short page from a full one, so both uses must keep
// the same value.
constexpr int kPageSize = 100;

QString bearer(WindowContext& ctx) {
  return QStringLiteral("Bearer ") + ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
}

}  // namespace

QString jsonText(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isObject())
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  if (value.isArray())
    return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  // Numbers and booleans arrive here: 42 becomes "42" and true becomes "true".
  return value.toVariant().toString();
}

void PeerCollector::take(const QJsonValue& item) {
  try {
    Peer p = Peer::fromJson(item.toObject());
    // With ids A, B, A the result is the newer A followed by B: the index gives A's position 0,
    // and that slot is overwritten.
    if (const auto it = m_index.constFind(p.id); it != m_index.cend()) {
      peers[*it] = std::move(p);
      return;
    }
    // The index entry is made before the push for two reasons: peers.size() is still the new
    // peer's position, and p.id is still intact before p is moved from.
    m_index.insert(p.id, peers.size());
    peers.push_back(std::move(p));
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "skip ab peer: " + QString::fromUtf8(e.what());
  }
}

QJsonObject decodeRespMap(const QString& body, int status) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why =
        error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object");
    // A short body is often the server's own message: "Not Found" with status 404 gives "HTTP 404,
    // Not Found". An empty or long body would tell the user little, so the parser's reason stands
    // in.
    const QString text = !body.isEmpty() && body.size() < 128 ? body : why;
    throw ListRequestError(status == 200 ? text : QStringLiteral("HTTP %1, %2").arg(status).arg(text),
                           status);
  }
  const QJsonObject object = doc.object();
  // Checked before the status, so a refusal that explains itself keeps its own text whatever its
  // status, without the "HTTP" prefix.
  if (object.contains(QLatin1String("error")))
    throw ListRequestError(jsonText(object.value(QLatin1String("error"))), status);
  if (status != 200) throw ListRequestError(QStringLiteral("HTTP %1").arg(status), status);
  return object;
}

QCoro::Task<QUrl> apiUrl(WindowContext& ctx, QString path) {
  const QString api = co_await ctx.bind().mainGetApiServer();
  co_return QUrl(api + path);
}

// extraQuery and take are references that are still used after the first suspension, so the caller
// must keep both alive until the task has finished.
QCoro::Task<void> readPagedList(WindowContext& ctx, ListMethod method, const QString& path,
                                const QString& extraQuery, const std::function<void(const QJsonValue&)>& take,
                                int* lastStatus) {
  const QUrl base = co_await apiUrl(ctx, path);
  long long total = 0;
  for (int current = 1;; ++current) {
    QUrl url = base;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("current"), QString::number(current));
    query.addQueryItem(QStringLiteral("pageSize"), QString::number(kPageSize));
    QString text = query.toString(QUrl::FullyEncoded);
    // extraQuery is joined as raw text after the encoded part, so its values must already be
    // percent-encoded.
    if (!extraQuery.isEmpty()) text += u'&' + extraQuery;
    url.setQuery(text, QUrl::StrictMode);
    http::Response response;
    if (method == ListMethod::get) {
      response = co_await http::get(ctx, url, bearerHeaders(ctx));
    } else {
      response = co_await http::post(ctx, url, emptyBodyHeaders(ctx), QString(""));
    }
    // Stored before decoding, so the caller has the status even when decodeRespMap throws on the
    // next step.
    if (lastStatus) *lastStatus = response.status;
    const QJsonObject page = decodeRespMap(http::decode_http_response(response), response.status);
    if (!page.contains(QLatin1String("total"))) break;
    // The first total that is not zero holds for the whole run; later pages cannot move the end.
    if (total == 0) total = page.value(QLatin1String("total")).toInteger();
    int read = 0;
    if (const QJsonValue data = page.value(QLatin1String("data")); data.isArray()) {
      for (const QJsonValue& item : data.toArray()) take(item);
      // Counts what the page carried, not what take kept, so skipped or duplicate records do not
      // make a full page look short.
      read = int(data.toArray().size());
    }
    // With a total of 250, pages 1 and 2 reach 100 and 200 and go on; page 3 reaches 300 and
    // stops. A total of 0 stops after the first page.
    if (static_cast<long long>(current) * kPageSize >= total || read < kPageSize) break;
  }
}

http::HeaderMap bearerHeaders(WindowContext& ctx) {
  return {{QStringLiteral("Authorization"), bearer(ctx)}};
}

http::HeaderMap emptyBodyHeaders(WindowContext& ctx) {
  http::HeaderMap headers = jsonHeaders(ctx);
  headers.append({QStringLiteral("Content-Length"), QStringLiteral("0")});
  return headers;
}

http::HeaderMap jsonHeaders(WindowContext& ctx) {
  http::HeaderMap headers;
  const auto common = common::getHttpHeaders(ctx);
  for (auto it = common.begin(); it != common.end(); ++it) headers.append({it.key(), it.value()});
  headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
  return headers;
}

QString tokenHash(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<std::optional<QJsonObject>> readTokenCache(WindowContext& ctx, bool group) {
  const QString token = ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
  if (token.isEmpty()) co_return std::nullopt;
  QString text;
  if (group) {
    text = co_await ctx.bind().mainLoadGroup();
  } else {
    text = co_await ctx.bind().mainLoadAb();
  }
  if (text.isEmpty()) co_return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
  if (!doc.isObject()) throw std::runtime_error("the cache is not a JSON object");
  // A cache without the member reads as empty text, which cannot equal a 64-digit hash, so it
  // counts as another account's cache and not as an error.
  if (doc.object().value(QLatin1String("access_token")).toString() != tokenHash(token))
    co_return std::nullopt;
  co_return doc.object();
}

}  // namespace app::models
