// The file-transfer window's tab page: one tab per peer, each a
// FileManagerPage; the calls other windows make to this window
// ("new_file_transfer", "onDestroy", "rebuild"); the window's title for the
// selected tab; and whether the window may close (the note at the end of the
// connection for one tab, the question before several close).
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QWidget>
#include <memory>

#include "core/call_scope.h"
#include "features/file_transfer/view/file_manager_page.h"

namespace app {
class WindowContext;
}
namespace app::desktop {
class DesktopTabController;
}

namespace app::views {

class FileManagerTabPage : public QWidget {
  Q_OBJECT
 public:
  // `params` are the window's start parameters with "windowId".
  FileManagerTabPage(WindowContext& ctx, QJsonObject params, PageDialogsFactory makeDialogs = {},
                     QWidget* parent = nullptr);
  ~FileManagerTabPage() override;

  desktop::DesktopTabController& controller() { return *m_controller; }
  int windowId() const;
  FileManagerPage* page(const QString& key) const;

  // Adds the tab of the parameters, or selects the peer's open tab.
  void addTab(const QJsonObject& args);
  // True when the window may close; its tabs are gone then.
  QCoro::Task<bool> handleWindowCloseButton();
  // The note at the end of the tab's connection: true when the user cancelled the close.
  QCoro::Task<bool> tabCloseCancelled(QString key);

 private:
  void onRemoveId();
  void installMethods();

  WindowContext& m_ctx;
  QJsonObject m_params;
  PageDialogsFactory m_makeDialogs;
  std::shared_ptr<desktop::DesktopTabController> m_controller;
  // Last: the window calls, the close questions and the notes end with the page.
  models::CallScope m_scope;
};

}  // namespace app::views
