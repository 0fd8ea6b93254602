// The Manage Users window's side of its relay to the main window: the client
// whose every request is one `glimmerstead-manage-users` call to window 0
// (the main window sends it to the account server and passes the answer back),
// and the ready handshake that waits for the main window to accept this window.
#pragma once

#include <QJsonObject>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>

#include "core/call_scope.h"
#include "features/administration/model/account_requests.h"

namespace app::administration {

inline constexpr char kManageUsersMethod[] = "glimmerstead-manage-users";
inline constexpr std::chrono::seconds kRelayLimit{20};
inline constexpr std::chrono::seconds kReadyLimit{2};
inline constexpr std::chrono::milliseconds kReadyRetry{100};
inline constexpr int kReadyAttempts = 20;

// Sends one message to the main window and answers its reply.
using ManageUsersSender = std::function<QCoro::Task<runner::Reply>(QVariantMap message)>;

// The reply of `task` within `limit` on `clock`; none when the limit passed first
// (the task then runs on to its end by itself).
QCoro::Task<std::optional<runner::Reply>> replyWithin(models::Clock& clock, std::chrono::milliseconds limit,
                                                      QCoro::Task<runner::Reply> task);

class GlimmersteadManageUsersWindowApi {
 public:
  GlimmersteadManageUsersWindowApi(models::Clock& clock, ManageUsersSender sender);

  // As GlimmersteadApi::request: no body loads, a body saves; the path is not
  // sent (the main window always uses the access document's). Throws
  // GlimmersteadError, nothing else.
  QCoro::Task<QJsonObject> request(QVariantMap message);
  // The page's request function over this client.
  AccountRequest requests();
  // After this every request fails as if the main window were gone.
  void close() { m_closed = true; }

 private:
  models::Clock& m_clock;
  ManageUsersSender m_sender;
  bool m_closed = false;
};

// `_prepare`: up to 20 "ready" calls of at most 2 s each, 100 ms apart; true
// once the main window answers {ready: true}.
QCoro::Task<bool> prepareManageUsers(models::CallScope& scope, models::Clock& clock,
                                     ManageUsersSender sender);

}  // namespace app::administration
