// Creating a group from one computer, as an administrator: the users and groups
// read together, the users ticked in order or another group's users inherited,
// and the create request with its keys in their order. The result is the new
// group, marked selected; an answer without a text `id` is a failure.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "session/glimmerstead_api.h"

namespace app {
class WindowContext;
}

namespace app::technician {

inline constexpr int kGroupNameLimit = 100;

// The create body: `name`, `deviceIds`, then `inheritGroupId` or `userIds`.
models::GlimmersteadBody createGroupBody(const QString& name, const QString& deviceId, bool inherit,
                                         const QString& inheritGroupId, const QStringList& userIds);
// Users whose lower-cased "name email" contains the search text (lower-cased, untrimmed).
QList<QJsonObject> createGroupMatches(const QList<QJsonObject>& users, const QString& search);

class CreateGroupModel : public QObject {
  Q_OBJECT
 public:
  CreateGroupModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QString deviceId);
  ~CreateGroupModel() override;

  // Reads the users and the groups together.
  void load();
  void save(const QString& name);
  void toggleUser(const QString& id, bool ticked);
  void setInherit(bool on);
  void chooseGroup(std::optional<QString> id);
  void setSearch(const QString& text);

  const QList<QJsonObject>& users() const { return m_users; }
  const QList<QJsonObject>& groups() const { return m_groups; }
  QList<QJsonObject> shownUsers() const { return createGroupMatches(m_users, m_search); }
  const QStringList& selectedUsers() const { return m_selectedUsers; }
  const std::optional<QString>& inheritGroupId() const { return m_inheritGroupId; }
  const std::optional<QString>& error() const { return m_error; }
  bool inherit() const { return m_inherit; }
  bool loading() const { return m_loading; }
  bool saving() const { return m_saving; }
  bool loaded() const { return m_loaded; }
  bool saveEnabled() const { return m_loaded && !m_loading && !m_saving; }

 signals:
  void changed();
  // The group was made: `id`, `name`, `selected` true.
  void created(const QJsonObject& group);

 private:
  QCoro::Task<void> reading();
  QCoro::Task<void> creating(const QString& name, const models::GlimmersteadBody& body);

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  QString m_deviceId;
  QList<QJsonObject> m_users;
  QList<QJsonObject> m_groups;
  QStringList m_selectedUsers;
  std::optional<QString> m_inheritGroupId;
  std::optional<QString> m_error;
  QString m_search;
  bool m_inherit = false;
  bool m_loading = true;
  bool m_saving = false;
  bool m_loaded = false;
  models::CallScope m_scope;
};

}  // namespace app::technician
