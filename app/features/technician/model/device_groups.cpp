/*
 * Keeps the ticked groups of one computer and runs the two operations handed in by the owner,
 * saving the ticks and creating a group. Both share m_saving, so one cannot start while the other
 * runs and the boxes stay locked meanwhile. A successful save ends with saved() and leaves
 * m_saving set; a failed save, or the end of a create, clears it and emits changed().
 */
#include "features/technician/model/device_groups.h"

#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "session/glimmerstead_api.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

DeviceGroupsModel::DeviceGroupsModel(WindowContext& ctx, QList<QJsonObject> groups,
                                     DeviceGroupsOperations operations)
    : m_ctx(ctx), m_groups(std::move(groups)), m_operations(std::move(operations)), m_scope(ctx) {
  // Starting ticks follow the order of the list, and an id listed twice is taken once.
  for (const QJsonObject& g : m_groups)
    if (const QString id = jsonTextAt(g, "id"); models::isTrueFlag(g, "selected") && !m_selected.contains(id))
      m_selected << id;
}

DeviceGroupsModel::~DeviceGroupsModel() = default;

void DeviceGroupsModel::toggle(const QString& id, bool ticked) {
  if (!boxesEnabled()) return;
  if (ticked && !m_selected.contains(id)) m_selected << id;
  if (!ticked) m_selected.removeAll(id);
  m_error.reset();
  emit changed();
}

void DeviceGroupsModel::save() {
  if (!confirmEnabled() || !m_operations.save) return;
  m_saving = true;
  m_error.reset();
  emit changed();
  // The lambda takes its own copy of the ticks, so the request does not depend on m_selected
  // later.
  m_scope.start([this, ids = m_selected] { return saving(ids); }, "Device Groups", "saving groups");
}

// The ids live in the starting lambda, which the scope keeps until the end.
QCoro::Task<void> DeviceGroupsModel::saving(const QStringList& ids) {
  try {
    co_await models::scoped(m_operations.save(ids));
    emit saved();
    co_return;
  } catch (const models::GlimmersteadError& e) {
    m_error = e.message;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not save groups. Please try again.");
  }
  m_saving = false;
  emit changed();
}

void DeviceGroupsModel::addGroup() {
  if (m_saving || !m_operations.create) return;
  m_saving = true;
  emit changed();
  m_scope.start([this] { return creating(); }, "Device Groups", "creating a group");
}

QCoro::Task<void> DeviceGroupsModel::creating() {
  std::optional<QJsonObject> group;
  try {
    const std::optional<QVariant> answer = co_await models::scoped(m_operations.create());
    // A cancelled dialog, or an answer of another type, leaves `group` empty and the list as it
    // was.
    if (answer && answer->typeId() == QMetaType::QJsonObject) group = answer->toJsonObject();
  } catch (const std::exception&) {
    // Not shown: the create dialog told its own failures.
  }
  if (group) {
    const QString id = jsonTextAt(*group, "id");
    m_groups.append(*group);
    // The new group is ticked here directly, not through toggle(), which refuses while m_saving is
    // set.
    if (!m_selected.contains(id)) m_selected << id;
    m_error.reset();
  }
  m_saving = false;
  emit changed();
}

}  // namespace app::technician
