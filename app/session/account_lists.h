// The requests the address-book and group models make of the API server: the
// answer decoder they share, the paged list reader, the headers of each kind
// of request, and the hash that ties a cache to its access token.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/http_service.h"
#include "session/peer.h"

namespace app {
class WindowContext;
}

namespace app::models {

// A failed request: the text shown, and the status when an answer came.
struct ListRequestError : std::runtime_error {
  ListRequestError(const QString& text, std::optional<int> status)
      : std::runtime_error(text.toStdString()), status(status) {}
  std::optional<int> status;
};

// The body as a JSON object. A body that is none fails with the body itself
// when it has 1 to 127 characters, else with the parser's text, behind
// "HTTP <status>, " unless the status is 200; an "error" member fails with its
// text; another status than 200 fails with "HTTP <status>".
QJsonObject decodeRespMap(const QString& body, int status);

// The text of a JSON value as the server's errors carry it.
QString jsonText(const QJsonValue& value);

enum class ListMethod { get, post };

// The peers of a book's pages, one per id: a later record replaces the earlier
// one in place; a record that does not read is skipped and logged.
class PeerCollector {
 public:
  void take(const QJsonValue& item);
  std::vector<Peer> peers;

 private:
  QHash<QString, size_t> m_index;
};

// Reads every page of `path` (query "current" from 1 and "pageSize" 100, then
// `extraQuery`) and hands each item of "data" to `take`; throws
// ListRequestError. A page without "total" ends the list, and so does a short
// one (a wrong total cannot make it ask for pages without end). `lastStatus`,
// when given, gets each page's status.
QCoro::Task<void> readPagedList(WindowContext& ctx, ListMethod method, const QString& path,
                                const QString& extraQuery, const std::function<void(const QJsonValue&)>& take,
                                int* lastStatus = nullptr);

// "Authorization" with the stored access token only (the group lists).
http::HeaderMap bearerHeaders(WindowContext& ctx);
// Bearer, "Content-Type" "application/json" and "Content-Length" "0" (the book
// lists, sent with an empty body: a POST without one may make a client wait
// for a body to read).
http::HeaderMap emptyBodyHeaders(WindowContext& ctx);
// Bearer and "Content-Type" "application/json" (the edits).
http::HeaderMap jsonHeaders(WindowContext& ctx);

// What a cache keeps of the access token it was written for: its SHA-256 in hex.
QString tokenHash(const QString& token);

// The core's group cache (or its address-book cache) when it was written for
// the stored access token; none without a token or for another one. Throws
// std::runtime_error for a cache that does not read.
QCoro::Task<std::optional<QJsonObject>> readTokenCache(WindowContext& ctx, bool group);

// The API server's address followed by `path`.
QCoro::Task<QUrl> apiUrl(WindowContext& ctx, QString path);

}  // namespace app::models
