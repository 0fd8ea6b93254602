// The connection manager's log of what each incoming connection does with
// this computer's files: transfers with their progress and speed, removals,
// new folders and renames, from the core's "cm_file_transfer_log" events.
//
// Use: `CmFileModel::of(ctx)`, one per window; it takes the events of the
// window's global container. Entries are found by id through an index, so a
// report of many jobs on a long log stays cheap.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <map>
#include <vector>

#include "core/call_scope.h"
#include "session/cm_file_log.h"

namespace app {
class WindowContext;
}

namespace app::models {

// One connection's log, oldest entry first.
class CmFileTable {
 public:
  const std::vector<CmFileLog>& entries() const { return m_entries; }
  // The first entry of the id; none when there is none.
  CmFileLog* find(int64_t id);
  CmFileLog& append(CmFileLog entry);
  // Removes the entries `drop` picks; answers how many went.
  template <class Pred>
  int removeIf(Pred drop);

 private:
  void reindex();
  std::vector<CmFileLog> m_entries;
  QHash<int64_t, size_t> m_byId;
};

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  explicit CmFileModel(WindowContext& ctx);
  static CmFileModel& of(WindowContext& ctx);

  // One event: the first of "transfer", "remove", "create_dir" and "rename"
  // that it holds decides the kind; the value is a JSON text.
  void onFileTransferLog(const QJsonObject& event);
  // The tab of connection `id` was selected: its log is shown on the next turn.
  void updateCurrentClientId(int64_t id);

  // None for a connection whose tab was never selected.
  const CmFileTable* jobTable(int64_t connId) const;
  // The log of the selected connection (empty before one was selected).
  const std::vector<CmFileLog>& currentJobTable() const;
  int64_t currentClientId() const { return m_current; }

 signals:
  // A connection's log changed (once per event).
  void tableChanged(qint64 connId);
  // The shown log changed or is another connection's now.
  void currentChanged();

 private:
  void onTransfer(const QString& text);
  void onRemove(const QString& text);
  void onCreateDir(const QString& text);
  void onRename(const QString& text);
  CmFileTable* tableOf(int64_t connId);
  void raiseUnread(int64_t connId, int lower = 0);
  // A finished action's row, then the unread count (less `lower` folded rows).
  void appendDone(CmFileTable& table, int64_t connId, int64_t id, QString fileName, CmFileAction action,
                  int lower = 0);
  void refreshed(int64_t connId);

  WindowContext& m_ctx;
  std::map<int64_t, CmFileTable> m_tables;
  int64_t m_current = -1;
  bool m_hasCurrent = false;
  CallScope m_scope;
};

}  // namespace app::models
