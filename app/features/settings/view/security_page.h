// The Security settings page: how incoming sessions are verified, the
// one-time password's length and digits, the approve mode, and the permanent
// password. Every change goes through the window's ServerModel, which is then
// read again; picking the permanent password while none is set asks for one
// first.
#pragma once

#include <QWidget>

#include "core/call_scope.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QPushButton;

namespace app {
class WindowContext;
}

namespace app::settings {

class SecurityPage : public QWidget {
  Q_OBJECT
 public:
  explicit SecurityPage(WindowContext& ctx, QWidget* parent = nullptr);
  // Sets every control from the model.
  void sync();
  QCoro::Task<void> pickMethod(const QString& method);

 private:
  QWidget* buildPasswordCard();
  QWidget* buildApproveCard();
  QCoro::Task<void> storeMethod(const QString& method);
  QCoro::Task<void> storeLength(const QString& length);
  QCoro::Task<void> storeApproveMode(const QString& mode);
  QCoro::Task<void> switchNumeric();

  WindowContext& m_ctx;
  QButtonGroup* m_methods = nullptr;
  QButtonGroup* m_lengths = nullptr;
  QButtonGroup* m_approve = nullptr;
  QCheckBox* m_numeric = nullptr;
  QPushButton* m_setPassword = nullptr;
  models::CallScope m_scope;
};

}  // namespace app::settings
