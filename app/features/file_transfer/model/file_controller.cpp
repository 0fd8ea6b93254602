#include "features/file_transfer/model/file_controller.h"

#include <QDebug>
#include <chrono>

#include "core/bridge/velmoran_impl.h"
#include "core/path_util.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/model/job_controller.h"
#include "session/ffi_model.h"
#include "session/glimmerstead_folders.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::models {

namespace {

using namespace std::chrono_literals;

const QString kTechnicianApp = QStringLiteral("GlimmersteadTechnician");

void appendUnique(QStringList& list, const QString& path) {
  if (!path.isEmpty() && !list.contains(path)) list.push_back(path);
}

}  // namespace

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

QCoro::Task<bool> FileController::openDirectory(QString path) {
  if (path == QLatin1String(".")) return refresh();
  if (path == QLatin1String("..")) {
    goToParentDirectory();
    return m_scope.run([]() -> QCoro::Task<bool> { co_return true; });
  }
  return m_scope.run([=, this] { return openPath(path, false); });
}

QCoro::Task<bool> FileController::refresh() {
  return m_scope.run([this, path = m_directory.path] { return openPath(path, true); });
}

QCoro::Task<bool> FileController::openPath(QString path, bool isBack) {
  if (!isBack) pushHistory();
  const bool showHidden = m_options.showHidden;
  const bool isWindows = m_options.isWindows;
  if (isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
    path = path.mid(1);
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  }
  const int generation = ++m_openGeneration;
  try {
    FileDirectory listing = co_await m_fetcher.fetchDirectory(path, isLocal, showHidden);
    if (m_openGeneration != generation) co_return true;
    listing.format(isWindows, m_sortBy, m_sortAscending);
    selectedItems().reconcile(listing.entries);
    showDirectory(std::move(listing));
    co_return true;
  } catch (const std::exception& e) {
    if (m_openGeneration != generation) co_return true;
    qCDebug(lcFileTransfer).noquote() << "Failed to openDirectory " + path + ": " + QString::fromUtf8(e.what());
    co_return false;
  }
}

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
  const QString target = parent == current && m_options.isWindows ? QStringLiteral("/") : parent;
  m_scope.start([=, this] { return openPath(target, false); }, "FileController", "parent");
}

QCoro::Task<bool> FileController::goToHomeDirectory() {
  if (isLocal) return m_scope.run([this, home = m_options.home] { return openPath(home, false); });
  setHomePath(QString());
  return m_scope.run([this] { return openPath(QString(), false); });
}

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

QCoro::Task<bool> FileController::toggleShowHidden() {
  m_options.showHidden = !m_options.showHidden;
  emit optionsChanged();
  return refresh();
}

void FileController::changeSortStyle(SortBy sortBy, bool ascending) {
  m_sortBy = sortBy;
  m_sortAscending = ascending;
  m_directory.changeSortStyle(sortBy, ascending);
  emit directoryChanged();
}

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
      if (m_openGeneration == 0) showDirectory(std::move(listing));
    }
  } catch (const std::exception& e) {
    qCDebug(lcFileTransfer).noquote() << "initDirAndHome err=" + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> FileController::onReady() {
  return m_scope.run([this] { return onReadyImpl(); });
}

QCoro::Task<void> FileController::onReadyImpl() {
  auto& bind = m_ctx.bind();
  if (isLocal) m_options.home = co_await bind.mainGetHomeDir();
  const QString hidden = co_await bind.sessionGetPeerOption(
      m_getSessionID(), isLocal ? QStringLiteral("local_show_hidden") : QStringLiteral("remote_show_hidden"));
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
  appendUnique(candidates, m_directory.path);
  appendUnique(candidates, saved);
  appendUnique(candidates, m_options.home);
  const bool opened = co_await tryOpen(candidates);
  co_await m_scope.sleep(1s);
  if (!opened) co_await tryOpen(candidates);
}

QCoro::Task<bool> FileController::tryOpen(QStringList candidates) {
  for (const QString& path : candidates)
    if (co_await openPath(path, true)) co_return true;
  co_return false;
}

QCoro::Task<void> FileController::openInitialFolder() {
  const int kept = m_openGeneration;
  if (!isLocal) {
    try {
      const FileDirectory home = co_await m_fetcher.fetchDirectory(QString(), false, m_options.showHidden);
      if (m_openGeneration != kept) co_return;
      setHomePath(home.path);
    } catch (const std::exception& e) {
      qCDebug(lcFileTransfer).noquote() << "Could not read the remote home folder: " + QString::fromUtf8(e.what());
    }
  }
  if (m_openGeneration != kept) co_return;
  const QString option = m_ctx.bind().mainGetLocalOption(isLocal ? QStringLiteral("glimmerstead-file-local-folder")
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
  co_await bind.sessionPeerOption(sessionId, isLocal ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"),
                                  m_directory.path);
  co_await bind.sessionPeerOption(
      sessionId, isLocal ? QStringLiteral("local_show_hidden") : QStringLiteral("remote_show_hidden"),
      m_options.showHidden ? QStringLiteral("Y") : QString());
  m_directory.clear();
  m_options.clear();
  emit directoryChanged();
  emit optionsChanged();
}

}  // namespace app::models

