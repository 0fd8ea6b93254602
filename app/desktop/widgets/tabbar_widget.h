// The frame of every window: a 28-pixel bar that is title bar and tab strip at
// once, and below it the page of the selected tab. It follows the window's
// moves, resizes and maximising (saving the frame) and runs the window's close:
// the main window hides, a sub-window asks its page, clears its tabs, hides and
// tells the main window.
#pragma once

#include <QColor>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "desktop/widgets/tab_controller.h"

class QHBoxLayout;
class QStackedWidget;

namespace app {
class WindowContext;
}

namespace app::desktop {

struct DesktopTabOptions {
  bool showMaximize = true;
  // Asked before a sub-window closes; false keeps it open.
  std::function<QCoro::Task<bool>()> onWindowCloseButton;
  QWidget* tail = nullptr;
  // Placed right after the last tab.
  QWidget* tabAction = nullptr;
  // The shown label of a tab's label.
  std::function<QString(QString)> labelGetter;
  int maxLabelWidth = 200;
  std::optional<QColor> selectedBorderColor;
};

class DesktopTab : public QWidget {
  Q_OBJECT

 public:
  DesktopTab(WindowContext& ctx, DesktopTabController& controller, DesktopTabOptions options = {},
             QWidget* parent = nullptr);
  ~DesktopTab() override;

  // The main window, the connection manager and the install page use the
  // runner's window 0 and hide on close; the others are sub-windows.
  bool isMainWindow() const;
  // What the window's close button starts.
  QCoro::Task<> onWindowClose();
  // The bar's double click.
  void toggleMaximize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildStrip();
  void syncPages();
  void saveFrame(bool flush = false);
  int windowId() const;

  WindowContext& m_ctx;
  DesktopTabController& m_controller;
  DesktopTabOptions m_options;
  QWidget* m_bar = nullptr;
  QHBoxLayout* m_strip = nullptr;
  QStackedWidget* m_pages = nullptr;
  QPointer<QWidget> m_window;
  QPropertyNotifier m_showTabBar;
  qint64 m_lastClick = 0;
  bool m_closing = false;
};

// "New Connection": brings the main window to the front.
QWidget* addButton(WindowContext& ctx);

}  // namespace app::desktop
