/*
 * Drives one side's file pane: it opens folders, keeps the history and sort order, and carries out
 * transfers, new folders, renames and deletes. Longer work runs as coroutines inside m_scope.
 * Folder opens go through openPath(), which numbers each attempt in m_openGeneration so that a
 * late reply cannot replace a newer listing. File operations go out through the bridge under a job
 * id, and m_jobController keeps the jobs for transfers and deletes. onReadyImpl() must load the
 * options before the first open, and closeImpl() saves the folder and hidden flag before it clears
 * them.
 */
#include "features/file_transfer/model/file_controller.h"

#include <QDebug>
#include <chrono>

#include "core/bridge/velmoran_impl.h"
#include "core/download_paths.h"
#include "core/option_helpers.h"
#include "core/path_util.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/model/job_id.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/glimmerstead_folders.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/session_hooks.h"

namespace app::models {

namespace {

using namespace std::chrono_literals;

const QString kTechnicianApp = QStringLiteral("GlimmersteadTechnician");

// Drops empty paths and repeats, so a candidate list tries each folder once, in the order of
// preference in which it was first added.
void appendUnique(QStringList& list, const QString& path) {
  if (!path.isEmpty() && !list.contains(path)) list.push_back(path);
}

}  // namespace

// The session is held weakly, so each use has to lock it and cope with its being gone.
FileController::FileController(WindowContext& ctx, bool isLocal, std::function<QUuid()> getSessionID,
                               FileFetcher& fetcher, JobController& jobController, std::weak_ptr<FFI> session,
                               std::function<DirectoryData()> getOtherSideDirectoryData)
    : isLocal(isLocal),
      m_ctx(ctx),
      m_getSessionID(std::move(getSessionID)),
      m_fetcher(fetcher),
      m_jobController(jobController),
      m_session(std::move(session)),
      m_getOtherSideDirectoryData(std::move(getOtherSideDirectoryData)),
      m_scope(ctx.clock()) {}

FileController::~FileController() = default;

SelectedItems& FileController::selectedItems() {
  if (!m_selectedItems) m_selectedItems = std::make_unique<SelectedItems>(isLocal);
  return *m_selectedItems;
}

// The pointer is only good while the session lives and this function does not keep it alive. Ask
// again after a co_await instead of holding on to an earlier result.
SessionUi* FileController::dialogManager() const {
  const auto session = m_session.lock();
  return session ? &session->dialogManager() : nullptr;
}

void FileController::setHomePath(const QString& home) {
  m_options.home = home;
  emit optionsChanged();
}

void FileController::showDirectory(FileDirectory listing) {
  m_directory = std::move(listing);
  emit directoryChanged();
}

// For ".." the returned task yields true without waiting: the parent opens in a task of its own,
// and a failure there is not reported to this caller.
QCoro::Task<bool> FileController::openDirectory(QString path) {
  if (path == QLatin1String(".")) return refresh();
  if (path == QLatin1String("..")) {
    goToParentDirectory();
    return m_scope.run([]() -> QCoro::Task<bool> { co_return true; });
  }
  return m_scope.run([=, this] { return openPath(path, false); });
}

// Passes isBack as true so that reloading a folder adds nothing to the history.
QCoro::Task<bool> FileController::refresh() {
  return m_scope.run([this, path = m_directory.path] { return openPath(path, true); });
}

// Yields false only when this attempt itself failed while still the newest. An attempt overtaken
// by another open yields true, whatever its own outcome, so callers do not go on to try other
// folders over the newer choice.
QCoro::Task<bool> FileController::openPath(QString path, bool isBack) {
  // Happens before the fetch, so a failed open leaves the current folder at the end of the
  // history; goBack() skips such an entry.
  if (!isBack) pushHistory();
  const bool showHidden = m_options.showHidden;
  const bool isWindows = m_options.isWindows;
  // Turns "/C:" into "C:\". A lone "/" is left as it is, because goToParentDirectory() uses it as
  // the target above a top folder.
  if (isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
    path = path.mid(1);
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  }
  // If attempt 4 is still waiting when attempt 5 starts, the counter reads 5 by the time reply 4
  // arrives, and that reply is dropped.
  const int generation = ++m_openGeneration;
  try {
    FileDirectory listing = co_await m_fetcher.fetchDirectory(path, isLocal, showHidden);
    if (m_openGeneration != generation) co_return true;
    // Formatting fills in the entry paths, so it comes before the selection is reconciled with the
    // new entries and before the listing is shown.
    listing.format(isWindows, m_sortBy, m_sortAscending);
    selectedItems().reconcile(listing.entries);
    showDirectory(std::move(listing));
    co_return true;
  } catch (const std::exception& e) {
    if (m_openGeneration != generation) co_return true;
    qCDebug(lcFileTransfer).noquote()
        << "Failed to openDirectory " + path + ": " + QString::fromUtf8(e.what());
    co_return false;
  }
}

// Takes a listing that was fetched elsewhere. Raising the generation makes any open still waiting
// discard its reply instead of replacing this listing.
void FileController::showListing(FileDirectory listing) {
  ++m_openGeneration;
  listing.format(m_options.isWindows, m_sortBy, m_sortAscending);
  selectedItems().reconcile(listing.entries);
  showDirectory(std::move(listing));
}

// Only a repeat of the last entry is skipped, so going from A to B and back to A is kept as
// separate steps.
void FileController::pushHistory() {
  const QString current = m_directory.path;
  if (!m_history.isEmpty() && m_history.last() == current) return;
  m_history.push_back(current);
  emit historyChanged();
}

QString FileController::parentPath() const {
  return PathUtil::dirname(m_directory.path, m_options.isWindows);
}

void FileController::goToParentDirectory() {
  const QString current = m_directory.path;
  const QString parent = parentPath();
  // On Windows, a parent equal to the current folder means the top has been reached, and "/" is
  // opened instead.
  const QString target = parent == current && m_options.isWindows ? QStringLiteral("/") : parent;
  m_scope.start([=, this] { return openPath(target, false); }, "FileController", "parent");
}

QCoro::Task<bool> FileController::goToHomeDirectory() {
  if (isLocal) return m_scope.run([this, home = m_options.home] { return openPath(home, false); });
  // initDirAndHome() only sets a home while none is known, so emptying it here allows it to be
  // learned afresh. The empty path then asks the remote side for its home folder.
  setHomePath(QString());
  return m_scope.run([this] { return openPath(QString(), false); });
}

// Entries equal to the folder on show are passed over: with history A, B while B is open, B is
// dropped and A opens. An empty entry ends the walk. The open is marked as a step back, so it is
// not pushed again.
void FileController::goBack() {
  while (!m_history.isEmpty()) {
    const QString last = m_history.takeLast();
    emit historyChanged();
    if (last.isEmpty()) return;
    if (last == m_directory.path) continue;
    m_scope.start([=, this] { return openPath(last, true); }, "FileController", "back");
    return;
  }
}

// The flag is part of the fetch request, so a change needs a new listing and must be set before
// refresh() runs.
QCoro::Task<bool> FileController::toggleShowHidden() {
  m_options.showHidden = !m_options.showHidden;
  emit optionsChanged();
  return refresh();
}

// The order is remembered for later listings and applied to the current one in place, without a
// fetch.
void FileController::changeSortStyle(SortBy sortBy, bool ascending) {
  m_sortBy = sortBy;
  m_sortAscending = ascending;
  m_directory.changeSortStyle(sortBy, ascending);
  emit directoryChanged();
}

// Handles a listing that arrives as JSON text in an event. One whose id belongs to a job supplies
// that job's totals and goes no further; otherwise it may be the reply that tells the remote home.
// Malformed text is logged and changes nothing.
void FileController::initDirAndHome(const QJsonObject& evt) {
  try {
    FileDirectory listing = FileDirectory::fromJsonText(evt.value("value").toString().toStdString());
    const bool likelyHome = m_fetcher.isLikelyRemoteHomeResponse(listing.path);
    listing.format(m_options.isWindows, m_sortBy, m_sortAscending);
    if (listing.id > 0) {
      const int index = m_jobController.getJob(int(listing.id));
      if (index >= 0) {
        const auto& job = m_jobController.jobTable()[index];
        int64_t total = 0;
        // Entries of 10, 20 and 30 bytes give a total of 60 and an entry count of 3.
        for (const auto& entry : listing.entries) total += entry->size;
        job->totalSize = total;
        job->numEntries = listing.entries.size();
        qCDebug(lcFileTransfer).noquote() << "update receive details: " + listing.path;
        emit m_jobController.jobTableChanged();
        return;
      }
    }
    if (m_options.home.isEmpty() && likelyHome) {
      setHomePath(listing.path);
      qCDebug(lcFileTransfer).noquote() << "init remote home: " + listing.path;
      // A generation of 0 means no open has been tried yet, so this listing cannot displace a
      // folder that someone chose.
      if (m_openGeneration == 0) showDirectory(std::move(listing));
    }
  } catch (const std::exception& e) {
    qCDebug(lcFileTransfer).noquote() << "initDirAndHome err=" + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> FileController::onReady() {
  return m_scope.run([this] { return onReadyImpl(); });
}

// The options come first because openPath() reads the hidden flag and the path rules when it
// starts.
QCoro::Task<void> FileController::onReadyImpl() {
  auto& bind = m_ctx.bind();
  if (isLocal) m_options.home = co_await bind.mainGetHomeDir();
  const QString hidden = co_await bind.sessionGetPeerOption(
      m_getSessionID(), isLocal ? QStringLiteral("local_show_hidden") : QStringLiteral("remote_show_hidden"));
  // Any text counts as on; closeImpl() writes "Y" for on and an empty string for off.
  m_options.showHidden = !hidden.isEmpty();
  if (isLocal) {
    m_options.isWindows = false;
  } else {
    const auto session = m_session.lock();
    m_options.isWindows = session && session->ffiModel->peerInfo->platform == QLatin1String("Windows");
  }
  emit optionsChanged();
  if (QString(bind.mainGetAppNameSync()) == kTechnicianApp) {
    co_await openInitialFolder();
    co_return;
  }
  co_await m_scope.sleep(100ms);
  const QString saved = co_await bind.sessionGetPeerOption(
      m_getSessionID(), isLocal ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"));
  QStringList candidates;
  // Read after the pause, so a folder that was opened in the meantime is tried first, then the one
  // saved by closeImpl(), then the home.
  appendUnique(candidates, m_directory.path);
  appendUnique(candidates, saved);
  appendUnique(candidates, m_options.home);
  const bool opened = co_await tryOpen(candidates);
  co_await m_scope.sleep(1s);
  // The second round runs a second later, and only if every candidate failed or there were none.
  if (!opened) co_await tryOpen(candidates);
}

// Tries the folders one after another and stops at the first success. An empty list yields false.
QCoro::Task<bool> FileController::tryOpen(QStringList candidates) {
  for (const QString& path : candidates)
    if (co_await openPath(path, true)) co_return true;
  co_return false;
}

// Gives way to any open that starts elsewhere: the generation is noted at the start and compared
// again after the waits.
QCoro::Task<void> FileController::openInitialFolder() {
  const int kept = m_openGeneration;
  if (!isLocal) {
    try {
      // Fetched directly rather than through openPath(), so the home is learned without showing a
      // listing or raising the generation.
      const FileDirectory home = co_await m_fetcher.fetchDirectory(QString(), false, m_options.showHidden);
      if (m_openGeneration != kept) co_return;
      setHomePath(home.path);
    } catch (const std::exception& e) {
      qCDebug(lcFileTransfer).noquote()
          << "Could not read the remote home folder: " + QString::fromUtf8(e.what());
    }
  }
  if (m_openGeneration != kept) co_return;
  const QString option =
      m_ctx.bind().mainGetLocalOption(isLocal ? QStringLiteral("glimmerstead-file-local-folder")
                                              : QStringLiteral("glimmerstead-file-remote-folder"));
  const QString home = m_options.home;
  if (home.isEmpty()) {
    co_await openPath(QString(), true);
    co_return;
  }
  const bool isWindows = m_options.isWindows;
  QString start;
  QString fallback;
  if (isLocal) {
    fallback = co_await glimmersteadLocalDownloads();
    // A blank local option means the downloads folder; other text is resolved against the home.
    start = option.trimmed().isEmpty() ? fallback : glimmersteadInitialFolder(home, option, isWindows);
  } else {
    start = glimmersteadInitialFolder(home, glimmersteadRemoteFolder(option), isWindows);
    fallback = glimmersteadInitialFolder(home, QStringLiteral("Downloads"), isWindows);
  }
  if (m_openGeneration != kept) co_return;
  QStringList candidates;
  appendUnique(candidates, start);
  appendUnique(candidates, fallback);
  appendUnique(candidates, home);
  for (const QString& path : candidates) {
    // openPath() raises the counter by one. From 2 this attempt takes 3, so finding 4 afterwards
    // means another open has begun and the remaining candidates are dropped.
    const int generation = m_openGeneration + 1;
    if (co_await openPath(path, true) || m_openGeneration != generation) co_return;
  }
}

QCoro::Task<void> FileController::close() {
  return m_scope.run([this] { return closeImpl(); });
}

QCoro::Task<void> FileController::closeImpl() {
  auto& bind = m_ctx.bind();
  const QUuid sessionId = m_getSessionID();
  co_await bind.sessionPeerOption(
      sessionId, isLocal ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"), m_directory.path);
  co_await bind.sessionPeerOption(
      sessionId, isLocal ? QStringLiteral("local_show_hidden") : QStringLiteral("remote_show_hidden"),
      m_options.showHidden ? QStringLiteral("Y") : QString());
  // Cleared only after both writes, which still read the path and the hidden flag.
  m_directory.clear();
  m_options.clear();
  emit directoryChanged();
  emit optionsChanged();
}

}  // namespace app::models

// ---- transfers and file operations

namespace app::models {

QString FileController::words(const char* text) const {
  return common::translate(m_ctx, QString::fromUtf8(text));
}

// A selection from the other side yields a finished task that does nothing. The entries and
// destination values are copied because DirectoryData only holds references, and the other pane
// may move to another folder while the transfer requests are being sent.
QCoro::Task<void> FileController::sendFiles(const SelectedItems& items, DirectoryData destData) {
  if (items.isLocal != isLocal) return m_scope.run([]() -> QCoro::Task<void> { co_return; });
  return m_scope.run([this, entries = items.items.value(), destPath = destData.directory.path,
                      destIsWindows = destData.options.isWindows,
                      includeHidden = destData.options.showHidden] {
    return sendFilesImpl(entries, destPath, destIsWindows, includeHidden);
  });
}

// Works in two passes: it first creates a job for each entry, then sends the requests for those
// accepted. Empty folders are created afterwards by separate requests.
QCoro::Task<void> FileController::sendFilesImpl(QList<EntryPtr> entries, QString destPath, bool destIsWindows,
                                                bool includeHidden) {
  const bool isRemote = !isLocal;
  QList<std::pair<EntryPtr, int>> accepted;
  QList<int> ids;
  for (const EntryPtr& entry : entries) {
    const int id = m_jobController.addTransferJob(*entry, isRemote);
    // On a download the name comes from the other computer and becomes part of a local path. A
    // name that breaks the destination's rules puts its job in error and is left out, while the
    // other entries go ahead.
    if (isRemote && !DownloadPaths::validName(entry->name, destIsWindows)) {
      m_jobController.jobError(QJsonObject{
          {"id", QString::number(id)}, {"file_num", "0"}, {"err", "Invalid file name: " + entry->name}});
      continue;
    }
    accepted.push_back({entry, id});
    ids.push_back(id);
  }
  // Registered before the first request goes out, when no transfer in the batch can have met a
  // conflict yet.
  m_jobController.registerTransferConflictBatch(ids);
  const QUuid sessionId = m_getSessionID();
  for (const auto& [entry, id] : accepted) {
    const QString to = PathUtil::join(destPath, entry->name, destIsWindows);
    co_await m_ctx.bind().sessionSendFiles(sessionId, id, entry->path, to, 0, includeHidden, isRemote,
                                           entry->isDirectory());
    qCDebug(lcFileTransfer).noquote() << "path: " + entry->path + ", toPath: " + destPath + ", to: " + to;
  }
  if (isRemote) {
    const auto session = m_session.lock();
    const QString version = session ? session->ffiModel->peerInfo->version : QString();
    // For a peer older than 1.3.3 the download ends here, without asking for its empty folders.
    if (common::versionCmp(m_ctx, version, QStringLiteral("1.3.3")) < 0) co_return;
    for (const auto& [entry, id] : accepted)
      if (entry->isDirectory()) co_await downloadEmptyDirs(entry, id, destPath, destIsWindows, includeHidden);
    co_return;
  }
  const QString base = m_directory.path;
  const bool isWindows = m_options.isWindows;
  for (const EntryPtr& entry : entries) {
    if (!entry->isDirectory()) continue;
    const QList<FileDirectory> dirs = co_await m_fetcher.readEmptyDirs(entry->path, true, includeHidden);
    for (const FileDirectory& dir : dirs) {
      const auto other = PathUtil::getOtherSidePath(base, dir.path, isWindows, destPath, destIsWindows);
      if (other) createDirWithRemote(*other, true);
    }
  }
}

QCoro::Task<void> FileController::downloadEmptyDirs(EntryPtr entry, int jobId, QString destPath,
                                                    bool destIsWindows, bool includeHidden) {
  const QList<FileDirectory> dirs = co_await m_fetcher.readEmptyDirs(entry->path, false, includeHidden);
  const QString destDir = PathUtil::join(destPath, entry->name, destIsWindows);
  // The message is carried out of the handler because co_await is not allowed inside a catch
  // block.
  std::optional<QString> formatError;
  try {
    QStringList mapped;
    for (const FileDirectory& dir : dirs)
      mapped << DownloadPaths::mapDirectory(entry->path, dir.path, destDir, m_options.isWindows,
                                            destIsWindows);
    // All folders are mapped and checked before the first one is created, so a single bad path
    // means that none is made and the job is cancelled with an error.
    for (const QString& folder : mapped) DownloadPaths::ensureNoLinks(destPath, folder);
    for (const QString& folder : mapped) createDirWithRemote(folder, false);
  } catch (const FormatError& e) {
    formatError = e.message();
  }
  if (!formatError) co_return;
  co_await m_ctx.bind().sessionCancelJob(m_getSessionID(), jobId);
  m_jobController.jobError(
      QJsonObject{{"id", QString::number(jobId)}, {"file_num", "0"}, {"err", *formatError}});
}

// Starts the request and returns at once, under a job id of its own. The flag tells which side the
// folder is created on.
void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  const int actId = JobID::of(m_ctx).next();
  m_scope.start([=, this] { return m_ctx.bind().sessionCreateDir(m_getSessionID(), actId, path, isRemote); },
                "FileController", "createDir");
}

void FileController::createDir(const QString& path) {
  createDirWithRemote(path, !isLocal);
}

// Returns the message to show, or nothing if the name can be used. Only the entries of the listing
// on show are compared.
std::optional<QString> FileController::checkNewFolderName(const QString& name) const {
  for (const auto& entry : m_directory.entries)
    if (entry->name == name) return words("Already exists");
  if (!PathUtil::validName(name, m_options.isWindows)) return words("Invalid folder name");
  return std::nullopt;
}

// Yields a message if the name is refused. An empty or unchanged name ends quietly without a
// request and looks the same to the caller as a rename that was sent.
QCoro::Task<std::optional<QString>> FileController::submitRename(EntryPtr entry, QString newName) {
  return m_scope.run([=, this]() -> QCoro::Task<std::optional<QString>> {
    if (newName.isEmpty() || newName == entry->name) co_return std::nullopt;
    for (const auto& e : m_directory.entries)
      if (e->name == newName) co_return words("Already exists");
    if (!PathUtil::validName(newName, m_options.isWindows))
      co_return entry->isDirectory() ? words("Invalid folder name") : words("Invalid file name");
    co_await m_ctx.bind().sessionRenameFile(m_getSessionID(), JobID::of(m_ctx).next(), entry->path, newName,
                                            !isLocal);
    co_return std::nullopt;
  });
}

// Yields no value if there is no dialog callback or the session is gone. Callers compare the
// answer with true, so a missing answer deletes nothing.
QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content,
                                                                  bool showCheckbox) {
  if (!m_askRemove || !dialogManager())
    return m_scope.run([]() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; });
  return m_scope.run([=, this] { return m_askRemove(title, content, showCheckbox); });
}

QCoro::Task<void> FileController::sendRemoveFile(QString path, int fileNum, int jobId) {
  return m_scope.run(
      [=, this] { return m_ctx.bind().sessionRemoveFile(m_getSessionID(), jobId, path, fileNum, !isLocal); });
}

QCoro::Task<void> FileController::sendRemoveEmptyDir(QString path, int jobId) {
  const qsizetype before = m_history.size();
  // Takes the folder out of the history when the call is made, before the request runs, so that
  // goBack() does not lead into it.
  m_history.removeIf([&](const QString& p) { return p.contains(path); });
  if (m_history.size() != before) emit historyChanged();
  return m_scope.run(
      [=, this] { return m_ctx.bind().sessionRemoveAllEmptyDirs(m_getSessionID(), jobId, path, !isLocal); });
}

QCoro::Task<void> FileController::removeAction(const SelectedItems& items) {
  // A tick left over from an earlier delete must not answer for this one.
  removeAllChecked = false;
  if (items.isLocal != isLocal) {
    qCDebug(lcFileTransfer) << "Failed to removeFile, wrong files";
    return m_scope.run([]() -> QCoro::Task<void> { co_return; });
  }
  return m_scope.run([this, entries = items.items.value()] { return removeImpl(entries); });
}

// Drives are skipped. The entries are handled one at a time, so their questions do not overlap,
// and the folder is reloaded once at the end.
QCoro::Task<void> FileController::removeImpl(QList<EntryPtr> entries) {
  for (const EntryPtr& entry : entries)
    if (!entry->isDrive()) co_await removeOne(entry);
  co_await openPath(m_directory.path, true);
}

QCoro::Task<void> FileController::removeFile(QString path, int i, int n, int jobId, bool isFolder,
                                             QString folderPath) {
  // The wait is in place before the request goes, so a quick result is not lost.
  auto result = m_jobController.jobResultListener.start();
  std::exception_ptr sendFailure;
  try {
    co_await sendRemoveFile(path, i, jobId);
  } catch (const std::exception&) {
    sendFailure = std::current_exception();
  }
  const QJsonObject evt = co_await std::move(result);
  if (sendFailure) std::rethrow_exception(sendFailure);
  // The file number arrives as text and counts from 0. For a folder with 3 files, the result for
  // "2" triggers the removal of the emptied folder, while "0" and "1" do not.
  if (isFolder && evt.value("file_num").toString() == QString::number(n - 1))
    co_await sendRemoveEmptyDir(folderPath, jobId);
}

// Collects the files to delete, then asks about them one by one. A single file is a list of one; a
// folder is first read recursively behind a loading notice, and if that read fails an error is
// shown and nothing is deleted.
QCoro::Task<void> FileController::removeOne(EntryPtr entry) {
  const bool isRemote = !isLocal;
  const bool isWindows = m_options.isWindows;
  QStringList files;
  QString title;
  int jobId = 0;
  const bool isFolder = entry->isDirectory();
  if (!isFolder) {
    files << entry->path;
    title = words("Are you sure you want to delete this file?");
    jobId = m_jobController.addDeleteFileJob(*entry, isRemote);
  } else {
    SessionUi* ui = dialogManager();
    if (ui) ui->showLoading(words("Waiting"), {});
    FileDirectory listing;
    std::optional<QString> error;
    try {
      listing =
          co_await m_fetcher.fetchDirectoryRecursiveToRemove(JobID::of(m_ctx).next(), entry->path, isLocal);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    // Fetched again because the session may have ended during the wait.
    ui = dialogManager();
    if (error) {
      if (ui) {
        ui->dismissAll();
        MsgBox box;
        box.type = QStringLiteral("custom-error-nook-nocancel-hasclose");
        box.title = words("Error");
        box.text = *error;
        ui->msgBox(box);
      } else {
        qCDebug(lcFileTransfer).noquote() << "removeAction error msgbox failed: " + *error;
      }
      co_return;
    }
    if (listing.path.isEmpty()) listing.path = entry->path;
    listing.format(isWindows);
    if (ui) ui->dismissAll();
    for (const auto& e : listing.entries)
      if (e->isFile()) files << e->path;
    // Only files count here, so a tree made up solely of subfolders is treated as empty and takes
    // a single question.
    if (files.isEmpty()) {
      jobId = m_jobController.addDeleteDirJob(*entry, isRemote, 0);
      const auto answer = co_await showRemoveDialog(
          words("Are you sure you want to delete this empty directory?"), entry->name, false);
      if (answer == true)
        co_await sendRemoveEmptyDir(entry->path, jobId);
      else
        m_jobController.updateJobStatus(jobId, std::nullopt, JobState::done);
      co_return;
    }
    title = words("Not an empty directory");
    jobId = m_jobController.addDeleteDirJob(*entry, isRemote, files.size());
  }
  const int n = files.size();
  for (int i = 0; i < n; ++i) {
    try {
      QString content =
          isFolder ? words("Are you sure you want to delete the file of this directory?") + "\n" : QString();
      content = (content + "\n\n" + files[i]).trimmed();
      // The first of three files gets "(1/3)" after the title; a single file gets no counter.
      const QString shownTitle = n >= 2 ? QStringLiteral("%1 (%2/%3)").arg(title).arg(i + 1).arg(n) : title;
      const auto answer = co_await showRemoveDialog(shownTitle, content, isFolder);
      if (answer == true) {
        co_await removeFile(files[i], i, n, jobId, isFolder, entry->path);
      } else {
        // A declined file only moves the job's position on to this file; nothing is sent.
        m_jobController.updateJobStatus(jobId, i);
      }
      // With the box ticked, this answer stands for all the remaining files: yes deletes them
      // without asking, anything else finishes the job.
      if (removeAllChecked) {
        if (answer == true) {
          for (int j = i + 1; j < n; ++j) {
            // Caught for each file, so one failure is logged and the rest are still deleted.
            try {
              co_await removeFile(files[j], j, n, jobId, isFolder, entry->path);
            } catch (const std::exception& e) {
              qCDebug(lcFileTransfer).noquote() << "remove error: " + QString::fromUtf8(e.what());
            }
          }
        } else {
          m_jobController.updateJobStatus(jobId, n, JobState::done);
        }
        co_return;
      }
    } catch (const std::exception& e) {
      qCDebug(lcFileTransfer).noquote() << "remove error: " + QString::fromUtf8(e.what());
    }
  }
}

}  // namespace app::models
