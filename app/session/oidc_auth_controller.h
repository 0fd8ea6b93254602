// Runs a sign-in through a provider in the core for one open login dialog.
// Its backend steps run one after another, so a start and a cancel never meet
// in the core, and every step a newer one superseded answers false.
#pragma once

#include <QObject>
#include <QProperty>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::models {

// What the login dialog's password login shows as the current operation.
inline const QString kPasswordOperation = QStringLiteral("velmoran");

class OidcAuthController {
 public:
  explicit OidcAuthController(WindowContext& ctx);
  ~OidcAuthController();
  OidcAuthController(const OidcAuthController&) = delete;
  OidcAuthController& operator=(const OidcAuthController&) = delete;

  // A provider's name during its sign-in, kPasswordOperation during the
  // password login, empty when idle.
  QProperty<QString> currentOperation;
  QProperty<bool> cancelling{false};

  bool canStart() const { return !m_closed && !cancelling.value(); }
  QCoro::Task<bool> start(QString name);
  QCoro::Task<bool> cancelCurrent(QString name);
  // Once: cancels a provider's sign-in that may still run in the core.
  QCoro::Task<void> close();
  int generation() const { return m_generation; }

 private:
  struct Queue;
  bool isCurrent(int generation, const QString& name) const;
  // Runs `step` after every step queued before it.
  QCoro::Task<bool> queued(std::function<QCoro::Task<bool>()> step);

  WindowContext& m_ctx;
  int m_generation = 0;
  bool m_closed = false;
  std::shared_ptr<Queue> m_queue;
  CallScope m_scope;
};

}  // namespace app::models
