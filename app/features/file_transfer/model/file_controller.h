// One pane of a file-transfer session: its options, listing, history, sort and
// selection; opening folders through the shared fetcher so that the last open
// started wins; where the pane starts when the session is ready; and the
// per-peer settings it keeps when the session ends.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/file_transfer/model/directory_options.h"
#include "features/file_transfer/model/file_directory.h"
#include "features/file_transfer/model/selected_items.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;
class FileFetcher;
class JobController;
class SessionUi;

class FileController : public QObject {
  Q_OBJECT
 public:
  FileController(WindowContext& ctx, bool isLocal, std::function<QUuid()> getSessionID, FileFetcher& fetcher,
                 JobController& jobController, std::weak_ptr<FFI> session,
                 std::function<DirectoryData()> getOtherSideDirectoryData);
  ~FileController() override;

  const bool isLocal;

  const DirectoryOptions& options() const { return m_options; }
  const FileDirectory& directory() const { return m_directory; }
  const QStringList& history() const { return m_history; }
  SortBy sortBy() const { return m_sortBy; }
  bool sortAscending() const { return m_sortAscending; }
  int openGeneration() const { return m_openGeneration; }
  SelectedItems& selectedItems();
  // None once the session container is gone.
  SessionUi* dialogManager() const;
  QString homePath() const { return m_options.home; }
  FileFetcher& fileFetcher() const { return m_fetcher; }
  void setHomePath(const QString& home);
  DirectoryData directoryData() { return {m_options, m_directory}; }
  DirectoryData otherSideDirectoryData() const { return m_getOtherSideDirectoryData(); }

  QCoro::Task<void> onReady();
  QCoro::Task<void> close();
  // "." refreshes, ".." goes to the parent; false only when the open failed and no newer one started.
  QCoro::Task<bool> openDirectory(QString path);
  QCoro::Task<bool> refresh();
  void goToParentDirectory();
  QCoro::Task<bool> goToHomeDirectory();
  void goBack();
  void pushHistory();
  QCoro::Task<bool> toggleShowHidden();
  void changeSortStyle(SortBy sortBy, bool ascending = true);
  // Shows a listing read elsewhere, in the pane's rules and order; opens still pending are dropped.
  void showListing(FileDirectory listing);
  // A remote file_dir event, before the fetcher sees it.
  void initDirAndHome(const QJsonObject& evt);

  // The removal question: true, false, or none without a dialog to ask in. The
  // check box, when shown, is bound to `removeAllChecked`.
  using RemoveQuestion =
      std::function<QCoro::Task<std::optional<bool>>(QString title, QString content, bool showCheckbox)>;
  void setRemoveQuestion(RemoveQuestion ask) { m_askRemove = std::move(ask); }

  // Into the folder of `destData`, the other pane's.
  QCoro::Task<void> sendFiles(const SelectedItems& items, DirectoryData destData);
  QCoro::Task<void> removeAction(const SelectedItems& items);
  // The error to show for `newName`, or none once the dialog may close (renamed or unchanged).
  QCoro::Task<std::optional<QString>> submitRename(EntryPtr entry, QString newName);
  // The error Create Folder shows for `name`, or none when it may be created.
  std::optional<QString> checkNewFolderName(const QString& name) const;
  void createDir(const QString& path);
  void createDirWithRemote(const QString& path, bool isRemote);
  QCoro::Task<void> sendRemoveFile(QString path, int fileNum, int jobId);
  QCoro::Task<void> sendRemoveEmptyDir(QString path, int jobId);
  QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);

 signals:
  void directoryChanged();
  void optionsChanged();
  void historyChanged();

 private:
  QCoro::Task<bool> openPath(QString path, bool isBack);
  QCoro::Task<void> onReadyImpl();
  QCoro::Task<void> closeImpl();
  QCoro::Task<bool> tryOpen(QStringList candidates);
  QCoro::Task<void> openInitialFolder();
  QString parentPath() const;
  void showDirectory(FileDirectory listing);
  QCoro::Task<void> sendFilesImpl(QList<EntryPtr> entries, QString destPath, bool destIsWindows,
                                  bool includeHidden);
  QCoro::Task<void> downloadEmptyDirs(EntryPtr entry, int jobId, QString destPath, bool destIsWindows,
                                      bool includeHidden);
  QCoro::Task<void> removeImpl(QList<EntryPtr> entries);
  QCoro::Task<void> removeOne(EntryPtr entry);
  // Sends the removal of file `i` and waits for its result; the folder's clean-up after the last.
  QCoro::Task<void> removeFile(QString path, int i, int n, int jobId, bool isFolder, QString folderPath);
  QString words(const char* text) const;

  WindowContext& m_ctx;
  std::function<QUuid()> m_getSessionID;
  FileFetcher& m_fetcher;
  JobController& m_jobController;
  std::weak_ptr<FFI> m_session;
  std::function<DirectoryData()> m_getOtherSideDirectoryData;
  DirectoryOptions m_options;
  FileDirectory m_directory;
  QStringList m_history;
  SortBy m_sortBy = SortBy::name;
  bool m_sortAscending = true;
  int m_openGeneration = 0;
  std::unique_ptr<SelectedItems> m_selectedItems;
  RemoveQuestion m_askRemove;

 public:
  bool removeAllChecked = false;

 private:
  // Last: opens, waits and timers end with the pane.
  CallScope m_scope;
};

}  // namespace app::models
