// The Manage Users page's state and work: the access document as groups of
// users and computers, the pending changes keyed by user and computer (one
// change per pair, whichever group's table it was made in, in the order made),
// and the load and the one save through the window's relay. After a failed
// save nothing may be edited or saved again: the server's state is unknown.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "features/administration/model/account_requests.h"

namespace app {
class WindowContext;
}

namespace app::administration {

struct AccessUser {
  QJsonValue id;
  QString idText, name, email;
  std::optional<QString> lockedReason;
  bool locked = false, disabled = false;
  // `computerIds` as loaded, and the group's computers by id text.
  QJsonArray computerIds;
  std::shared_ptr<const QHash<QString, std::size_t>> rows;

  // Whether the user may reach the group's computer at `row` as loaded. The
  // user's set of the group's computers is made on first use: only the users
  // a grid shows cost anything.
  bool reaches(std::size_t row) const;

 private:
  mutable std::optional<std::vector<bool>> m_reached;
};

struct AccessComputer {
  QJsonValue id;
  QString idText, name, computerName;
  // Its place in the group's computers.
  std::size_t row = 0;
};

struct AccessGroup {
  QJsonValue id;
  QString idText, name;
  std::vector<AccessUser> users;
  std::vector<AccessComputer> computers;
};

// The access document's groups; throws for a document without them.
std::vector<AccessGroup> accessGroupsOf(const QJsonObject& document);

// Table sizes in logical pixels.
inline constexpr int kFirstColumnWidth = 204, kUserColumnWidth = 164, kScrollRoom = 14;
inline constexpr int kHeaderHeight = 64, kRowHeight = 52, kSpaceBelow = 16;
// The height each grid may take in a groups area of this height.
int availableGridHeight(int groupsAreaHeight);
int gridHeight(int available, int computers);
int tableWidth(int gridWidth, int users);

class GlimmersteadManageUsersState : public QObject {
  Q_OBJECT
 public:
  // `finish` closes the window, told whether the changes were saved.
  GlimmersteadManageUsersState(WindowContext& ctx, AccountRequest request,
                               std::function<void(bool saved)> finish);
  ~GlimmersteadManageUsersState() override;

  // `_load`, once when the page starts.
  void load();
  // `_save`: the pending changes in one request.
  void save();
  // Closes the window unless a save is running; pending changes are dropped.
  void requestClose();

  bool allowed(const AccessUser& user, const AccessComputer& computer) const;
  void change(const AccessGroup& group, const AccessUser& user, const AccessComputer& computer, bool allowed);
  // Whether the user's boxes take a toggle now.
  bool editable(const AccessUser& user) const;
  bool canSave() const;

  const std::vector<AccessGroup>& groups() const { return m_groups; }
  // The pending changes' values, in order.
  QJsonArray changes() const;
  int changeCount() const { return int(m_order.size()); }
  const std::optional<QString>& revision() const { return m_revision; }
  const std::optional<QString>& error() const { return m_error; }
  bool loading() const { return m_loading; }
  bool saving() const { return m_saving; }
  bool saveUncertain() const { return m_saveUncertain; }

 signals:
  // Loading, saving or the error changed: the page shows its state again.
  void changed();
  // Only a box's value changed: the grids repaint.
  void cellsChanged();

 private:
  QCoro::Task<void> loadDocument();
  QCoro::Task<void> saveChanges();

  AccountRequest m_request;
  std::function<void(bool)> m_finish;
  std::vector<AccessGroup> m_groups;
  std::list<std::pair<QString, QJsonObject>> m_order;
  QHash<QString, std::list<std::pair<QString, QJsonObject>>::iterator> m_changes;
  std::optional<QString> m_revision, m_error;
  bool m_loading = true, m_saving = false, m_saveUncertain = false;
  models::CallScope m_scope;
};

}  // namespace app::administration
