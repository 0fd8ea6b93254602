// What the login dialog needs of the window's signed-in account, and the hook
// through which other features open the dialog. The shell registers both in
// each window's container.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "session/account_records.h"

namespace app::models {

class AccountSignIn {
 public:
  virtual ~AccountSignIn() = default;
  // Throws RequestException for a refusal, else the decoding or transport error.
  virtual QCoro::Task<LoginResponse> login(LoginRequest request) = 0;
  virtual LoginResponse getLoginResponseFromAuthBody(const QJsonObject& body) = 0;
  virtual QCoro::Task<QJsonArray> queryOidcLoginOptions() = 0;
  virtual QCoro::Task<void> updateOtherModels() = 0;
  virtual std::optional<QJsonObject> getLocalUserInfo() = 0;
};

// Opens the window's login dialog; true once the user is signed in.
struct LoginDialogHook {
  std::function<QCoro::Task<bool>()> open;
};

}  // namespace app::models
