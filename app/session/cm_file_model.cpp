/*
 * Turns the text of file-log events into per-connection tables of rows, keeps each connection's
 * unread count and signals the views. An event goes to at most one handler, which reads the JSON,
 * looks up the connection's table, adds or updates rows and then emits the change signals. A table
 * is made only when updateCurrentClientId is called for its connection; reports for a connection
 * without one are logged and dropped. Transfers update their row in place by id, while removals,
 * new folders and renames append finished rows.
 */
#include "session/cm_file_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>
#include <optional>

#include "core/window_context.h"
#include "session/chat_model.h"
#include "session/log.h"
#include "session/model.h"
#include "session/server_model.h"

namespace app::models {

namespace {

constexpr int64_t kSampleMs = 1000;

QJsonDocument parse(const QString& text) {
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) throw CmFileLogError(error.errorString().toStdString());
  return doc;
}

QJsonObject parseObject(const QString& text) {
  const QJsonDocument doc = parse(text);
  if (!doc.isObject()) throw CmFileLogError("not a JSON object");
  return doc.object();
}

// Below the folder: longer than it and going on with a separator.
bool isChildOf(const QString& name, const QString& folder) {
  // The size test must come first: it keeps the index below in range. With folder "/a", the name
  // "/a/x" passes, "/ab" fails on the character at index 2, and "/a" itself fails on size.
  return name.size() > folder.size() && name.startsWith(folder) &&
         (name[folder.size()] == QLatin1Char('/') || name[folder.size()] == QLatin1Char('\\'));
}

}  // namespace

// ---- CmFileTable ----------------------------------------------------------------------

CmFileLog* CmFileTable::find(int64_t id) {
  auto it = m_byId.constFind(id);
  return it == m_byId.constEnd() ? nullptr : &m_entries[*it];
}

// Ids may repeat, and each call adds a row. The index entry is made before the push, while the
// size still equals the new row's position and the entry has not been moved from.
CmFileLog& CmFileTable::append(CmFileLog entry) {
  // The first entry of an id keeps the index.
  if (!m_byId.contains(entry.id)) m_byId.insert(entry.id, m_entries.size());
  m_entries.push_back(std::move(entry));
  return m_entries.back();
}

// Erasing shifts the rows behind the gap, so the stored positions are rebuilt whenever something
// went.
template <class Pred>
int CmFileTable::removeIf(Pred drop) {
  const size_t before = m_entries.size();
  std::erase_if(m_entries, drop);
  const int removed = int(before - m_entries.size());
  if (removed > 0) reindex();
  return removed;
}

void CmFileTable::reindex() {
  m_byId.clear();
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (!m_byId.contains(m_entries[i].id)) m_byId.insert(m_entries[i].id, i);
}

// ---- CmFileModel ----------------------------------------------------------------------

CmFileModel::CmFileModel(WindowContext& ctx) : m_ctx(ctx), m_scope(ctx) {
  // The route may outlive the model, so the handler holds a QPointer and does nothing once the
  // model is gone.
  if (FFI* global = ctx.globalFFI()) {
    QPointer<CmFileModel> self(this);
    global->setEventRoute(QStringLiteral("cm_file_transfer_log"),
                          [self](const QJsonObject& e) -> QCoro::Task<void> {
                            if (self) self->onFileTransferLog(e);
                            co_return;
                          });
  }
}

CmFileModel& CmFileModel::of(WindowContext& ctx) {
  if (CmFileModel* model = ctx.container().find<CmFileModel>()) return *model;
  return ctx.container().put(std::make_shared<CmFileModel>(ctx));
}

const CmFileTable* CmFileModel::jobTable(int64_t connId) const {
  auto it = m_tables.find(connId);
  return it == m_tables.end() ? nullptr : &it->second;
}

const std::vector<CmFileLog>& CmFileModel::currentJobTable() const {
  static const std::vector<CmFileLog> none;
  const CmFileTable* table = m_hasCurrent ? jobTable(m_current) : nullptr;
  return table ? table->entries() : none;
}

// The table is made at once, so events that arrive before the delayed switch already find it; an
// existing log is left as it is.
void CmFileModel::updateCurrentClientId(int64_t id) {
  m_tables.try_emplace(id);
  m_scope.singleShot(std::chrono::milliseconds(0), [this, id] {
    m_current = id;
    m_hasCurrent = true;
    emit currentChanged();
  });
}

CmFileTable* CmFileModel::tableOf(int64_t connId) {
  auto it = m_tables.find(connId);
  if (it != m_tables.end()) return &it->second;
  qCDebug(lcSession).noquote() << "jobTable should not be null";
  return nullptr;
}

void CmFileModel::refreshed(int64_t connId) {
  emit tableChanged(connId);
  if (m_hasCurrent && connId == m_current) emit currentChanged();
}

// The new row counts as one unread unless the side page is showing with this connection's tab
// selected. `lower` is the number of rows that the new one replaced.
void CmFileModel::raiseUnread(int64_t connId, int lower) {
  ServerModel* server = ServerModel::find(m_ctx);
  FFI* global = m_ctx.globalFFI();
  if (!server) return;
  const auto& tabs = server->tabController.tabs();
  const int selected = server->tabController.selected();
  const bool shown = global && global->chatModel->isShowCMSidePage() && selected >= 0 &&
                     selected < int(tabs.size()) && tabs[selected]->key == QString::number(connId);
  if (shown) return;
  std::shared_ptr<Client> client = server->clientById(connId);
  if (!client) return;
  int count = client->unreadCount.value();
  // The count is lowered only when it covers all the folded rows, so it cannot go negative: 5 with
  // 2 folded becomes 4, but 1 with 2 folded becomes 2.
  if (lower > 0 && count >= lower) count -= lower;
  client->unreadCount = count + 1;
}

void CmFileModel::onFileTransferLog(const QJsonObject& event) {
  const auto text = [&](const char* key) { return event.value(QLatin1String(key)).toString(); };
  if (event.contains(QLatin1String("transfer")))
    onTransfer(text("transfer"));
  else if (event.contains(QLatin1String("remove")))
    onRemove(text("remove"));
  else if (event.contains(QLatin1String("create_dir")))
    onCreateDir(text("create_dir"));
  else if (event.contains(QLatin1String("rename")))
    onRename(text("rename"));
}

void CmFileModel::onTransfer(const QString& text) {
  // All jobs are read before a row is touched, so one bad job drops the whole report rather than
  // half of it.
  std::vector<TransferJobSerdeData> jobs;
  try {
    const QJsonDocument doc = parse(text);
    if (doc.isArray()) {
      for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) throw CmFileLogError("a job is not an object");
        jobs.push_back(TransferJobSerdeData::fromJson(v.toObject()));
      }
    } else if (doc.isObject()) {
      jobs.push_back(TransferJobSerdeData::fromJson(doc.object()));
    } else {
      throw CmFileLogError("neither a job nor a list of jobs");
    }
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "onFileTransferLog:" << e.what();
    return;
  }
  const int64_t now = m_ctx.clock().steadyMilliseconds();
  std::vector<int64_t> touched;
  for (const TransferJobSerdeData& job : jobs) {
    CmFileTable* table = tableOf(job.connId);
    if (!table) continue;
    CmFileLog* entry = table->find(job.id);
    if (!entry) {
      CmFileLog fresh;
      fresh.id = job.id;
      // Starting the sample at this report keeps the speed at 0 until a second has passed, instead
      // of measuring the elapsed time from a reading of 0.
      fresh.lastSample = now;
      entry = &table->append(std::move(fresh));
      raiseUnread(job.connId);
    }
    entry->action = job.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    entry->fileName = job.dataSource;
    entry->totalSize = job.totalSize;
    // Capped, so a report of 120 out of 100 shows 100 and counts as done. At 0 finished, the state
    // is left for the flags below to set.
    entry->finishedSize = std::min(job.finishedSize, job.totalSize);
    if (entry->finishedSize > 0)
      entry->state = entry->finishedSize < entry->totalSize ? JobState::inProgress : JobState::done;
    // The flags override the state worked out from the sizes, and done wins over cancel, which
    // wins over an error.
    if (job.done) {
      entry->state = JobState::done;
    } else if (job.cancel || job.error == QLatin1String("skipped")) {
      entry->state = JobState::done;
      entry->err = QStringLiteral("skipped");
    } else if (!job.error.isEmpty()) {
      entry->state = JobState::error;
      entry->err = job.error;
    }
    // Each row keeps its own sample time: bytes moved since then, per second.
    const int64_t elapsed = now - entry->lastSample;
    if (elapsed >= kSampleMs) {
      // Moving from 1000000 to 4000000 bytes in 1500 ms gives 3000000 * 1000 / 1500 = 2000000
      // bytes per second.
      entry->speed = double(job.transferred - entry->lastTransferred) * 1000.0 / double(elapsed);
      entry->lastTransferred = job.transferred;
      entry->lastSample = now;
    }
    if (std::find(touched.begin(), touched.end(), job.connId) == touched.end()) touched.push_back(job.connId);
  }
  for (int64_t connId : touched) refreshed(connId);
}

namespace {

// A logged file action's record; none (logged) when the text does not read.
template <class Log>
std::optional<Log> readLog(const QString& text) {
  try {
    return Log::fromJson(parseObject(text));
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << e.what();
    return std::nullopt;
  }
}

}  // namespace

void CmFileModel::appendDone(CmFileTable& table, int64_t connId, int64_t id, QString fileName,
                             CmFileAction action, int lower) {
  CmFileLog entry;
  entry.id = id;
  entry.fileName = std::move(fileName);
  entry.action = action;
  entry.state = JobState::done;
  table.append(std::move(entry));
  raiseUnread(connId, lower);
  refreshed(connId);
}

void CmFileModel::onRemove(const QString& text) {
  const auto log = readLog<FileActionLog>(text);
  CmFileTable* table = log ? tableOf(log->connId) : nullptr;
  if (!table) return;
  // Removing a folder folds the earlier removal rows of what lay below it into one row; rows of
  // transfers and other actions stay.
  int removed = 0;
  if (log->dir)
    removed = table->removeIf([&](const CmFileLog& entry) {
      return entry.action == CmFileAction::remove && isChildOf(entry.fileName, log->path);
    });
  appendDone(*table, log->connId, log->id, log->path, CmFileAction::remove, removed);
}

void CmFileModel::onCreateDir(const QString& text) {
  const auto log = readLog<FileActionLog>(text);
  if (CmFileTable* table = log ? tableOf(log->connId) : nullptr)
    appendDone(*table, log->connId, log->id, log->path, CmFileAction::createDir);
}

// The record has no id, so these rows go in under 0, and the index leads only to the first row
// with that id.
void CmFileModel::onRename(const QString& text) {
  const auto log = readLog<FileRenamenLog>(text);
  if (CmFileTable* table = log ? tableOf(log->connId) : nullptr)
    appendDone(*table, log->connId, 0, log->path + QStringLiteral(" -> ") + log->newName,
               CmFileAction::rename);
}

}  // namespace app::models
