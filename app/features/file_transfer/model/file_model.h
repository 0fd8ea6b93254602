// The file-transfer part of a session: the fetcher, the job table and both
// panes, the session's file events, the start when the session is ready, the
// files dropped before it connected, and the overwrite questions asked one at
// a time so that one answer can cover a batch of transfers.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/file_transfer/model/file_controller.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/model/job_controller.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;
class FileModel;
class SessionUi;

// The overwrite questions in arrival order, with the answer in force for the
// batch being drained.
class FileDialogEventLoop {
 public:
  FileDialogEventLoop(Clock& clock, FileModel& model);

  void onReady();
  void close();
  void post(QJsonObject evt);
  size_t pending() const { return m_queue.size(); }

  std::optional<int> currentBatchId;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 private:
  struct Event {
    QJsonObject data;
    std::optional<bool> overrideConfirm;
    bool skip = false;
  };
  void tick();
  QCoro::Task<void> drain();
  void onPreConsume(Event& event);
  void onEventsClear();

  FileModel& m_model;
  std::deque<Event> m_queue;
  Timer m_timer;
  bool m_draining = false;
  bool m_closed = true;
  CallScope m_scope;
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  FileModel(WindowContext& ctx, std::weak_ptr<FFI> session);
  ~FileModel() override;

  // Files to send to the remote Desktop once the session is ready.
  std::optional<QStringList> initialDroppedFiles;
  bool overwriteAllChecked = false;

  QUuid sessionId() const;
  SessionUi* dialogManager() const;
  FileFetcher& fileFetcher() { return *m_fetcher; }
  JobController& jobController() { return *m_jobs; }
  FileController& localController() { return *m_local; }
  FileController& remoteController() { return *m_remote; }
  FileDialogEventLoop& evtLoop() { return *m_loop; }

  // Takes the session's file events and ready hook.
  void attach(FFI& session);

  QCoro::Task<void> onReady();
  QCoro::Task<void> close();
  QCoro::Task<void> refreshAll();

  void receiveFileDir(const QJsonObject& evt);
  void receiveEmptyDirs(const QJsonObject& evt);
  void handleJobError(const QJsonObject& evt);
  void postOverrideFileConfirm(const QJsonObject& evt);
  QCoro::Task<void> overrideFileConfirm(QJsonObject evt, std::optional<bool> overrideConfirm, bool skip);

  // The overwrite question: true overwrite, none skip, false cancel; its check
  // box is bound to `overwriteAllChecked`.
  using OverwriteQuestion = std::function<QCoro::Task<std::optional<bool>>(
      QString title, QString content, bool showCheckbox, bool isIdentical)>;
  void setOverwriteQuestion(OverwriteQuestion ask) { m_askOverwrite = std::move(ask); }
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                         bool isIdentical);

 private:
  QCoro::Task<void> onReadyImpl();
  QCoro::Task<void> closeImpl();
  QCoro::Task<void> overrideImpl(QJsonObject evt, std::optional<bool> overrideConfirm, bool skip);

  WindowContext& m_ctx;
  std::weak_ptr<FFI> m_session;
  std::function<QUuid()> m_getSessionID;
  std::unique_ptr<FileFetcher> m_fetcher;
  std::unique_ptr<JobController> m_jobs;
  std::unique_ptr<FileController> m_local;
  std::unique_ptr<FileController> m_remote;
  std::unique_ptr<FileDialogEventLoop> m_loop;
  OverwriteQuestion m_askOverwrite;
  // Last: the ready start, the questions and the refreshes end with the model.
  CallScope m_scope;
};

// Files and folders dropped on the remote pane, into its current folder; a
// folder goes as a folder. False, and nothing sent, when a size cannot be read.
QCoro::Task<bool> sendDroppedToRemotePane(FileModel& model, QStringList paths);

// Sends local files dropped on the program to the remote Desktop folder;
// fails with GlimmersteadError and the text to show.
QCoro::Task<void> glimmersteadSendDroppedFiles(FileModel& model, QStringList paths);

}  // namespace app::models
