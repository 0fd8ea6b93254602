// The UI's HTTP requests: one call, one answer, on the window's thread.
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>

namespace app::utils {

struct HttpResponse {
  int status = 0;
  QByteArray body;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Follows no redirect. Throws std::runtime_error when no answer came (refused,
// unreachable, timed out after `timeout`).
QCoro::Task<HttpResponse> httpRequest(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace app::utils
