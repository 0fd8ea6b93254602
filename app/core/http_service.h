// The one sender of the UI's requests to the API server. Each request goes
// either straight out or through the core, which then applies its network
// settings (proxy and the like); callers never see which. Statuses are not
// read here: a 4xx or 5xx answer comes back like any other.
//
// Every wait (the direct request, the core's answers, the pauses between its
// polls) belongs to the scopes of the calling frame, so a page that starts a
// request in its CallScope ends it by going.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http_request.h"

namespace app {
class WindowContext;
}

namespace app::http {

enum class HttpMethod { get, post, put, delete_ };

// The wire name: the member's name in lower case ("delete" for delete_).
QByteArray wireName(HttpMethod method);

// Sent as given, in order; nothing is added to a map a caller passes.
using HeaderMap = QList<QPair<QString, QString>>;
using Response = utils::HttpResponse;

// How long a direct request may take.
inline constexpr std::chrono::milliseconds kDirectTimeout = std::chrono::seconds(30);

class HttpService {
 public:
  explicit HttpService(WindowContext& ctx, std::chrono::milliseconds directTimeout = kDirectTimeout)
      : m_ctx(ctx), m_directTimeout(directTimeout) {}

  // Without a header map the request carries one header, "Content-Type"
  // "application/json". Throws std::runtime_error on a transport failure, on
  // the direct time-out, and when the core reports no result or one that does
  // not read; never because of the status.
  QCoro::Task<Response> sendRequest(QUrl url, HttpMethod method, std::optional<HeaderMap> headers = {},
                                    std::optional<QString> body = {});

 private:
  static QCoro::Task<Response> direct(std::chrono::milliseconds timeout, QUrl url, HttpMethod method,
                                      HeaderMap headers, std::optional<QString> body);
  static QCoro::Task<Response> throughCore(WindowContext& ctx, QUrl url, HttpMethod method, HeaderMap headers,
                                           std::optional<QString> body);

  WindowContext& m_ctx;
  std::chrono::milliseconds m_directTimeout;
};

QCoro::Task<Response> get(WindowContext& ctx, QUrl url, std::optional<HeaderMap> headers = {});
QCoro::Task<Response> post(WindowContext& ctx, QUrl url, std::optional<HeaderMap> headers = {},
                           std::optional<QString> body = {});
QCoro::Task<Response> put(WindowContext& ctx, QUrl url, QString body, std::optional<HeaderMap> headers = {});
// `delete` is taken by the language.
QCoro::Task<Response> delete_(WindowContext& ctx, QUrl url, QString body,
                              std::optional<HeaderMap> headers = {});

// The body as UTF-8; malformed sequences become replacement characters.
QString decode_http_response(const Response& response);

// The core's result text ({"status_code", "body", "headers"}) as a response.
// Throws std::runtime_error when it is not such an object; the message holds
// the text only where `quoteText` allows (it may carry a sign-in's token).
Response parseCoreResult(const QString& text, bool quoteText);

}  // namespace app::http
