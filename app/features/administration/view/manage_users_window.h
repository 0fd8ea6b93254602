// The Manage Users sub-window: its entry, and its root page, which waits for
// the main window to accept it (the ready handshake), then shows the page of
// groups and grids, and closes the window once, telling the main window.
#pragma once

#include <QWidget>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "features/administration/model/manage_users_relay.h"

class QLabel;
class QStackedWidget;

namespace runner {
class WindowPort;
}

namespace app {
class WindowContext;
}

namespace app::administration {

class GlimmersteadManageUsers;

class ManageUsersNativePage : public QWidget {
  Q_OBJECT
 public:
  // `sender` reaches the main window; the window's own port when none.
  ManageUsersNativePage(WindowContext& ctx, ManageUsersSender sender = {}, QWidget* parent = nullptr);
  ~ManageUsersNativePage() override;

  bool ready() const { return m_ready; }
  bool failed() const { return m_failed; }
  GlimmersteadManageUsers* page() const { return m_page; }
  GlimmersteadManageUsersWindowApi& api() { return *m_api; }
  // `_close`: only the first call acts.
  void close();
  // The window's close button.
  void closeRequested();

 private:
  QCoro::Task<void> preparing();
  QCoro::Task<void> closing();

  WindowContext& m_ctx;
  ManageUsersSender m_sender;
  std::unique_ptr<GlimmersteadManageUsersWindowApi> m_api;
  QStackedWidget* m_stack = nullptr;
  QLabel* m_error = nullptr;
  GlimmersteadManageUsers* m_page = nullptr;
  bool m_ready = false, m_failed = false, m_closing = false;
  models::CallScope m_scope;
};

// `runGlimmersteadManageUsersWindow`: the sub-window's start-up.
QCoro::Task<void> runGlimmersteadManageUsersWindow(WindowContext& ctx, int windowId, bool dark);

}  // namespace app::administration
