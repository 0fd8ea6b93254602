// Directory reads as awaitable results. Local reads the core answers at once;
// remote reads are answered by session events later, so the fetcher keeps the
// waiting reads, completes each with the event that matches it, fails it on a
// time-out or an error event, and fails them all when the session's connection
// is renewed. Shared by both panes of a session and by removals and transfers.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/call_scope.h"
#include "core/clock.h"
#include "features/file_transfer/model/completer.h"
#include "features/file_transfer/model/file_directory.h"

namespace app::generated_bridge {
class VelmoranImpl;
}

namespace app::models {

// A read that failed here (time-out, a read already waiting) or by the core's error event.
class FileReadError : public std::runtime_error {
 public:
  explicit FileReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The session's connection was renewed while the read waited.
class SessionChangedError : public FileReadError {
 public:
  SessionChangedError();
};

class FileFetcher {
 public:
  // `getSessionID` throws once the session container is gone.
  FileFetcher(generated_bridge::VelmoranImpl& bind, Clock& clock, std::function<QUuid()> getSessionID);
  ~FileFetcher();
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;

  // One listing. Equal remote reads share one request; a read of a path that
  // waits with the other hidden flag starts after that one has left.
  QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
  // Every file below `path`, for removal job `jobId`; answered by a file_dir
  // event with that id, within 2 s.
  QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal);
  // The empty folders below `path`; remote ones within 2 s.
  QCoro::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool includeHidden);

  bool hasPendingRemoteRead(const QString& path) const { return m_remoteReadTasks.contains(path); }
  // Whether a remote listing of `path` answers the read of the home folder (the empty path).
  bool isLikelyRemoteHomeResponse(const QString& path) const;
  // A new connection of the session: every waiting remote read fails.
  void beginRemoteSession();

  // The "value" and "is_local" texts of a file_dir event.
  void tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  // Of an empty_dirs event.
  void tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  void tryCompleteRecursiveTaskWithError(int jobId, const QString& err);
  // Fails the one waiting remote read; false, and nothing failed, unless exactly one waits.
  bool tryCompleteRemoteTaskWithError(const QString& err);

  int sessionGeneration() const { return m_sessionGeneration; }

 private:
  struct RemoteReadTask {
    bool showHidden = false;
    Completer<FileDirectory> completer;
    // Completed when the task leaves the registry, by any path.
    Signal done;
    Timer timer;
  };
  template <class T>
  struct TimedTask {
    Completer<T> completer;
    Timer timer;
  };

  QCoro::Task<FileDirectory> fetchDirectoryImpl(QString path, bool isLocal, bool showHidden);
  QCoro::Task<FileDirectory> recursiveImpl(int jobId, QString path, bool isLocal);
  QCoro::Task<QList<FileDirectory>> emptyDirsImpl(QString path, bool isLocal, bool includeHidden);
  std::shared_ptr<RemoteReadTask> registerReadTask(const QString& path, bool showHidden);
  // Only when `path` still maps to `task`; false when it did not.
  bool removeTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task);
  QCoro::Task<FileDirectory> fetchRemote(QString path, bool showHidden);

  generated_bridge::VelmoranImpl& m_bind;
  std::function<QUuid()> m_getSessionID;
  std::map<QString, std::shared_ptr<RemoteReadTask>> m_remoteReadTasks;
  std::map<QString, std::shared_ptr<TimedTask<QList<FileDirectory>>>> m_emptyDirsTasks;
  std::map<int, std::shared_ptr<TimedTask<FileDirectory>>> m_recursiveReadTasks;
  int m_sessionGeneration = 0;
  // Last: the reads' waits and time-outs end with the fetcher.
  CallScope m_scope;
};

}  // namespace app::models
