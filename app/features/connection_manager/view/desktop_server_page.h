// The connection manager's window: a waiting view while no one connects,
// else one tab per incoming connection. It binds the window's events to the
// model, runs the selection of a tab, and every close of the window: all
// connections are closed, then the process is ended.
#pragma once

#include <QWidget>

#include "core/call_scope.h"

class QStackedWidget;

namespace app {
class WindowContext;
}
namespace app::desktop {
class DesktopTab;
}

namespace app::cm {

// The window body: the waiting view or the tab frame.
class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionManager(WindowContext& ctx, QWidget* parent = nullptr);
  ~ConnectionManager() override;
  bool waiting() const;
  desktop::DesktopTab* tabs() const { return m_tabs; }
  // Back in the foreground, every page asks again whether to block remote input.
  void didChangeAppLifecycleState(Qt::ApplicationState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void onSelected(const QString& key);
  QWidget* buildWaiting();
  QCoro::Task<bool> handleWindowCloseButton();

  WindowContext& m_ctx;
  QStackedWidget* m_stack = nullptr;
  QWidget* m_waiting = nullptr;
  desktop::DesktopTab* m_tabs = nullptr;
  models::CallScope m_scope;
};

class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopServerPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopServerPage() override;
  ConnectionManager* body() const { return m_body; }
  // Closes every connection and the window's container, then ends the
  // process; a close that hangs or fails ends it all the same, shortly after.
  void closeWindow();

 private:
  void requestTerminate();

  WindowContext& m_ctx;
  ConnectionManager* m_body = nullptr;
  bool m_closing = false;
  bool m_terminating = false;
  models::CallScope m_scope;
};

}  // namespace app::cm
