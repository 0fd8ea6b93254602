// The Account settings page: "Login" opens the window's login dialog; once
// signed in the page shows the user's name instead.
#pragma once

#include <QPropertyNotifier>
#include <QWidget>

#include "core/call_scope.h"

class QLabel;
class QPushButton;

namespace app {
class WindowContext;
}

namespace app::settings {

class AccountPage : public QWidget {
  Q_OBJECT
 public:
  explicit AccountPage(WindowContext& ctx, QWidget* parent = nullptr);
  QCoro::Task<void> login();

 private:
  void showUser(const QString& userName);

  WindowContext& m_ctx;
  QPushButton* m_login;
  QLabel* m_user;
  QPropertyNotifier m_follow;
  models::CallScope m_scope;
};

}  // namespace app::settings
