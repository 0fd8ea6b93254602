/*
 * Hands directory answers to the coroutines waiting for them. A remote read is registered in a map
 * under its path or job id, then requested, then awaited through its completer; an event, an error
 * or a timer later takes the task out of the map and settles it. Registration comes first because
 * the answer can arrive while the request call is still awaited. Folder reads also carry a `done`
 * signal, which lets a read with the other hidden flag take its turn.
 */
#include "features/file_transfer/model/file_fetcher.h"

#include <QDebug>
#include <chrono>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/log.h"

namespace app::models {

namespace {

using namespace std::chrono_literals;

// Counted from registration, so a read queued behind one with the other hidden flag can keep its
// caller waiting about 60 s.
constexpr auto kRemoteReadLimit = 30s;
constexpr auto kShortReadLimit = 2s;
// The remote Desktop read of a file drop; its answer carries the listing id -58.
const QString kDesktopKey = QStringLiteral("__glimmerstead_desktop_v1__");
constexpr int64_t kDesktopListingId = -58;

std::string utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

SessionChangedError::SessionChangedError()
    : FileReadError(QStringLiteral("Remote directory read cancelled because the session changed")) {}

FileFetcher::FileFetcher(generated_bridge::VelmoranImpl& bind, Clock& clock,
                         std::function<QUuid()> getSessionID)
    : m_bind(bind), m_getSessionID(std::move(getSessionID)), m_scope(clock) {}

FileFetcher::~FileFetcher() = default;

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
  return m_scope.run([=, this] { return fetchDirectoryImpl(path, isLocal, showHidden); });
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int jobId, QString path,
                                                                        bool isLocal) {
  return m_scope.run([=, this] { return recursiveImpl(jobId, path, isLocal); });
}

QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool includeHidden) {
  return m_scope.run([=, this] { return emptyDirsImpl(path, isLocal, includeHidden); });
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryImpl(QString path, bool isLocal, bool showHidden) {
  if (!isLocal) co_return co_await fetchRemote(std::move(path), showHidden);
  const QString text = co_await m_bind.sessionReadLocalDirSync(m_getSessionID(), path, showHidden);
  co_return FileDirectory::fromJsonText(utf8(text));
}

QCoro::Task<FileDirectory> FileFetcher::fetchRemote(QString path, bool showHidden) {
  // Taken on entry, so a read that queues across a renewal can tell that it belongs to the earlier
  // connection.
  const int generation = m_sessionGeneration;
  for (;;) {
    const auto it = m_remoteReadTasks.find(path);
    if (it == m_remoteReadTasks.end()) {
      // Fetched before registering, since it throws once the session is gone and would otherwise
      // leave a task that nobody requested.
      const QUuid sessionId = m_getSessionID();
      const auto task = registerReadTask(path, showHidden);
      try {
        co_await m_bind.sessionReadRemoteDir(sessionId, path, showHidden);
      } catch (const CallCancelled&) {
        throw;
      } catch (...) {
        // False when an event or the timer settled the task during the call; that result then
        // stands.
        if (removeTask(path, task)) task->completer.fail(std::current_exception());
      }
      co_return co_await task->completer.future();
    }
    const auto task = it->second;
    if (task->showHidden == showHidden) co_return co_await task->completer.future();
    // `done` says only that the path is free, not how the other read ended. The loop looks the
    // path up again, as another waiter may have taken it first.
    co_await task->done.future();
    if (m_sessionGeneration != generation) throw SessionChangedError();
  }
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerReadTask(const QString& path,
                                                                           bool showHidden) {
  // Replacing a waiting task would strand its readers: answers find tasks through the map, and the
  // old timer does nothing once the map holds another task.
  if (m_remoteReadTasks.contains(path))
    throw FileReadError(QStringLiteral("Failed to registerReadTask, already have same read job"));
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  m_remoteReadTasks[path] = task;
  task->timer = m_scope.singleShot(kRemoteReadLimit, [this, path, weak = std::weak_ptr(task)] {
    const auto t = weak.lock();
    if (t && removeTask(path, t))
      t->completer.fail(FileReadError(QStringLiteral("Failed to read dir, timeout")));
  });
  return task;
}

// The identity test keeps a late timer from removing a newer read of the same path. The entry goes
// before `done` fires, so a woken reader finds the path free. `path` and `task` must not refer
// into the map, as the erase would destroy them before their last use.
bool FileFetcher::removeTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task) {
  const auto it = m_remoteReadTasks.find(path);
  if (it == m_remoteReadTasks.end() || it->second != task) return false;
  m_remoteReadTasks.erase(it);
  task->timer.cancel();
  task->done.complete({});
  return true;
}

namespace {

// A read's waiter, registered before its request goes out so that an answer
// arriving while the call is awaited finds it; it fails and leaves `tasks`
// once the short limit has run out.
template <class Map>
typename Map::mapped_type registerTimed(CallScope& scope, Map& tasks, const typename Map::key_type& key,
                                        QString timedOut) {
  auto task = std::make_shared<typename Map::mapped_type::element_type>();
  tasks[key] = task;
  // The callback refers to `tasks`, so that map must outlive the scope's timers; the task is held
  // weakly because it owns the timer itself.
  task->timer = scope.singleShot(kShortReadLimit, [&tasks, key, timedOut, weak = std::weak_ptr(task)] {
    const auto t = weak.lock();
    const auto it = tasks.find(key);
    if (!t || it == tasks.end() || it->second != t) return;
    tasks.erase(it);
    t->completer.fail(FileReadError(timedOut));
  });
  return task;
}

// The request failed: its waiter leaves and carries the error.
template <class Map>
void failTimed(Map& tasks, const typename Map::key_type& key, const typename Map::mapped_type& task) {
  // To be called from a catch block, where std::current_exception still has the request's error.
  const auto it = tasks.find(key);
  if (it != tasks.end() && it->second == task) tasks.erase(it);
  task->timer.cancel();
  task->completer.fail(std::current_exception());
}

}  // namespace

QCoro::Task<FileDirectory> FileFetcher::recursiveImpl(int jobId, QString path, bool isLocal) {
  const QUuid sessionId = m_getSessionID();
  if (m_recursiveReadTasks.contains(jobId))
    throw FileReadError(QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"));
  auto task =
      registerTimed(m_scope, m_recursiveReadTasks, jobId, QStringLiteral("Failed to read dir, timeout"));
  try {
    co_await m_bind.sessionReadDirToRemoveRecursive(sessionId, jobId, path, !isLocal, true);
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
    failTimed(m_recursiveReadTasks, jobId, task);
  }
  co_return co_await task->completer.future();
}

QCoro::Task<QList<FileDirectory>> FileFetcher::emptyDirsImpl(QString path, bool isLocal, bool includeHidden) {
  const QUuid sessionId = m_getSessionID();
  if (isLocal) {
    const QString text =
        co_await m_bind.sessionReadLocalEmptyDirsRecursiveSync(sessionId, path, includeHidden);
    co_return FileDirectory::listFromJsonText(utf8(text));
  }
  // The hidden flag is not part of the key, so a second read of the path is refused even with the
  // other flag.
  if (m_emptyDirsTasks.contains(path))
    throw FileReadError(QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job"));
  auto task =
      registerTimed(m_scope, m_emptyDirsTasks, path, QStringLiteral("Failed to read empty dirs, timeout"));
  try {
    co_await m_bind.sessionReadRemoteEmptyDirsRecursiveSync(sessionId, path, includeHidden);
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
    failTimed(m_emptyDirsTasks, path, task);
  }
  co_return co_await task->completer.future();
}

// With only "" waiting, a listing of "/home/a" is taken for the home folder. With "/tmp" waiting
// as well it is not, as the match would be a guess.
bool FileFetcher::isLikelyRemoteHomeResponse(const QString& path) const {
  if (m_remoteReadTasks.empty()) return true;
  return m_remoteReadTasks.size() == 1 && m_remoteReadTasks.contains(QString()) &&
         !m_remoteReadTasks.contains(path);
}

void FileFetcher::beginRemoteSession() {
  // Raised before any task is released, so readers woken by `done` see the new generation and
  // throw instead of sending again.
  ++m_sessionGeneration;
  const auto waiting = m_remoteReadTasks;
  for (const auto& [path, task] : waiting)
    if (removeTask(path, task)) task->completer.fail(SessionChangedError());
}

void FileFetcher::tryCompleteTask(const std::optional<QString>& value,
                                  const std::optional<QString>& isLocal) {
  if (!value || !isLocal) return;
  try {
    const FileDirectory listing = FileDirectory::fromJsonText(utf8(*value));
    const auto complete = [&](const QString& key) {
      const auto it = m_remoteReadTasks.find(key);
      if (it == m_remoteReadTasks.end()) return false;
      const auto task = it->second;
      if (removeTask(key, task)) task->completer.complete(listing);
      return true;
    };
    // A positive id names a removal job, local or remote, so `isLocal` is not compared here. An id
    // with no waiting read, such as one that timed out, is ignored.
    if (listing.id > 0) {
      const auto it = m_recursiveReadTasks.find(int(listing.id));
      if (it == m_recursiveReadTasks.end()) return;
      const auto task = it->second;
      m_recursiveReadTasks.erase(it);
      task->timer.cancel();
      task->completer.complete(listing);
      return;
    }
    if (*isLocal != QLatin1String("false")) return;
    // Matched by id, as the read waits under the marker and not under the listing's own path.
    if (listing.id == kDesktopListingId) {
      complete(kDesktopKey);
      return;
    }
    // An empty path would match the home read, which waits under the empty key.
    if (listing.path.isEmpty()) return;
    if (!complete(listing.path) && isLikelyRemoteHomeResponse(listing.path)) complete(QString());
  } catch (const std::exception& e) {
    // A malformed event completes nothing; the read stays registered until a later answer or its
    // time limit.
    qCDebug(lcFileTransfer).noquote() << "tryCompleteJob err:" << e.what();
  }
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString>& value,
                                           const std::optional<QString>& isLocal) {
  if (!value || !isLocal) return;
  try {
    auto [path, dirs] = FileDirectory::emptyDirsFromJsonText(utf8(*value));
    const auto it = m_emptyDirsTasks.find(path);
    if (it == m_emptyDirsTasks.end()) return;
    const auto task = it->second;
    m_emptyDirsTasks.erase(it);
    task->timer.cancel();
    task->completer.complete(std::move(dirs));
  } catch (const std::exception& e) {
    qCDebug(lcFileTransfer).noquote() << "tryCompleteJob err:" << e.what();
  }
}

// Does nothing for a job without a waiting read, so errors of other jobs can be passed in.
void FileFetcher::tryCompleteRecursiveTaskWithError(int jobId, const QString& err) {
  const auto it = m_recursiveReadTasks.find(jobId);
  if (it == m_recursiveReadTasks.end()) return;
  const auto task = it->second;
  m_recursiveReadTasks.erase(it);
  task->timer.cancel();
  task->completer.fail(FileReadError(err));
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const QString& err) {
  if (m_remoteReadTasks.size() != 1) return false;
  // Copies the pair, so both names stay valid after the erase in removeTask.
  const auto [path, task] = *m_remoteReadTasks.begin();
  if (removeTask(path, task)) task->completer.fail(FileReadError(err));
  return true;
}

}  // namespace app::models
