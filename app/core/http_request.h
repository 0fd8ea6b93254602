// The UI's HTTP requests: one call, one answer, on the window's thread.
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QSslConfiguration;

namespace app::utils {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
  int status = 0;
  QByteArray body;
  HttpHeaders headers;
  // The status line's phrase; none when the answer came through the core.
  std::optional<QByteArray> reason;

  // The value of a response header, its name in any case; empty when absent.
  // Repeated headers come joined as the network layer joins them.
  QByteArray header(const QByteArray& name) const;
};

// Follows no redirect, keeps no cookies. Throws std::runtime_error when no
// complete answer came (refused, unreachable, TLS refused, broken off, or not
// all of it within `timeout`).
QCoro::Task<HttpResponse> httpRequest(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The same through a caller's manager, which keeps its connections for the
// next request, with the caller's TLS settings when given.
QCoro::Task<HttpResponse> httpRequest(QNetworkAccessManager& manager, const QSslConfiguration* tls,
                                      QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                      std::chrono::milliseconds timeout);

}  // namespace app::utils
