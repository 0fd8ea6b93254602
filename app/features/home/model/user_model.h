// The account of the API server that the window is signed in to: who it is,
// whether the last refresh failed, and the refresh and local sign-out.
//
// Use: `PeerLists::of(ctx).user`. The access token and the last known user live
// in the local options "access_token" and "user_info", so every window and
// every start sees the same sign-in. The token is a secret: it is sent, never
// logged.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QProperty>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::models {

enum class UserStatus { kDisabled, kNormal, kUnverified };

// A user as the account server sends it.
struct UserPayload {
  QString name;
  QString displayName;
  QString avatar;
  QString email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // Throws std::runtime_error when a member has a type the server never sends.
  static UserPayload fromJson(const QJsonObject& json);
  // What "user_info" keeps: name, display name, avatar and status.
  QJsonObject toJson() const;
};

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

}  // namespace app::models
