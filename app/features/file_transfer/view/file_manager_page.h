// The page of one file-transfer session: the local and the remote pane side
// by side, the job list beside them, files dropped from the desktop onto the
// remote pane, the session's dialogs over the page, and the computer kept
// awake while the page lives. The page owns the session; when it goes, the
// file model closes first, then the session in the core.
//
// Use: the tab window makes one per peer with the tab's parameters; the
// window's shell hands in how the session's dialogs are made (they come from
// another part of the program), else plain ones over the page are used.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QPropertyNotifier>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"

class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
class FileModel;
class JobController;
class SessionUi;
}  // namespace app::models
namespace app::desktop {
class DesktopTabController;
}

namespace app::views {

class FileManagerView;

// The session's dialogs and the manager they show in.
struct PageDialogs {
  std::unique_ptr<models::SessionUi> ui;
  common::OverlayDialogManager* manager = nullptr;
};
using PageDialogsFactory = std::function<PageDialogs(models::FFI& session, QWidget* host)>;

struct FileManagerPageOptions {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  std::optional<QStringList> initialDroppedFiles;
  desktop::DesktopTabController* tabController = nullptr;
  PageDialogsFactory makeDialogs;

  // From a tab's JSON parameters; members of the wrong kind count as absent.
  static FileManagerPageOptions fromJson(const QJsonObject& args);
};

// The job list: a card per job of the session, or the note that there is none.
class JobList : public QWidget {
  Q_OBJECT
 public:
  JobList(WindowContext& ctx, models::JobController& jobs, QWidget* parent = nullptr);
  // Rebuilt from the job table.
  void rebuild();
  int cardCount() const;

 private:
  QWidget* card(int index);
  void scheduleRebuild();
  WindowContext& m_ctx;
  models::JobController& m_jobs;
  QVBoxLayout* m_column;
  bool m_rebuildPending = false;
  // Last: the cancels its buttons start end with the list.
  models::CallScope m_scope;
};

class FileManagerPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerPage(WindowContext& ctx, FileManagerPageOptions options, QWidget* parent = nullptr);
  ~FileManagerPage() override;

  const QString& id() const { return m_options.id; }
  models::FFI* ffi() const { return m_ffi.get(); }
  models::FileModel& model() const { return *m_model; }
  models::JobController& jobController() const;
  common::OverlayDialogManager& dialogs() const { return *m_dialogs; }
  FileManagerView& localPane() const { return *m_local; }
  FileManagerView& remotePane() const { return *m_remote; }
  JobList& jobList() const { return *m_jobList; }

  // A drop of desktop files on a pane; the local pane ignores them.
  void handleDragDone(const QStringList& paths, bool onLocalPane);

 private:
  void start();
  void dispose();
  QWidget* dropArea(FileManagerView* pane);

  WindowContext& m_ctx;
  FileManagerPageOptions m_options;
  QString m_wakelockKey;
  std::shared_ptr<models::FFI> m_ffi;
  std::unique_ptr<models::FileModel> m_model;
  std::unique_ptr<common::OverlayDialogManager> m_ownDialogs;
  common::OverlayDialogManager* m_dialogs = nullptr;
  FileManagerView* m_local = nullptr;
  FileManagerView* m_remote = nullptr;
  JobList* m_jobList = nullptr;
  QString m_connectingTag;
  QPropertyNotifier m_peerInfoSet;
  // Last: the drops and the first-frame work end with the page.
  models::CallScope m_scope;
};

FileManagerPage* fileManagerPageOf(QWidget* page);

}  // namespace app::views
