// Choosing one computer's groups: the ticks in the order they were made, the
// save of them, and a group created on the spot appended already ticked.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::technician {

struct DeviceGroupsOperations {
  // Saves the ids in the order given; the answer is not read.
  std::function<QCoro::Task<QJsonObject>(const QStringList& ids)> save;
  // Opens the create-group dialog: the group it made (a QJsonObject), none
  // when cancelled. Absent for anyone but an administrator.
  std::function<QCoro::Task<std::optional<QVariant>>()> create;
};

class DeviceGroupsModel : public QObject {
  Q_OBJECT
 public:
  // `groups`: each with `id`, `name` and `selected`, as the server listed them.
  DeviceGroupsModel(WindowContext& ctx, QList<QJsonObject> groups, DeviceGroupsOperations operations);
  ~DeviceGroupsModel() override;

  const QList<QJsonObject>& groups() const { return m_groups; }
  const QStringList& selected() const { return m_selected; }
  bool saving() const { return m_saving; }
  const std::optional<QString>& error() const { return m_error; }
  bool canCreate() const { return bool(m_operations.create); }
  // Boxes change only while not saving, and never when the list holds one group.
  bool boxesEnabled() const { return !m_saving && m_groups.size() != 1; }
  bool confirmEnabled() const { return !m_saving && !m_selected.isEmpty(); }

  void toggle(const QString& id, bool ticked);
  void save();
  void addGroup();

 signals:
  void changed();
  void saved();

 private:
  QCoro::Task<void> saving(const QStringList& ids);
  QCoro::Task<void> creating();

  WindowContext& m_ctx;
  QList<QJsonObject> m_groups;
  QStringList m_selected;
  DeviceGroupsOperations m_operations;
  bool m_saving = false;
  std::optional<QString> m_error;
  models::CallScope m_scope;
};

}  // namespace app::technician
