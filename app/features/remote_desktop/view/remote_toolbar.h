// The floating session toolbar over a remote page: the session's menus in a
// bar docked at a window edge, the handle that collapses it and drags it to
// another place, and the drop preview. It places itself inside its page (its
// parent) from the toolbar model and follows the page's size.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QPropertyNotifier>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "core/call_scope.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/toolbar_controls.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"

class QBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class MenuEntryBase;
class PopupMenu;
}  // namespace app::common
namespace app::models {
class CustomScaleControls;
class FFI;
}  // namespace app::models

namespace app::desktop::widgets {

class ToolbarHandle;
class ToolbarDragGrip;
class ScreenAdjustor;
struct ResolutionsState;

class RemoteToolbar : public QWidget {
  Q_OBJECT
 public:
  // `dialogs` shows the session's dialogs; `page` is where the toolbar floats.
  RemoteToolbar(models::FFI& ffi, models::ToolbarState& state, QString peerId,
                common::OverlayDialogManager& dialogs, QWidget* page);
  ~RemoteToolbar() override;

  models::RemoteToolbarModel& model() { return *m_model; }
  QWidget* bar() const { return m_bar; }
  QWidget* handle() const;
  // The menu of the named button ("display", "control", "monitor",
  // "keyboard", "chat", "voiceCall"), opened under it.
  void openMenu(const QString& name);
  // The page calls this on the first image after each connect: the menus'
  // shortcuts bound to the session.
  void registerShortcuts();
  // What the control entries reach outside the session.
  ToolbarHost host() const;
  common::PopupMenu* openedMenu() const { return m_menu; }
  // What the close button does; by default it closes the session's tab once
  // the note at the end of the connection (when one is asked) did not cancel it.
  std::function<void()> onClose;
  // Shows or hides the peer's chat; none: the chat entry is disabled.
  std::function<void()> toggleChat;
  // Passed on to the control entries (see ToolbarHost).
  std::function<void(common::ConnectRequest)> connectOther;
  std::function<QCoro::Task<bool>()> loginDialog;
  std::function<void(QString)> requestFileTransfer;
  // Takes the window in or out of full screen; by default the window's state does.
  std::function<void(bool)> setFullscreen;
  // Menus drawn inside the page instead of in popups (for screenshots of the page).
  bool inlineMenus = false;
  // Makes the bar again from the stored options (a changed setting).
  void refresh() { rebuild(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  friend class ToolbarHandle;
  friend class ToolbarDragGrip;
  void rebuild();
  // The handle bar's display switcher, while collapsed; none when it may not show.
  QWidget* minimizedMonitorSwitchButton();
  void relayout();
  void fillBar(QBoxLayout* line);
  QWidget* menuButton(const QString& name, const QString& icon, const QString& tip,
                      std::function<void()> press, QColor color, QColor hover);
  QWidget* menuButton(const QString& name, const QIcon& icon, int width, const QString& tip,
                      std::function<void()> press, QColor color, QColor hover);
  std::vector<std::shared_ptr<common::MenuEntryBase>> controlEntries();
  std::vector<std::shared_ptr<common::MenuEntryBase>> monitorEntries();
  QWidget* monitorButton(int index, bool submenu);
  void choseMonitor(int index, bool submenu);
  void cycleMonitor();
  void openMenu(const QString& name, bool again);
  void showEntries(const QString& name, std::vector<std::shared_ptr<common::MenuEntryBase>> entries);
  QRect placeFor(models::ToolbarEdge edge, double fraction, QSize size) const;

  WindowContext& m_ctx;
  QPointer<models::FFI> m_ffi;
  models::ToolbarState& m_state;
  QString m_peerId;
  QPointer<common::OverlayDialogManager> m_dialogs;
  QPointer<QWidget> m_page;
  std::unique_ptr<models::RemoteToolbarModel> m_model;
  std::unique_ptr<models::CustomScaleControls> m_scale;
  std::shared_ptr<ScreenAdjustor> m_adjustor;
  std::shared_ptr<ResolutionsState> m_resolutions;
  QBoxLayout* m_outer = nullptr;
  QFrame* m_bar = nullptr;
  ToolbarHandle* m_handle = nullptr;
  QPointer<QWidget> m_preview;
  QPointer<common::PopupMenu> m_menu;
  std::vector<QPropertyNotifier> m_notifiers;
  bool m_built = false;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop::widgets
