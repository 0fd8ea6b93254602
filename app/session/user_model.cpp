/*
 * Keeps the window's account in step with the API server and with the local options the sign-in is
 * stored in. A refresh shows the stored user, posts the device's id and uuid with the bearer
 * token, and then adopts the answer, signs out on 400 or 401, or puts the failure into
 * networkError. refreshCurrentUser and reset run refresh and signOut inside m_scope. The address
 * books and groups are pulled last, once the account is settled.
 */
#include "session/user_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/http_service.h"
#include "core/window_context.h"
#include "session/log.h"
#include "session/peer_tab_model.h"

namespace app::models {

namespace {

const QString kAccessToken = QStringLiteral("access_token");
const QString kUserInfo = QStringLiteral("user_info");

// Turns a JSON value into text for an error message: a string comes back without quotes, an object
// or array as compact JSON, and the rest through QVariant, so true reads "true" and 5 reads "5".
QString compact(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  return v.toVariant().toString();
}

}  // namespace

// The notifier has to be kept in a member, since its callback ends when it is destroyed. It runs
// when the value changes, so adopting the same name again leaves networkError alone.
UserModel::UserModel(WindowContext& ctx)
    : m_ctx(ctx), m_clearErrorOnNewName(userName.addNotifier([this] { networkError = QString(); })) {}

std::optional<QJsonObject> UserModel::getLocalUserInfo(WindowContext& ctx) {
  const QString text = ctx.bind().mainGetLocalOption(kUserInfo);
  if (text.isEmpty()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why =
        error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object");
    qCDebug(lcSession).noquote() << "Failed to get local user info \"" + text + "\": " + why;
    return std::nullopt;
  }
  return doc.object();
}

// With nothing stored the three texts become empty, which signedIn reads as signed out. isAdmin is
// left alone here; adopt and signOut set it.
void UserModel::showStoredUser() {
  const QJsonObject info = getLocalUserInfo(m_ctx).value_or(QJsonObject());
  userName = info.value(QLatin1String("name")).toString();
  displayName = info.value(QLatin1String("display_name")).toString();
  avatar = info.value(QLatin1String("avatar")).toString();
}

void UserModel::adopt(const UserPayload& user) {
  userName = user.name;
  displayName = user.displayName;
  avatar = user.avatar;
  isAdmin = user.isAdmin;
  const QString info = QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
  // The properties have changed by now; adopt returns without waiting for the store.
  m_scope.start([&] { return m_ctx.bind().mainSetLocalOption(kUserInfo, info); }, "UserModel",
                "store user_info");
}

QCoro::Task<void> UserModel::refreshCurrentUser() {
  return m_scope.run([this] { return refresh(); });
}

QCoro::Task<void> UserModel::refresh() {
  WindowContext& ctx = m_ctx;
  QString token;
  try {
    if (ctx.bind().isDisableAccount()) co_return;
    networkError = QString();
    serverError = false;
    token = ctx.bind().mainGetLocalOption(kAccessToken);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to refreshCurrentUser: " + QString::fromUtf8(e.what());
    co_return;
  }
  if (token.isEmpty()) {
    co_await updateOtherModels(ctx);
    co_return;
  }
  showStoredUser();
  const bool asked = co_await askServer(std::move(token));
  if (!asked) co_return;
  co_await updateOtherModels(ctx);
}

// False when another refresh was already asking.
QCoro::Task<bool> UserModel::askServer(QString token) {
  QString api, id, uuid;
  try {
    api = co_await m_ctx.bind().mainGetApiServer();
    id = co_await m_ctx.bind().mainGetMyId();
    uuid = co_await m_ctx.bind().mainGetUuid();
  } catch (const std::exception& e) {
    networkError = QString::fromUtf8(e.what());
    qCDebug(lcSession).noquote() << "Failed to refreshCurrentUser: " + QString::fromUtf8(e.what());
    co_return true;
  }
  // The test stands after the three awaits, and nothing is awaited between it and the assignment,
  // so two refreshes that were both waiting above cannot both get past it.
  if (m_refreshing) co_return false;
  m_refreshing = true;
  // Ended by a caller's scope, the refresh must not leave the next one refused.
  struct Done {
    bool& refreshing;
    ~Done() { refreshing = false; }
  } done{m_refreshing};
  try {
    utils::HttpResponse response;
    try {
      const QString body = QString::fromUtf8(
          QJsonDocument(QJsonObject{{"id", id}, {"uuid", uuid}}).toJson(QJsonDocument::Compact));
      const http::HeaderMap headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                    {QStringLiteral("Authorization"), "Bearer " + token}};
      response = co_await http::post(m_ctx, QUrl(api + QStringLiteral("/api/currentUser")), headers, body);
    } catch (const std::exception& e) {
      networkError = QString::fromUtf8(e.what());
      throw;
    }
    // 401 takes the address books and groups along, 400 clears just the account.
    if (response.status == 401 || response.status == 400) {
      co_await reset(response.status == 401);
    } else {
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(accountAnswerText(response).toUtf8(), &error);
      if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
      // object() of a document that holds something else is empty, so the checks below run in
      // order: an error text wins, then a bad status, then the wrong shape. A 500 with
      // {"error":"busy"} reports "busy" and sets serverError, a 500 with [] reports "HTTP 500",
      // and a 200 with [] fails on the shape.
      const QJsonObject answer = doc.object();
      const QJsonValue serverText = answer.value(QLatin1String("error"));
      if (!serverText.isUndefined() && !serverText.isNull()) {
        serverError = true;
        throw std::runtime_error(compact(serverText).toStdString());
      }
      // A failed answer without an error text is no user.
      if (response.status < 200 || response.status > 299)
        throw std::runtime_error("HTTP " + std::to_string(response.status));
      if (!doc.isObject()) throw std::runtime_error("the answer is not a JSON object");
      adopt(UserPayload::fromJson(answer));
    }
  } catch (const std::exception& e) {
    const QString why = QString::fromUtf8(e.what());
    qCDebug(lcSession).noquote() << "Failed to refreshCurrentUser: " + why;
    // A transport failure has already set networkError above and is kept; parse, status and server
    // errors are filled in here.
    if (networkError.value().isEmpty()) networkError = why;
  }
  co_return true;
}

QCoro::Task<void> UserModel::reset(bool resetOther) {
  return m_scope.run([=, this] { return signOut(resetOther); });
}

QCoro::Task<void> UserModel::signOut(bool resetOther) {
  WindowContext& ctx = m_ctx;
  try {
    // Both writes are asked for before either is awaited. Empty strings stand for signed out:
    // refresh and getLocalUserInfo test for them. A failed write is logged and the sign-out goes
    // on.
    auto token = ctx.bind().mainSetLocalOption(kAccessToken, QString());
    auto info = ctx.bind().mainSetLocalOption(kUserInfo, QString());
    co_await std::move(token);
    co_await std::move(info);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "[UserModel] sign-out could not clear the stored account:" << e.what();
  }
  if (resetOther) {
    PeerLists& lists = PeerLists::of(ctx);
    co_await lists.ab.reset();
    co_await lists.group.reset();
  }
  userName = QString();
  displayName = QString();
  avatar = QString();
  // A signed-out window shows no administrator.
  isAdmin = false;
}

QCoro::Task<void> UserModel::updateOtherModels(WindowContext& ctx) {
  PeerLists& lists = PeerLists::of(ctx);
  // Both pulls are made before the first is awaited, which is what lets them overlap.
  auto books = lists.ab.pullAb(true);
  auto groups = lists.group.pull(true);
  co_await std::move(books);
  co_await std::move(groups);
}

}  // namespace app::models
