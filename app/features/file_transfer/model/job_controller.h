// The job table of one file-transfer session: rows for the transfers and
// deletions the panes start, updated from the core's job events; cancelling and
// resuming jobs; and the batches of transfers started together, so that one
// overwrite answer can cover them all. Both panes share it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/file_transfer/model/entry.h"
#include "features/file_transfer/model/job_progress.h"
#include "features/file_transfer/model/job_result_listener.h"

namespace app {
class WindowContext;
}

namespace app::models {

class JobID;
class SessionUi;

class JobController : public QObject {
  Q_OBJECT
 public:
  // `getDialogManager` may answer none.
  JobController(WindowContext& ctx, std::function<QUuid()> getSessionID,
                std::function<SessionUi*()> getDialogManager);
  ~JobController() override;

  // In creation order; rows change in place, and jobTableChanged follows every change.
  const QList<std::shared_ptr<JobProgress>>& jobTable() const { return m_jobTable; }
  // The page takes a row away.
  void removeJob(int id);
  JobResultListener<QJsonObject> jobResultListener;

  // Each appends a row with a new id and answers the id.
  int addTransferJob(const Entry& entry, bool isRemote);
  int addDeleteFileJob(const Entry& entry, bool isRemote);
  int addDeleteDirJob(const Entry& entry, bool isRemote, int64_t fileCount);
  // The index of the row, or -1.
  int getJob(int id) const;
  void updateJobStatus(int id, std::optional<int64_t> fileNum = std::nullopt,
                       std::optional<JobState> state = std::nullopt);
  QCoro::Task<void> cancelJob(int id);
  void resumeJob(int id);

  // The core's job events.
  void tryUpdateJobProgress(const QJsonObject& evt);
  // Whether both panes should refresh.
  bool jobDone(const QJsonObject& evt);
  void jobError(const QJsonObject& evt);
  void updateFolderFiles(const QJsonObject& evt);
  QCoro::Task<void> loadLastJob(QJsonObject evt);

  void registerTransferConflictBatch(const QList<int>& jobIds);
  std::optional<int> transferConflictBatchId(int id) const;
  bool hasTransferConflictJob(int id) const { return m_conflictBatches.contains(id); }
  // `answer`: true overwrite, none skip.
  void rememberTransferConflictBatch(int id, std::optional<bool> answer);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batchId) const;
  std::optional<int> rememberedBatchId() const { return m_rememberedBatchId; }
  void unregisterTransferConflictJob(int id);
  // Cancels every job of the batch of `id` (or `id` alone), in order.
  QCoro::Task<void> cancelTransferConflictBatch(int id);

 signals:
  void jobTableChanged();

 private:
  int addJob(JobType type, JobState state, const Entry& entry, bool isRemote, int64_t numEntries = 0);
  JobProgress* row(int id) const;
  void showOneWayTip();
  QCoro::Task<void> cancelJobImpl(int id);
  QCoro::Task<void> loadLastJobImpl(QJsonObject evt);
  QCoro::Task<void> cancelBatchImpl(int id);

  WindowContext& m_ctx;
  std::function<QUuid()> m_getSessionID;
  std::function<SessionUi*()> m_getDialogManager;
  JobID& m_jobID;
  QList<std::shared_ptr<JobProgress>> m_jobTable;
  int m_nextBatchId = 1;
  std::map<int, int> m_conflictBatches;
  std::optional<int> m_rememberedBatchId;
  std::optional<bool> m_rememberedOverrideConfirm;
  int64_t m_lastOneWayTipTime;
  // Last: the bridge calls it started end with it.
  CallScope m_scope;
};

}  // namespace app::models
