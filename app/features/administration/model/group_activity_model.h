// The group activity dialog's state and work: one page of recent connections
// in the account's assigned groups and who may reach which of their computers,
// loaded at once and every 30 seconds; an older page is appended only while
// the scope revision stays the same, otherwise the newest page shows alone.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

#include "core/call_scope.h"
#include "features/administration/model/account_requests.h"

namespace app {
class WindowContext;
}

namespace app::administration {

// The texts of one connection card.
struct ConnectionRow {
  QString title, subtitle, status;
};
ConnectionRow connectionRow(const QJsonObject& connection);
// The names of the group's computers the user may reach, in the group's order;
// "No computer access" when the user's list is empty.
QString accessLine(const QJsonObject& group, const QJsonObject& user);

class GlimmersteadGroupActivityModel : public QObject {
  Q_OBJECT
 public:
  GlimmersteadGroupActivityModel(WindowContext& ctx, AccountRequest request);
  ~GlimmersteadGroupActivityModel() override;

  // The first load and the 30-second refresh.
  void start();
  void load(bool older = false);

  const QJsonArray& groups() const { return m_groups; }
  const QJsonArray& connections() const { return m_connections; }
  const std::optional<QString>& scopeRevision() const { return m_scopeRevision; }
  const std::optional<QString>& error() const { return m_error; }
  const std::optional<qint64>& cursor() const { return m_cursor; }
  bool busy() const { return m_busy; }

 signals:
  void changed();

 private:
  QCoro::Task<void> loading(bool older);

  AccountRequest m_request;
  QJsonArray m_groups, m_connections;
  std::optional<QString> m_scopeRevision, m_error;
  std::optional<qint64> m_cursor;
  bool m_busy = false;
  models::CallScope m_scope;
};

}  // namespace app::administration
