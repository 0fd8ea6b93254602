// The account of the API server that the window is signed in to: who it is,
// whether the last refresh failed, and the refresh and local sign-out.
//
// Use: `PeerLists::of(ctx).user`. The access token and the last known user live
// in the local options "access_token" and "user_info", so every window and
// every start sees the same sign-in. The token is a secret: it is sent, never
// logged.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QProperty>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "kit/server_config.h"
#include "session/account_records.h"
#include "session/account_sign_in.h"

namespace app {
class WindowContext;
}

namespace app::utils {
struct HttpResponse;
}

namespace app::models {

// The account's answers (sign-in, current user, providers) are small: a body
// past this is refused before it is read.
constexpr qsizetype kAccountAnswerLimit = 1 << 20;
// The body as text; throws std::runtime_error when it is past the limit.
QString accountAnswerText(const utils::HttpResponse& response);

class UserModel : public QObject {
  Q_OBJECT

 public:
  explicit UserModel(WindowContext& ctx);

  // Empty while signed out.
  QProperty<QString> userName;
  QProperty<QString> displayName;
  QProperty<QString> avatar;
  QProperty<bool> isAdmin{false};
  // The last refresh's failure; cleared whenever the user name changes.
  QProperty<QString> networkError;
  // The server answered the last refresh with an error of its own.
  QProperty<bool> serverError{false};

  bool signedIn() const { return !userName.value().isEmpty(); }

  // Shows the stored user at once, then asks the server for it; refreshes the
  // address books and groups afterwards. A refresh already running makes a
  // second one stop after showing the stored user.
  QCoro::Task<void> refreshCurrentUser();
  // Signs out locally; with `resetOther` the address books and groups go too.
  QCoro::Task<void> reset(bool resetOther);
  // Shows the user and stores it as "user_info".
  void adopt(const UserPayload& user);

  // Sends the login; throws RequestException for a refusal, else the decoding
  // or transport error. Adopts the answer's user; the caller stores the token.
  QCoro::Task<LoginResponse> login(LoginRequest request);
  // Reads an answer body and adopts its user when it signed in.
  LoginResponse getLoginResponseFromAuthBody(const QJsonObject& body);
  // The sign-in providers the API server offers; throws RequestException for
  // a failed answer. A provider without a text "name" is left out.
  static QCoro::Task<QJsonArray> queryOidcLoginOptions(WindowContext& ctx);
  // POSTs "/api/logout" with this device's id and uuid to `apiServer` (the
  // current one when none), gives up on it after 2 s, then signs out here; a
  // "Waiting" dialog shows meanwhile.
  QCoro::Task<void> logOut(std::optional<QString> apiServer);

  // The stored "user_info" object; none when empty or unreadable.
  static std::optional<QJsonObject> getLocalUserInfo(WindowContext& ctx);
  // Pulls the address books and the groups of the window at the same time.
  static QCoro::Task<void> updateOtherModels(WindowContext& ctx);

 private:
  QCoro::Task<void> refresh();
  QCoro::Task<void> signOut(bool resetOther);
  QCoro::Task<bool> askServer(QString token);
  void showStoredUser();

  WindowContext& m_ctx;
  QPropertyNotifier m_clearErrorOnNewName;
  bool m_refreshing = false;
  CallScope m_scope{m_ctx};
};

// The window's account as the server settings and the login dialog see it.
class UserModelAccount : public common::SignedInAccount, public AccountSignIn {
 public:
  UserModelAccount(WindowContext& ctx, UserModel& user) : m_ctx(ctx), m_user(user) {}
  QString userName() const override { return m_user.userName.value(); }
  QCoro::Task<void> logOut(std::optional<QString> apiServer) override {
    return m_user.logOut(std::move(apiServer));
  }
  QCoro::Task<LoginResponse> login(LoginRequest request) override { return m_user.login(std::move(request)); }
  LoginResponse getLoginResponseFromAuthBody(const QJsonObject& body) override {
    return m_user.getLoginResponseFromAuthBody(body);
  }
  QCoro::Task<QJsonArray> queryOidcLoginOptions() override { return UserModel::queryOidcLoginOptions(m_ctx); }
  QCoro::Task<void> updateOtherModels() override { return UserModel::updateOtherModels(m_ctx); }
  std::optional<QJsonObject> getLocalUserInfo() override { return UserModel::getLocalUserInfo(m_ctx); }

 private:
  WindowContext& m_ctx;
  UserModel& m_user;
};

}  // namespace app::models
