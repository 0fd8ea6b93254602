// The remote-desktop window's page: the tab frame with one tab per remote
// session. A tab's header shows the connection badge, whose tooltip says how
// the connection runs and gives the peer's fingerprint, and the unread chat
// count; a right click opens the tab's menu. The window's close button asks
// before it ends the window's sessions.
//
// Use: made with the window's start arguments (their "windowId"); tabs whose
// pages implement SessionTabPage join through controller().add, and the page
// keeps the window's remote-tab count and per-peer connection types in step
// with them; a tab without a close action of its own gets one that asks for
// the note at the end of its connection first. closeConnection (msgbox.h)
// closes a tab of this window.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "core/consts.h"

namespace app {
class WindowContext;
}
namespace app::common {
class MenuEntryBase;
class MenuEntryButton;
class PopupMenu;
}  // namespace app::common
namespace app::models {
struct ConnectionType;
}

namespace app::desktop {

class DesktopTabController;
using MenuEntries = std::vector<std::shared_ptr<common::MenuEntryBase>>;

class ConnectionTabPage : public QWidget {
  Q_OBJECT
 public:
  // `type`: the remote-desktop or the camera window.
  ConnectionTabPage(WindowContext& ctx, QJsonObject params, QWidget* parent = nullptr,
                    WindowType type = WindowType::RemoteDesktop);
  ~ConnectionTabPage() override;

  DesktopTabController& controller() { return *m_controller; }
  // The "windowId" start argument; -1 without one.
  int windowId() const;
  // True when the window may close; its tabs are gone then.
  QCoro::Task<bool> handleWindowCloseButton();
  // The menu of the tab `key`; `cancel` closes it.
  MenuEntries tabMenuEntries(const QString& key, std::function<void()> cancel);
  // Opens the tab's menu at `globalPos`; nothing before the tab's session has
  // its peer's info.
  common::PopupMenu* showTabMenu(const QString& key, QPoint globalPos);
  common::PopupMenu* openedMenu() const { return m_menu; }
  // Menus drawn inside the window instead of in popups (for screenshots of the window).
  bool inlineMenus = false;

 private:
  QSet<QString> tabKeys() const;
  void registerNewTabs();
  void forgetGoneTabs();

  WindowContext& m_ctx;
  QJsonObject m_params;
  WindowType m_type;
  std::shared_ptr<DesktopTabController> m_controller;
  QSet<QString> m_keys;
  QPointer<common::PopupMenu> m_menu;
};

// Ready-made entries of a session tab's menu; each runs `cancel` after its call.
struct RemoteMenuEntry {
  static std::shared_ptr<common::MenuEntryButton> insertLock(WindowContext& ctx, QUuid sessionId,
                                                             std::function<void()> cancel);
  static std::shared_ptr<common::MenuEntryButton> insertCtrlAltDel(WindowContext& ctx, QUuid sessionId,
                                                                   std::function<void()> cancel);
};

// A fingerprint as the badge shows it: "N/A" when empty; past 40 characters on
// two lines, the first 39 characters on the first, no character lost.
QString fingerprintText(const QString& fingerprint);
// The badge's tooltip: how the connection runs, then the peer's fingerprint.
QString connectionBadgeTooltip(WindowContext& ctx, const models::ConnectionType& type,
                               const QString& fingerprint);

}  // namespace app::desktop
