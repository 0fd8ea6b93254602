/*
 * Sends one request through Qt's network manager and suspends until the reply is complete or the
 * time is up. The shorter overload supplies a manager of its own and hands on to the other, which
 * builds the request, waits, and then throws or returns the answer. A 4xx or 5xx answer counts as
 * a result, not as a failure.
 */
#include "core/http_request.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <memory>
#include <stdexcept>

namespace app::utils {

QByteArray HttpResponse::header(const QByteArray& name) const {
  for (const auto& [n, value] : headers)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

QCoro::Task<HttpResponse> httpRequest(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                      std::chrono::milliseconds timeout) {
  QNetworkAccessManager manager;
  // Awaited here rather than handed back as a task, so that the manager in this frame outlives the
  // reply.
  co_return co_await httpRequest(manager, nullptr, std::move(method), std::move(url), std::move(headers),
                                 std::move(body), timeout);
}

QCoro::Task<HttpResponse> httpRequest(QNetworkAccessManager& manager, const QSslConfiguration* tls,
                                      QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                      std::chrono::milliseconds timeout) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Callers that keep a session carry its cookie themselves.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // This limit starts anew whenever data moves; the one given to waitForFinished bounds the whole
  // exchange, so a slow trickle ends too.
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  if (tls) request.setSslConfiguration(*tls);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
  co_await qCoro(reply.get()).waitForFinished(timeout);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Errors below 200 are the connection's own (refused, TLS, closed early,
  // cancelled); above, the status tells.
  const bool broken = reply->error() != QNetworkReply::NoError && reply->error() < 200;
  // A status alone does not prove a whole answer: a connection lost in the middle of the body may
  // already have brought a 200. A 404 is error 203 in Qt and passes.
  if (!reply->isFinished() || !status.isValid() || broken) {
    const QString why = reply->isFinished() ? reply->errorString() : QStringLiteral("timed out");
    reply->abort();
    throw std::runtime_error(why.toStdString());
  }
  const QVariant reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
  co_return HttpResponse{status.toInt(), reply->readAll(), reply->rawHeaderPairs(),
                         reason.isValid() ? std::optional(reason.toByteArray()) : std::nullopt};
}

}  // namespace app::utils
