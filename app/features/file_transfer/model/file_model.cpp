/*
 * Ties the two panes, the shared fetcher and the job controller of one session to the session's
 * events. Listing answers go to the fetcher, progress and completion to the job controller, and
 * overwrite questions to a queue that puts them one at a time. An answer given for all files lives
 * on in the loop's `overrideConfirm` and `skip` and in the job controller's remembered batch, so
 * later questions of that batch need no dialog. When the session is ready, folder reads left
 * waiting are failed before the panes open, and files dropped beforehand are sent last.
 */
#include "features/file_transfer/model/file_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "kit/translate.h"
#include "session/dropped_entries.h"
#include "session/glimmerstead_api.h"
#include "session/model.h"
#include "session/session_hooks.h"

namespace app::models {

namespace model_detail {

using namespace std::chrono_literals;

// This text and the id below must match the fetcher's own pair: under another key the Desktop read
// would find no answer and time out.
const QString kDesktopMarker = QStringLiteral("__glimmerstead_desktop_v1__");
constexpr int64_t kDesktopId = -58;

QString eventText(const QJsonObject& evt) {
  return QString::fromUtf8(QJsonDocument(evt).toJson(QJsonDocument::Compact));
}

// The id has to be a JSON string: "7" gives 7, while a bare number 7 reads as empty text and gives
// none.
std::optional<int> idOf(const QJsonObject& evt) {
  bool ok = false;
  const int id = evt.value("id").toString().toInt(&ok);
  return ok ? std::optional(id) : std::nullopt;
}

QString answerText(std::optional<bool> answer) {
  return answer ? (*answer ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

}  // namespace model_detail

using namespace model_detail;

// ---- the overwrite questions

FileDialogEventLoop::FileDialogEventLoop(Clock& clock, FileModel& model) : m_model(model), m_scope(clock) {}

void FileDialogEventLoop::onReady() {
  m_closed = false;
  // A drain still under way starts the timer itself when it ends, now that `m_closed` is false.
  if (m_draining) return;
  m_timer.cancel();
  m_timer = m_scope.repeat(100ms, [this] { tick(); });
}

// Queued questions are kept; a running drain stops after the one it has open.
void FileDialogEventLoop::close() {
  m_closed = true;
  m_timer.cancel();
}

void FileDialogEventLoop::post(QJsonObject evt) {
  m_queue.push_back({std::move(evt), std::nullopt, false});
}

void FileDialogEventLoop::tick() {
  if (m_queue.empty() || m_draining) return;
  m_timer.cancel();
  m_scope.start([this] { return drain(); }, "FileDialogEventLoop", "drain");
}

QCoro::Task<void> FileDialogEventLoop::drain() {
  m_draining = true;
  while (!m_queue.empty()) {
    Event event = std::move(m_queue.front());
    m_queue.pop_front();
    onPreConsume(event);
    co_await m_model.overrideFileConfirm(event.data, event.overrideConfirm, event.skip);
    if (m_closed) break;
  }
  m_draining = false;
  if (m_queue.empty()) onEventsClear();
  if (!m_closed) m_timer = m_scope.repeat(100ms, [this] { tick(); });
}

// Decides what answer an event brings with it. A change of batch drops the previous answer, so the
// user is asked anew; the same batch keeps it; and a batch remembered by the job controller gets
// its stored answer back. For example, "yes" for all on batch 3 gives the next event of batch 3
// `overrideConfirm` true and `skip` false, so no dialog opens.
void FileDialogEventLoop::onPreConsume(Event& event) {
  const auto id = idOf(event.data);
  JobController& jobs = m_model.jobController();
  const std::optional<int> batch = id ? jobs.transferConflictBatchId(*id) : std::nullopt;
  const bool remembered = batch && batch == jobs.rememberedBatchId();
  if (batch != currentBatchId && !remembered) {
    overrideConfirm = std::nullopt;
    skip = false;
  }
  currentBatchId = batch;
  if (remembered) {
    overrideConfirm = jobs.transferConflictRememberOverrideConfirm(batch);
    // A remembered batch without a stored answer is one whose files are to be skipped.
    skip = !overrideConfirm.has_value();
  }
  event.overrideConfirm = overrideConfirm;
  event.skip = skip;
  qCDebug(lcFileTransfer).noquote() << "FileDialogEventLoop: consuming<jobId: " +
                                           QString::number(id.value_or(0)) + " batchId: " +
                                           (batch ? QString::number(*batch) : QStringLiteral("null")) +
                                           " overrideConfirm: " + answerText(overrideConfirm) +
                                           ", skip: " + (skip ? "true" : "false") + ">";
}

void FileDialogEventLoop::onEventsClear() {
  // The job controller's remembered batch is not touched, so a late question of that batch still
  // finds its answer.
  currentBatchId = std::nullopt;
  overrideConfirm = std::nullopt;
  skip = false;
}

// ---- the model

FileModel::FileModel(WindowContext& ctx, std::weak_ptr<FFI> session)
    : m_ctx(ctx), m_session(std::move(session)), m_scope(ctx.clock()) {
  m_getSessionID = [weak = m_session] {
    const auto s = weak.lock();
    if (!s) throw std::runtime_error("the session is gone");
    return s->sessionId;
  };
  m_fetcher = std::make_unique<FileFetcher>(ctx.bind(), ctx.clock(), m_getSessionID);
  m_jobs = std::make_unique<JobController>(ctx, m_getSessionID, [this] { return dialogManager(); });
  // Each pane gets the fetcher and jobs by reference, so those exist first. The other pane is
  // reached through a lambda, as m_remote is still null here; it must not be called during
  // construction.
  m_local = std::make_unique<FileController>(ctx, true, m_getSessionID, *m_fetcher, *m_jobs, m_session,
                                             [this] { return m_remote->directoryData(); });
  m_remote = std::make_unique<FileController>(ctx, false, m_getSessionID, *m_fetcher, *m_jobs, m_session,
                                              [this] { return m_local->directoryData(); });
  m_loop = std::make_unique<FileDialogEventLoop>(ctx.clock(), *this);
}

FileModel::~FileModel() {
  // The loop calls back into the model, and the panes refer to the fetcher and the job controller,
  // so they go before those members.
  m_loop.reset();
  m_local.reset();
  m_remote.reset();
}

QUuid FileModel::sessionId() const {
  return m_getSessionID();
}

SessionUi* FileModel::dialogManager() const {
  const auto s = m_session.lock();
  return s ? &s->dialogManager() : nullptr;
}

void FileModel::attach(FFI& session) {
  const auto route = [this](auto fn) {
    return m_scope.callback([this, fn](const QJsonObject& evt) { fn(this, evt); });
  };
  const auto plain = [](auto handler) -> EventRoute {
    return [handler](const QJsonObject& evt) mutable -> QCoro::Task<void> {
      handler(evt);
      co_return;
    };
  };
  session.setEventRoute("file_dir",
                        plain(route([](FileModel* m, const QJsonObject& e) { m->receiveFileDir(e); })));
  session.setEventRoute("empty_dirs",
                        plain(route([](FileModel* m, const QJsonObject& e) { m->receiveEmptyDirs(e); })));
  session.setEventRoute("job_error",
                        plain(route([](FileModel* m, const QJsonObject& e) { m->handleJobError(e); })));
  session.setEventRoute(
      "override_file_confirm",
      plain(route([](FileModel* m, const QJsonObject& e) { m->postOverrideFileConfirm(e); })));
  session.setEventRoute(
      "job_progress",
      plain(route([](FileModel* m, const QJsonObject& e) { m->m_jobs->tryUpdateJobProgress(e); })));
  session.setEventRoute(
      "update_folder_files",
      plain(route([](FileModel* m, const QJsonObject& e) { m->m_jobs->updateFolderFiles(e); })));
  session.setEventRoute("job_done", plain(route([](FileModel* m, const QJsonObject& e) {
                          if (m->m_jobs->jobDone(e))
                            m->m_scope.start([m] { return m->refreshAll(); }, "FileModel", "refreshAll");
                        })));
  // The event is copied into the lambda, as loading can go on after the handler has returned.
  session.setEventRoute("load_last_job", plain(route([](FileModel* m, const QJsonObject& e) {
                          m->m_scope.start([m, e] { return m->m_jobs->loadLastJob(e); }, "FileModel",
                                           "loadLastJob");
                        })));
  session.siblings.fileOnReady =
      m_scope.callback([this] { m_scope.start([this] { return onReady(); }, "FileModel", "onReady"); });
}

QCoro::Task<void> FileModel::onReady() {
  return m_scope.run([this] { return onReadyImpl(); });
}

QCoro::Task<void> FileModel::onReadyImpl() {
  // First, or a pane opening a path that still waits from the earlier connection would join that
  // read.
  m_fetcher->beginRemoteSession();
  m_loop->onReady();
  co_await m_local->onReady();
  co_await m_remote->onReady();
  // Emptied as it is taken, so a later ready event of the session does not send the same files
  // twice.
  const auto dropped = std::exchange(initialDroppedFiles, std::nullopt);
  if (!dropped) co_return;
  std::optional<QString> failure;
  try {
    co_await glimmersteadSendDroppedFiles(*this, *dropped);
  } catch (const GlimmersteadError& e) {
    failure = e.message;
  } catch (const std::exception&) {
    failure = QStringLiteral("Could not copy the dropped files.");
  }
  SessionUi* ui = dialogManager();
  if (failure && ui) {
    MsgBox box;
    box.type = QStringLiteral("custom-nocancel");
    box.title = QStringLiteral("File transfer");
    box.text = *failure;
    ui->msgBox(box);
  }
}

QCoro::Task<void> FileModel::close() {
  return m_scope.run([this] { return closeImpl(); });
}

QCoro::Task<void> FileModel::closeImpl() {
  initialDroppedFiles = std::nullopt;
  // Closed before the dialogs are dismissed, so a drain whose question ends that way does not go
  // on to the next.
  m_loop->close();
  if (SessionUi* ui = dialogManager()) ui->dismissAll();
  co_await m_local->close();
  co_await m_remote->close();
}

QCoro::Task<void> FileModel::refreshAll() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    co_await m_local->refresh();
    co_await m_remote->refresh();
  });
}

void FileModel::receiveFileDir(const QJsonObject& evt) {
  const auto text = [&](const char* key) {
    return evt.contains(key) ? std::optional(evt.value(key).toString()) : std::nullopt;
  };
  // The pane sees the event while the read it answers is still registered; tryCompleteTask removes
  // that read, which changes what isLikelyRemoteHomeResponse says.
  if (evt.value("is_local").toString() == QLatin1String("false")) m_remote->initDirAndHome(evt);
  m_fetcher->tryCompleteTask(text("value"), text("is_local"));
}

void FileModel::receiveEmptyDirs(const QJsonObject& evt) {
  const auto text = [&](const char* key) {
    return evt.contains(key) ? std::optional(evt.value(key).toString()) : std::nullopt;
  };
  m_fetcher->tryCompleteEmptyDirsTask(text("value"), text("is_local"));
}

void FileModel::handleJobError(const QJsonObject& evt) {
  if (const auto id = idOf(evt)) {
    const QString err =
        evt.contains("err") ? evt.value("err").toVariant().toString() : QStringLiteral("Unknown error");
    // Id 0 stands for no job and is taken as the error of a folder read; other ids can have a
    // recursive read waiting.
    if (*id != 0)
      m_fetcher->tryCompleteRecursiveTaskWithError(*id, err);
    else
      m_fetcher->tryCompleteRemoteTaskWithError(err);
  }
  m_jobs->jobError(evt);
}

void FileModel::postOverrideFileConfirm(const QJsonObject& evt) {
  const auto id = idOf(evt);
  if (id && m_jobs->hasTransferConflictJob(*id)) {
    m_loop->post(evt);
    return;
  }
  qCDebug(lcFileTransfer).noquote() << "Ignore stale override confirm event: " + eventText(evt);
}

QCoro::Task<void> FileModel::overrideFileConfirm(QJsonObject evt, std::optional<bool> overrideConfirm,
                                                 bool skip) {
  return m_scope.run([=, this] { return overrideImpl(evt, overrideConfirm, skip); });
}

// An answer has three values: true overwrites, false cancels the whole batch, and none skips this
// file. The dialog opens only when no answer was carried over and `skip` is not set.
QCoro::Task<void> FileModel::overrideImpl(QJsonObject evt, std::optional<bool> overrideConfirm, bool skip) {
  const int id = idOf(evt).value_or(0);
  if (id == 0 || !m_jobs->hasTransferConflictJob(id)) {
    qCDebug(lcFileTransfer).noquote() << "Ignore override confirm for inactive job: " + eventText(evt);
    co_return;
  }
  std::optional<bool> answer = overrideConfirm;
  if (!answer && !skip)
    answer = co_await showFileConfirmDialog(common::translate(m_ctx, QStringLiteral("Overwrite")),
                                            evt.value("read_path").toString(), true,
                                            evt.value("is_identical").toString() == QLatin1String("true"));
  // Asked again because the job can end while the dialog is open.
  if (!m_jobs->hasTransferConflictJob(id)) {
    qCDebug(lcFileTransfer).noquote() << "Ignore override confirm result for inactive job: " + eventText(evt);
    co_return;
  }
  // An empty optional does not equal false, so a skip goes to the other branch and is sent as
  // `needOverride` false.
  if (answer == false) {
    co_await m_jobs->cancelTransferConflictBatch(id);
  } else {
    const bool needOverride = answer == true;
    // Ticked with "yes", this stores true and leaves `skip` false; ticked with a skip, it stores
    // none and sets `skip`, since an empty `overrideConfirm` alone would mean that the user must
    // be asked.
    if (overwriteAllChecked) {
      m_jobs->rememberTransferConflictBatch(id, answer);
      m_loop->skip = !needOverride;
    }
    co_await m_ctx.bind().sessionSetConfirmOverrideFile(
        m_getSessionID(), id, evt.value("file_num").toString().toInt(), needOverride, overwriteAllChecked,
        evt.value("is_upload").toString() == QLatin1String("true"));
  }
  if (overwriteAllChecked) m_loop->overrideConfirm = answer;
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content,
                                                                  bool showCheckbox, bool isIdentical) {
  // Each question starts unticked; between dialogs the flag keeps its last value, which
  // overrideImpl reads for carried-over answers.
  overwriteAllChecked = false;
  // Without someone to ask, the answer is none, so the file is skipped.
  if (!m_askOverwrite || !dialogManager())
    return m_scope.run([]() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; });
  return m_scope.run([=, this] { return m_askOverwrite(title, content, showCheckbox, isIdentical); });
}

// ---- files dropped on the program

QCoro::Task<bool> sendDroppedToRemotePane(FileModel& model, QStringList paths) {
  QList<EntryPtr> entries;
  for (const QString& path : paths) {
    const std::filesystem::path native(path.toStdString());
    std::error_code error;
    // The error_code overload does not throw: a missing path counts as no directory here and is
    // then caught by file_size, which abandons the whole drop before anything is sent.
    const bool isDir = std::filesystem::is_directory(native, error);
    qint64 size = 0;
    if (!isDir) {
      size = qint64(std::filesystem::file_size(native, error));
      if (error) {
        qCDebug(lcFileTransfer).noquote() << "dropped file unreadable, drop abandoned: " + path;
        co_return false;
      }
    }
    // In "/tmp/a.txt" the last slash is at 4, leaving "a.txt"; with no slash, lastIndexOf gives -1
    // and the whole text is the name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    entries << std::make_shared<Entry>(Entry{isDir ? 0 : 4, 0, name, path, size});
  }
  SelectedItems items(true);
  items.selectAll(entries);
  co_await model.localController().sendFiles(items, model.remoteController().directoryData());
  co_return true;
}

QCoro::Task<void> glimmersteadSendDroppedFiles(FileModel& model, QStringList paths) {
  const QList<DroppedEntry> dropped = glimmersteadDroppedEntries(paths);
  FileDirectory desktop;
  try {
    // Any failure of this read, a time-out included, is reported as a Host that needs updating.
    desktop = co_await model.fileFetcher().fetchDirectory(kDesktopMarker, false, false);
  } catch (const std::exception&) {
    throw GlimmersteadError(QStringLiteral(
        "Update the remote Host to use desktop drag-and-drop. Your files have not been copied."));
  }
  if (desktop.id != kDesktopId || desktop.path.isEmpty())
    throw GlimmersteadError(
        QStringLiteral("The remote Desktop folder could not be found. Your files have not been copied."));
  FileController& remote = model.remoteController();
  FileController& local = model.localController();
  // Shown first, because the destination below is read back from the remote pane and must be the
  // Desktop folder.
  remote.showListing(std::move(desktop));
  SelectedItems items(true);
  QList<EntryPtr> entries;
  for (const DroppedEntry& d : dropped)
    entries << std::make_shared<Entry>(Entry{4, d.modifiedTime, d.name, d.path, d.size});
  items.selectAll(entries);
  co_await local.sendFiles(items, remote.directoryData());
}

}  // namespace app::models
