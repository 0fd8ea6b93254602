// The administration dialog's state and work: the audit events page by page,
// the signed-in sessions and the technicians, loaded under one busy flag (a
// load while one runs does nothing), and the revokes that end a session, all
// of a technician's sessions or the technician's access. The lists change only
// once all three answers are in; a failed read keeps them.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/call_scope.h"
#include "features/administration/model/account_requests.h"

namespace app {
class WindowContext;
}

namespace app::administration {

// The texts of one row.
struct AdminRow {
  QString title, subtitle;
};
AdminRow eventRow(const QJsonObject& event);
AdminRow sessionRow(const QJsonObject& session);
AdminRow technicianRow(const QJsonObject& technician);
// "Disable access" is offered unless the technician is already disabled.
bool technicianDisabled(const QJsonObject& technician);

class GlimmersteadAdminModel : public QObject {
  Q_OBJECT
 public:
  GlimmersteadAdminModel(WindowContext& ctx, AccountRequest request);
  ~GlimmersteadAdminModel() override;

  // Asks whether to end the named account's access: true for Revoke.
  std::function<QCoro::Task<bool>(const QString& name)> confirm;

  // `_load`: the newest page, or with `older` the page before the cursor.
  void load(bool older = false);
  void revokeSession(const QJsonObject& session);
  void revokeTechnician(const QJsonObject& technician, bool disable);

  const QJsonArray& events() const { return m_events; }
  const QJsonArray& sessions() const { return m_sessions; }
  const QJsonArray& technicians() const { return m_technicians; }
  const std::optional<QString>& error() const { return m_error; }
  bool busy() const { return m_busy; }
  const std::optional<qint64>& cursor() const { return m_cursor; }

 signals:
  void changed();

 private:
  QCoro::Task<void> loading(bool older);
  QCoro::Task<void> revoking(const QString& collection, const QString& id, const QString& name,
                             const models::GlimmersteadBody& body);
  void revoke(const QString& collection, const QJsonObject& record, models::GlimmersteadBody body);

  AccountRequest m_request;
  QJsonArray m_events, m_sessions, m_technicians;
  std::optional<QString> m_error;
  std::optional<qint64> m_cursor;
  bool m_busy = false;
  models::CallScope m_scope;
};

}  // namespace app::administration
