/*
 * Keeps the rows of transfers and deletions in step with the JSON events of the core, and sends
 * resume and cancel requests back over the bridge. Events find their row by job id; one that lacks
 * a needed member is logged and dropped, and one whose row is gone changes no row. Beside the
 * table runs a map from job id to batch number, with one remembered overwrite answer that lasts
 * until the last job of its batch leaves the map. Bridge calls run inside the scope, while table
 * changes happen directly and are announced by jobTableChanged.
 */
#include "features/file_transfer/model/job_controller.h"

#include <QDebug>
#include <QJsonDocument>
#include <cmath>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/model/job_id.h"
#include "session/session_hooks.h"

namespace app::models {

namespace {

// The shortest time between two tips, counted at first from the construction of the controller.
constexpr int64_t kOneWayTipGapMs = 3000;

QString textOf(const QJsonObject& evt) {
  return QString::fromUtf8(QJsonDocument(evt).toJson(QJsonDocument::Compact));
}

// A decimal text member, as the core sends ids and counts.
std::optional<int64_t> decimal(const QJsonObject& evt, const char* key) {
  // A JSON number is refused here, and so is text with trailing characters: "12" gives 12, while
  // 12 and "12x" give none.
  const QJsonValue v = evt.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  bool ok = false;
  const qlonglong n = v.toString().toLongLong(&ok);
  return ok ? std::optional<int64_t>(n) : std::nullopt;
}

// Takes a JSON number or its text form. Text that parses to infinity or NaN is refused, so neither
// reaches a row.
std::optional<double> real(const QJsonObject& evt, const char* key) {
  const QJsonValue v = evt.value(QLatin1String(key));
  if (v.isDouble()) return v.toDouble();
  if (!v.isString()) return std::nullopt;
  bool ok = false;
  const double d = v.toString().toDouble(&ok);
  return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The JSON object inside the text member `key`; none when it is no object.
std::optional<QJsonObject> objectIn(const QJsonObject& evt, const char* key) {
  const QJsonValue v = evt.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

std::optional<int64_t> integerMember(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // Doubles hold every whole number only up to 2^53, which is 9007199254740992; past that a value
  // may already have been rounded, so it is refused, as is a fraction such as 1.5.
  if (std::floor(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
  return int64_t(d);
}

}  // namespace

JobController::JobController(WindowContext& ctx, std::function<QUuid()> getSessionID,
                             std::function<SessionUi*()> getDialogManager)
    : jobResultListener(ctx.clock()),
      m_ctx(ctx),
      m_getSessionID(std::move(getSessionID)),
      m_getDialogManager(std::move(getDialogManager)),
      m_jobID(JobID::of(ctx)),
      m_lastOneWayTipTime(ctx.clock().now().toMSecsSinceEpoch()),
      m_scope(ctx.clock()) {}

JobController::~JobController() = default;

// Removes the row only: the job keeps running and keeps its batch. A later jobDone or jobError for
// the id finds no row and then drops the batch entry.
void JobController::removeJob(int id) {
  const int index = getJob(id);
  if (index < 0) return;
  m_jobTable.removeAt(index);
  emit jobTableChanged();
}

int JobController::addJob(JobType type, JobState state, const Entry& entry, bool isRemote,
                          int64_t numEntries) {
  auto job = std::make_shared<JobProgress>();
  job->type = type;
  job->state = state;
  job->id = m_jobID.next();
  job->fileName = entry.path;
  job->totalSize = entry.size;
  job->numEntries = numEntries;
  job->isRemote = isRemote;
  m_jobTable.push_back(job);
  emit jobTableChanged();
  return job->id;
}

int JobController::addTransferJob(const Entry& entry, bool isRemote) {
  return addJob(JobType::transfer, JobState::inProgress, entry, isRemote);
}

int JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  return addJob(JobType::deleteFile, JobState::none, entry, isRemote);
}

int JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int64_t fileCount) {
  return addJob(JobType::deleteDir, JobState::none, entry, isRemote, fileCount);
}

int JobController::getJob(int id) const {
  for (int i = 0; i < m_jobTable.size(); ++i)
    if (m_jobTable[i]->id == id) return i;
  return -1;
}

// The pointer is borrowed from the table and may dangle once the row is removed, so do not keep it
// across a co_await or a signal.
JobProgress* JobController::row(int id) const {
  const int index = getJob(id);
  return index < 0 ? nullptr : m_jobTable[index].get();
}

// Without a state the row ends in error, and its text is "cancel" whatever the state. Passing done
// therefore gives the combination that makes jobError leave the row alone.
void JobController::updateJobStatus(int id, std::optional<int64_t> fileNum, std::optional<JobState> state) {
  JobProgress* job = row(id);
  if (!job) return;
  job->reported = true;
  if (fileNum) job->fileNum = *fileNum;
  job->err = QStringLiteral("cancel");
  job->state = state.value_or(JobState::error);
  emit jobTableChanged();
}

QCoro::Task<void> JobController::cancelJob(int id) {
  return m_scope.run([=, this] { return cancelJobImpl(id); });
}

QCoro::Task<void> JobController::cancelJobImpl(int id) {
  // The batch is left before the bridge is called, so the job no longer counts in it even if the
  // call fails. The row itself is not touched here.
  unregisterTransferConflictJob(id);
  co_await m_ctx.bind().sessionCancelJob(m_getSessionID(), id);
}

void JobController::resumeJob(int id) {
  JobProgress* job = row(id);
  if (!job) {
    qCDebug(lcFileTransfer).noquote() << "jobId" << id << "is not exists";
    return;
  }
  // Copied out so that the coroutine holds a plain value and no pointer into the table, as the row
  // may be removed while the call is under way.
  const bool isRemote = job->isRemote;
  // A session already gone is logged by the scope, not thrown at the caller.
  m_scope.start(
      [=, this]() -> QCoro::Task<void> {
        co_await m_ctx.bind().sessionResumeJob(m_getSessionID(), id, isRemote);
      },
      "JobController", "resumeJob");
  // Set without waiting for the bridge call, so the row shows progress at once.
  job->state = JobState::inProgress;
  emit jobTableChanged();
}

void JobController::tryUpdateJobProgress(const QJsonObject& evt) {
  const auto id = decimal(evt, "id");
  const auto fileNum = decimal(evt, "file_num");
  const auto speed = real(evt, "speed");
  const auto finished = decimal(evt, "finished_size");
  // All four members must parse before the row is touched, so a row never takes half an update.
  if (!id || !fileNum || !speed || !finished) {
    qCDebug(lcFileTransfer).noquote() << "Failed to tryUpdateJobProgress, evt:" << textOf(evt);
    return;
  }
  JobProgress* job = row(int(*id));
  if (!job) return;
  job->fileNum = *fileNum;
  job->speed = *speed;
  job->finishedSize = *finished;
  job->reported = true;
  emit jobTableChanged();
}

bool JobController::jobDone(const QJsonObject& evt) {
  // Done before the row is looked up, so a waiting caller gets its result even when the row has
  // been removed.
  if (jobResultListener.waiting()) jobResultListener.complete(evt);
  const int id = int(decimal(evt, "id").value_or(-1));
  JobProgress* job = row(id);
  if (!job) {
    unregisterTransferConflictJob(id);
    return true;
  }
  // A download already marked as failed stays failed: a late done event does not turn it into a
  // success, though the panes are still refreshed.
  if (job->type == JobType::transfer && job->isRemote && job->state == JobState::error) return true;
  job->reported = true;
  switch (job->type) {
    case JobType::deleteFile:
      job->state = JobState::done;
      break;
    case JobType::deleteDir: {
      // Results for a folder deletion arrive per file, and the number may only grow or stay equal;
      // a smaller one is dropped without a signal.
      const int64_t fileNum = decimal(evt, "file_num").value_or(0);
      // An older result than one already taken.
      if (fileNum < job->fileNum) return true;
      job->fileNum = fileNum;
      // File numbers count from 0. With 3 entries, results 0 and 1 leave the row open and 2
      // finishes it, as 2 >= 3 - 1. With 0 entries the first result finishes it.
      if (job->fileNum >= job->numEntries - 1) job->state = JobState::done;
      break;
    }
    case JobType::transfer:
      // A missing file_num resets the count to 0, while one that is present but unreadable keeps
      // the old count.
      job->fileNum =
          evt.contains(QLatin1String("file_num")) ? decimal(evt, "file_num").value_or(job->fileNum) : 0;
      job->speed = real(evt, "speed").value_or(0);
      job->state = JobState::done;
      break;
  }
  // Copied before the signal, because a directly connected slot may call removeJob and free the
  // row.
  const JobType type = job->type;
  const JobState state = job->state;
  emit jobTableChanged();
  if (state == JobState::done || state == JobState::error) unregisterTransferConflictJob(id);
  // A folder deletion asks for a refresh only when it is complete, not after each file.
  return type != JobType::deleteDir || state == JobState::done;
}

void JobController::jobError(const QJsonObject& evt) {
  const QString err = evt.value(QLatin1String("err")).toVariant().toString();
  const auto id = decimal(evt, "id");
  if (!id) {
    qCDebug(lcFileTransfer).noquote() << "Ignore job error with invalid id:" << textOf(evt);
    return;
  }
  JobProgress* job = row(int(*id));
  if (!job) {
    unregisterTransferConflictJob(int(*id));
  } else if (!(job->state == JobState::done && job->err == QLatin1String("cancel"))) {
    // Reached only when the row is not both done and "cancel". That pair marks a job cancelled
    // here, and an error arriving afterwards must not reopen it as failed.
    job->state = JobState::error;
    job->err = err;
    job->reported = true;
    const auto fileNum = decimal(evt, "file_num");
    switch (job->type) {
      case JobType::transfer:
        if (fileNum) job->fileNum = *fileNum;
        // A skipped file is an outcome, not a failure: the row becomes done and its finished size
        // is raised to the total, so it reads as complete. The text "skipped" stays in err.
        if (err == QLatin1String("skipped")) {
          job->state = JobState::done;
          job->finishedSize = job->totalSize;
        }
        break;
      case JobType::deleteDir:
        // Deletions hand their error to the result listener as well as to the row; transfers only
        // update the row.
        jobResultListener.complete(evt);
        if (fileNum) job->fileNum = *fileNum;
        break;
      case JobType::deleteFile:
        jobResultListener.complete(evt);
        break;
    }
    const JobState state = job->state;
    emit jobTableChanged();
    if (state == JobState::done || state == JobState::error) unregisterTransferConflictJob(int(*id));
  }
  // Outside the row branches, so the tip appears even when the row is gone or was cancelled.
  if (err == QLatin1String("one-way-file-transfer-tip")) showOneWayTip();
  qCDebug(lcFileTransfer).noquote() << "jobError" << textOf(evt);
}

void JobController::showOneWayTip() {
  const int64_t now = m_ctx.clock().now().toMSecsSinceEpoch();
  SessionUi* dialogs = m_getDialogManager ? m_getDialogManager() : nullptr;
  // With the last tip at 10000 ms, an error at 13000 is still silent and one at 13001 shows the
  // box. When there is no dialog manager the time is not updated, so the next error may show the
  // tip.
  if (now - m_lastOneWayTipTime <= kOneWayTipGapMs || !dialogs) return;
  m_lastOneWayTipTime = now;
  dialogs->msgBox(MsgBox{QStringLiteral("custom-nocancel"),
                         QStringLiteral("Error"),
                         QStringLiteral("one-way-file-transfer-tip"),
                         QString(),
                         {},
                         std::nullopt,
                         {}});
}

void JobController::updateFolderFiles(const QJsonObject& evt) {
  // The info member is text that itself holds JSON. Inside it the id and counts are real numbers,
  // hence integerMember here where the other events need decimal.
  const auto info = objectIn(evt, "info");
  const auto id = info ? integerMember(*info, "id") : std::nullopt;
  const auto numEntries = info ? integerMember(*info, "num_entries") : std::nullopt;
  const QJsonValue total = info ? info->value(QLatin1String("total_size")) : QJsonValue();
  if (!id || !numEntries || !total.isDouble()) {
    qCDebug(lcFileTransfer).noquote() << "Failed to updateFolderFiles, evt:" << textOf(evt);
    return;
  }
  qCDebug(lcFileTransfer).noquote() << "update folder files:" << textOf(*info);
  JobProgress* job = row(int(*id));
  if (!job) return;
  job->numEntries = *numEntries;
  job->totalSize = int64_t(total.toDouble());
  emit jobTableChanged();
}

// The event is taken by value and captured again, since the coroutine can outlive the caller's
// object.
QCoro::Task<void> JobController::loadLastJob(QJsonObject evt) {
  return m_scope.run([=, this] { return loadLastJobImpl(evt); });
}

QCoro::Task<void> JobController::loadLastJobImpl(QJsonObject evt) {
  qCDebug(lcFileTransfer).noquote() << "load last job:" << textOf(evt);
  const auto value = objectIn(evt, "value");
  // Both helpers dereference value, so they may be called only once it is known to be set; the
  // conditionals below see to that, and the check after them returns when it is not.
  const auto text = [&](const char* key) {
    const QJsonValue v = value->value(QLatin1String(key));
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
  };
  const auto flag = [&](const char* key) {
    const QJsonValue v = value->value(QLatin1String(key));
    return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
  };
  const auto remote = value ? text("remote") : std::nullopt;
  const auto to = value ? text("to") : std::nullopt;
  const auto showHidden = value ? flag("show_hidden") : std::nullopt;
  const auto fileNum = value ? integerMember(*value, "file_num") : std::nullopt;
  const auto isRemote = value ? flag("is_remote") : std::nullopt;
  if (!remote || !to || !showHidden || !fileNum || !isRemote) {
    qCDebug(lcFileTransfer).noquote() << "Failed to loadLastJob, evt:" << textOf(evt);
    co_return;
  }
  const std::optional<int64_t> givenId = integerMember(*value, "id");
  // Automatic start needs both the flag and an id. The job then keeps that id and gets no row
  // here; otherwise it takes a new id and a paused row, which resumeJob can start later.
  const bool autoStart = flag("auto_start").value_or(false) && givenId;
  const int id = autoStart ? int(*givenId) : m_jobID.next();
  if (!autoStart) {
    auto job = std::make_shared<JobProgress>();
    job->type = JobType::transfer;
    // The row is named after the source path. For remote "/r/a" and to "/l/a", a remote job shows
    // "/r/a" and a local one "/l/a"; the bridge call below swaps the two paths in the same way.
    job->fileName = *isRemote ? *remote : *to;
    job->id = id;
    job->isRemote = *isRemote;
    job->fileNum = *fileNum;
    job->state = JobState::paused;
    m_jobTable.push_back(job);
    emit jobTableChanged();
  }
  // A batch of one, registered before the core hears of the job, so that an overwrite question
  // about it already finds its batch.
  registerTransferConflictBatch({id});
  // Read once, so that adding and resuming go to the same session even if the getter answers
  // differently after the wait.
  const QUuid sessionId = m_getSessionID();
  co_await m_ctx.bind().sessionAddJob(sessionId, id, *isRemote ? *remote : *to, *isRemote ? *to : *remote,
                                      int(*fileNum), *showHidden, *isRemote);
  // Resumed only after the add has completed, as the core must know the job first.
  if (autoStart) co_await m_ctx.bind().sessionResumeJob(sessionId, id, *isRemote);
}

void JobController::registerTransferConflictBatch(const QList<int>& jobIds) {
  if (jobIds.isEmpty()) return;
  const int batch = m_nextBatchId++;
  // A job belongs to one batch at a time: registering it again moves it to the new one.
  for (int id : jobIds) m_conflictBatches[id] = batch;
}

std::optional<int> JobController::transferConflictBatchId(int id) const {
  const auto it = m_conflictBatches.find(id);
  return it == m_conflictBatches.end() ? std::nullopt : std::optional(it->second);
}

void JobController::rememberTransferConflictBatch(int id, std::optional<bool> answer) {
  // Only one answer is kept, so remembering for another batch replaces it. For an id without a
  // batch the number becomes none, and no lookup matches.
  m_rememberedBatchId = transferConflictBatchId(id);
  m_rememberedOverrideConfirm = answer;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const {
  // The first test keeps a missing batch from matching when nothing is remembered. A result of
  // none is ambiguous, either a remembered skip or no match; rememberedBatchId tells them apart.
  if (batchId && batchId == m_rememberedBatchId) return m_rememberedOverrideConfirm;
  return std::nullopt;
}

void JobController::unregisterTransferConflictJob(int id) {
  const auto it = m_conflictBatches.find(id);
  if (it == m_conflictBatches.end()) return;
  const int batch = it->second;
  m_conflictBatches.erase(it);
  // The answer must outlive single jobs. With jobs 4 and 5 in batch 2, dropping 4 returns here
  // because 5 remains; dropping 5 goes on and clears an answer remembered for batch 2.
  for (const auto& [job, b] : m_conflictBatches)
    if (b == batch) return;
  if (m_rememberedBatchId == batch) {
    m_rememberedBatchId.reset();
    m_rememberedOverrideConfirm.reset();
  }
}

QCoro::Task<void> JobController::cancelTransferConflictBatch(int id) {
  return m_scope.run([=, this] { return cancelBatchImpl(id); });
}

QCoro::Task<void> JobController::cancelBatchImpl(int id) {
  // Collected first, because unregistering erases from the map that this loop walks.
  QList<int> ids;
  if (const auto batch = transferConflictBatchId(id)) {
    for (const auto& [job, b] : m_conflictBatches)
      if (b == *batch) ids << job;
  } else {
    ids << id;
  }
  for (int job : ids) {
    unregisterTransferConflictJob(job);
    JobProgress* r = row(job);
    // A finished row keeps its result, but its id stays in the list and the core is still asked to
    // cancel it.
    if (!r || r->state == JobState::done) continue;
    r->state = JobState::done;
    r->err = QStringLiteral("cancel");
    r->reported = true;
  }
  // Signalled before the first wait, so the whole batch shows as cancelled at once, whatever the
  // bridge answers.
  emit jobTableChanged();
  const QUuid sessionId = m_getSessionID();
  for (int job : ids) {
    // Caught per job, so that one failed cancel is logged and the remaining jobs are still
    // cancelled.
    try {
      co_await m_ctx.bind().sessionCancelJob(sessionId, job);
    } catch (const std::exception& e) {
      qCDebug(lcFileTransfer).noquote()
          << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: ").arg(job) +
                 QString::fromUtf8(e.what());
    }
  }
}

}  // namespace app::models
