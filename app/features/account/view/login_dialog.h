// The login dialog of the API server's accounts: user name and password, the
// sign-in providers the server offers, and the e-mail or authenticator code
// step the server may ask for.
//
// Use: other features open it through the window's LoginDialogHook; it needs
// the window's AccountSignIn in the container.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "session/account_records.h"

namespace app {
class WindowContext;
}

namespace app::models {
class AccountSignIn;
}

namespace app::account {

inline const QString kLoginDialogTag = QStringLiteral("login-dialog");
inline const QString kVerificationDialogTag = QStringLiteral("verification-code");

// How a provider's sign-in address is opened; the system's browser unless a
// window (or a test) says otherwise. False when it could not be opened.
struct UrlOpener {
  std::function<bool(const QUrl&)> open;
};

// Opens the dialog, or answers the one already open: true once signed in,
// false when cancelled, none when closed without an answer.
QCoro::Task<std::optional<bool>> loginDialog(WindowContext& ctx);
// True after a code login signed in; none when cancelled.
QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext& ctx, models::AccountSignIn& account,
                                                        std::optional<models::UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailCheck);

// A code field's rule: 6 characters, all digits 0-9 on the authenticator step.
bool codeComplete(const QString& code, bool isEmailCheck);

}  // namespace app::account
