// The frame of every window: a 28-pixel bar that is title bar and tab strip at
// once, and below it the page of the selected tab. It follows the window's
// moves, resizes and maximising (saving the frame) and runs the window's close:
// the main window hides, a sub-window asks its page, clears its tabs, hides and
// tells the main window. Also the closing confirmation of a window's tabs and
// the right-click menu of a tab.
#pragma once

#include <QColor>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "core/clock.h"
#include "kit/tab_controller.h"

namespace runner {
enum class WindowEvent;
}

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace app {
class WindowContext;
}

namespace app::common {
class MenuEntryBase;
class PopupMenu;
struct MenuConfig;
}  // namespace app::common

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
  // Builds a tab's content from its key, its icon (none without icons) and its
  // label, in place of the plain row of the two.
  std::function<QWidget*(const QString& key, QWidget* icon, QWidget* label)> tabBuilder;
  // The entries of a tab's right-click menu, by the tab's key; the menu's
  // close is handed in. No menu without it.
  std::function<std::vector<std::shared_ptr<common::MenuEntryBase>>(const QString& key,
                                                                    std::function<void()> cancel)>
      tabMenuBuilder;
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

  // Keys of the tabs less than three quarters visible in the strip.
  const QStringList& hiddenTabKeys() const { return m_hiddenKeys; }
  // The menu of hidden tabs, open at `globalPos`: "N. label" per hidden tab.
  QMenu* showHiddenTabsMenu(const QPoint& globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onWindowEvent(runner::WindowEvent event);
  void rebuildStrip();
  void syncPages();
  void saveFrame(bool flush = false);
  int windowId() const;
  void updateHiddenTabs();
  void scrollStripBy(double pixels);
  void scrollToSelected();
  void animateStripTo(int offset, int milliseconds);
  bool stillFullscreen() const;
  // Polls every 30 ms until the window has left full screen (or 30 polls
  // went by), then runs `then` 700 ms later.
  void waitForFullscreenExit(std::function<void()> then);
  void pollFullscreen(std::function<void()> then);
  void closeSubWindow();

  WindowContext& m_ctx;
  DesktopTabController& m_controller;
  DesktopTabOptions m_options;
  QWidget* m_bar = nullptr;
  QHBoxLayout* m_strip = nullptr;
  QWidget* m_stripContent = nullptr;
  QScrollArea* m_stripArea = nullptr;
  QStackedWidget* m_pages = nullptr;
  QStringList m_hiddenKeys;
  QToolButton* m_hiddenDropDown = nullptr;
  QPoint m_dropDownPress;
  int m_stripSelected = -1;
  QTimer* m_wheelDebounce = nullptr;
  double m_wheelPixels = 0;
  QVariantAnimation* m_stripScroll = nullptr;
  QTimer* m_selectionScroll = nullptr;
  models::Timer m_fullscreenWait;
  int m_fullscreenPolls = 0;
  QPropertyNotifier m_showTabBar;
  qint64 m_lastClick = 0;
  bool m_closing = false;
  models::CallScope m_scope{m_ctx};
};

// "New Connection": brings the main window to the front.
QWidget* addButton(WindowContext& ctx);

// Asks over the window whether to disconnect all its sessions; true only for
// "OK", which also stores whether to ask again ("enable-confirm-closing-tabs").
QCoro::Task<bool> closeConfirmDialog(WindowContext& ctx);

// A right-click menu of `window` at `globalPos`, opening to the right and
// below. `entries` receives the function that closes the menu. It closes by
// itself after 300 seconds.
using MenuEntries = std::vector<std::shared_ptr<common::MenuEntryBase>>;
common::PopupMenu* showRightMenu(WindowContext& ctx, QWidget* window,
                                 const std::function<MenuEntries(std::function<void()> cancel)>& entries,
                                 QPoint globalPos, const common::MenuConfig& config);

}  // namespace app::desktop
