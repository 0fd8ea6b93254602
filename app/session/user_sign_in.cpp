// The user model's sign-in, provider list and sign-out at the API server.
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "core/bridge/velmoran_impl.h"
#include "core/http_service.h"
#include "core/window_context.h"
#include "kit/toast.h"
#include "kit/translate.h"
#include "session/log.h"
#include "session/user_model.h"

namespace app::models {

namespace {

// Used twice in logOut: as the request's own timeout and as the bound of the loop that waits for
// it, 2000 / 100 = at most 20 polls.
constexpr std::chrono::milliseconds kLogOutLimit(2000);
constexpr std::chrono::milliseconds kLogOutPoll(100);

// The answer as a JSON object; throws the decoding error.
QJsonObject objectOf(const http::Response& response) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(accountAnswerText(response).toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
  if (!doc.isObject()) throw std::runtime_error("the answer is not a JSON object");
  return doc.object();
}

QString errorText(const QJsonObject& body) {
  const QJsonValue e = body.value(QLatin1String("error"));
  if (e.isString()) return e.toString();
  if (e.isUndefined() || e.isNull()) return {};
  // QJsonDocument holds an object or array at the top, so a bare number or boolean is wrapped in
  // an array and the brackets are cut off again: 42 becomes [42] and then "42".
  return QString::fromUtf8(QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

}  // namespace

QString accountAnswerText(const http::Response& response) {
  // Measured on the raw bytes before decoding; a body of exactly 1048576 bytes still passes.
  if (response.body.size() > kAccountAnswerLimit)
    throw std::runtime_error("the server's answer is too large (" + std::to_string(response.body.size()) +
                             " bytes)");
  return http::decode_http_response(response);
}

QCoro::Task<LoginResponse> UserModel::login(LoginRequest request) {
  const QString api = co_await m_ctx.bind().mainGetApiServer();
  const QString body = QString::fromUtf8(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact));
  const http::Response response =
      co_await http::post(m_ctx, QUrl(api + QStringLiteral("/api/login")), std::nullopt, body);
  QJsonObject answer;
  try {
    answer = objectOf(response);
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "login: jsonDecode resp body failed: " + QString::fromUtf8(e.what());
    // The caller gets the decoding error, which says nothing of the status, so a failed status is
    // shown here: a 502 with an HTML page shows "HTTP 502" and throws the parse error.
    if (response.status != 200) common::showToast(m_ctx, QStringLiteral("HTTP %1").arg(response.status));
    throw;
  }
  if (response.status != 200) throw RequestException(response.status, errorText(answer));
  // A refusal can also come with status 200 and an "error" field; code 0 marks it, as the HTTP
  // status itself reported no failure. A null error counts as none.
  if (answer.contains(QLatin1String("error")) && !answer.value(QLatin1String("error")).isNull())
    throw RequestException(0, errorText(answer));
  co_return getLoginResponseFromAuthBody(answer);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const QJsonObject& body) {
  LoginResponse response;
  try {
    response = LoginResponse::fromJson(body);
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "login: jsonDecode LoginResponse failed: " +
                                          QString::fromUtf8(e.what());
    throw;
  }
  // The account changes here when the answer is a full sign-in. Another answer type, or one
  // without token or user, is handed back as it is for the caller to deal with.
  if (response.type == u"access_token" && response.accessToken && response.user) adopt(*response.user);
  return response;
}

QCoro::Task<QJsonArray> UserModel::queryOidcLoginOptions(WindowContext& ctx) {
  const QString api = (co_await ctx.bind().mainGetApiServer()).trimmed();
  // No API server means no providers, not an error, and no request is sent.
  if (api.isEmpty()) co_return QJsonArray();
  const http::Response response = co_await http::get(ctx, QUrl(api + QStringLiteral("/api/login-options")));
  if (response.status < 200 || response.status > 299)
    throw RequestException(response.status, response.reason && !response.reason->isEmpty()
                                                ? QString::fromUtf8(*response.reason)
                                                : QStringLiteral("Request failed"));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(accountAnswerText(response).toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
  if (!doc.isArray()) throw std::runtime_error("the login options are not a list");
  QJsonArray providers;
  bool common = false;
  // The answer is a list of strings; toString gives an empty one for anything else, which matches
  // no prefix. The first "common-oidc/" entry carries a whole JSON list behind its 12 characters
  // and wins over the plain "oidc/" entries.
  for (const QJsonValue& item : doc.array()) {
    const QString text = item.toString();
    if (text.startsWith(QLatin1String("common-oidc/"))) {
      const QJsonDocument list = QJsonDocument::fromJson(text.mid(12).toUtf8(), &error);
      if (error.error != QJsonParseError::NoError || !list.isArray())
        throw std::runtime_error("the common sign-in providers are not a list");
      providers = list.array();
      common = true;
      break;
    }
  }
  if (!common)
    for (const QJsonValue& item : doc.array()) {
      const QString text = item.toString();
      // "oidc/" is 5 characters, so "oidc/example" becomes {"name":"example"}, the shape the
      // filter below reads.
      if (text.startsWith(QLatin1String("oidc/"))) providers.append(QJsonObject{{"name", text.mid(5)}});
    }
  // A provider the dialog cannot name is not offered.
  QJsonArray named;
  for (const QJsonValue& p : providers) {
    const QJsonValue name = p.toObject().value(QLatin1String("name"));
    if (p.isObject() && name.isString() && !name.toString().isEmpty()) named.append(p);
  }
  co_return named;
}

QCoro::Task<void> UserModel::logOut(std::optional<QString> apiServer) {
  const QString loading =
      common::showLoadingDialog(m_ctx, common::translate(m_ctx, QStringLiteral("Waiting")));
  try {
    // Not in a conditional expression: GCC 12 frees such a result twice.
    QString api;
    if (apiServer)
      api = *apiServer;
    else
      api = co_await m_ctx.bind().mainGetApiServer();
    // Read before reset clears the stored token, since the request has to carry it.
    const QString token = m_ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
    const QString id = co_await m_ctx.bind().mainGetMyId();
    const QString uuid = co_await m_ctx.bind().mainGetUuid();
    const QString body = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"uuid", uuid}}).toJson(QJsonDocument::Compact));
    const http::HeaderMap headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                  {QStringLiteral("Authorization"), "Bearer " + token}};
    // The sign-out has 2 s; whatever the server does after, this window is signed out.
    auto answered = std::make_shared<bool>(false);
    // A scope of its own ties the request to this block and not to the model. The flag is shared
    // by pointer, so the request's write stays valid whichever side ends first.
    CallScope attempt(m_ctx);
    attempt.start(
        [&ctx = m_ctx, api, headers, body, answered]() -> QCoro::Task<void> {
          const http::Response r = co_await http::HttpService(ctx, kLogOutLimit)
                                       .sendRequest(QUrl(api + QStringLiteral("/api/logout")),
                                                    http::HttpMethod::post, headers, body);
          qCDebug(lcSession).noquote() << QStringLiteral("logout: HTTP %1").arg(r.status);
          *answered = true;
        },
        "UserModel", "logout");
    // Wakes every 100 ms to look at the flag: an answer after 250 ms is seen at the third wake-up.
    // A request that throws leaves the flag false, so the loop then runs its full 20 rounds.
    for (auto waited = std::chrono::milliseconds(0); !*answered && waited < kLogOutLimit;
         waited += kLogOutPoll)
      co_await Sleep(m_ctx.clock(), kLogOutPoll);
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "logout: " + QString::fromUtf8(e.what());
  }
  // Outside the try, so a failed or late request still leads to the local sign-out, address books
  // and groups included. The dialog goes last and covers this step too.
  co_await reset(true);
  common::dismissDialog(m_ctx, loading);
}

}  // namespace app::models
