// What the home page shows of this device: its ID, the one-time password and
// the options that decide whether that password lets peers in. Read from the
// core when asked; the home page asks once a second.
//
// Use: `ServerModel::of(ctx)`, one per window in the window's container.
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "kit/formatter/id_text_controls.h"

namespace app {
class WindowContext;
}

namespace app::models {

class ServerModel : public QObject {
  Q_OBJECT

 public:
  explicit ServerModel(WindowContext& ctx);
  // The window's model, made on first use.
  static ServerModel& of(WindowContext& ctx);

  // This device's ID in display form.
  common::IDTextEditingController serverId;
  // "-" while the one-time password cannot log a peer in.
  const QString& temporaryPassword() const { return m_temporaryPassword; }
  // The main option "approve-mode" ("password", "click" or both when empty).
  const QString& approveMode() const { return m_approveMode; }
  // "use-temporary-password", "use-permanent-password" or "use-both-passwords"
  // (for any other stored value).
  QString verificationMethod() const;
  bool serviceStopped() const { return m_serviceStopped; }

  // Reads the ID; notifies when it changed.
  QCoro::Task<void> fetchID();
  // Reads the password and the options it depends on; notifies on a change.
  QCoro::Task<void> refresh();

 signals:
  void changed();

 private:
  WindowContext& m_ctx;
  QString m_temporaryPassword;
  QString m_approveMode;
  QString m_verificationMethod;
  bool m_serviceStopped = false;
};

}  // namespace app::models
