/*
 * Sends one request through a network manager of its own and suspends until the reply finishes or
 * the timeout passes. An HTTP status decides the outcome: with one the caller gets a response,
 * even for 404 or 500, and without one an exception.
 */
#include "utils/http_request.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>
#include <stdexcept>

namespace app::utils {

QCoro::Task<HttpResponse> httpRequest(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                      std::chrono::milliseconds timeout) {
  // Declared before the reply, so the reply is destroyed first.
  auto manager = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  std::unique_ptr<QNetworkReply> reply(manager->sendCustomRequest(request, method, body));
  co_await qCoro(reply.get()).waitForFinished(timeout);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    // Read before abort, which would put its own error on an unfinished reply.
    const QString why = reply->isFinished() ? reply->errorString() : QStringLiteral("timed out");
    reply->abort();
    throw std::runtime_error(why.toStdString());
  }
  co_return HttpResponse{status.toInt(), reply->readAll()};
}

}  // namespace app::utils
