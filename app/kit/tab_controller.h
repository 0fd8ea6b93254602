// The tabs of one window: their order, which one is shown, and what happens to
// the selection when tabs go. The tab frame draws it; pages add and remove tabs.
//
// Use: one controller per window, registered in the window's container under
// its type (the connection manager keeps its own). Observers connect to
// `changed`; the pages of removed tabs are deleted with them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/state_model.h"

class QWidget;

namespace app::desktop {

using models::DesktopTabType;

// The displays a session page knows of: the one its session shows now (none
// until the page's session state exists) and the one it was made for.
struct ShownDisplay {
  std::optional<int> current;
  int created = 0;
};

struct TabInfo {
  // Unique in its window: the peer id of a session tab, "Home", "Settings".
  QString key;
  QString label;
  // Icon names; none is drawn unless both are given.
  QString selectedIcon;
  QString unselectedIcon;
  bool closable = true;
  // The close button runs this; without it the button removes the tab.
  std::function<void()> onTabCloseButton;
  // Run once when the tab leaves the controller.
  std::function<void()> onRelease;
  // Run after a click has selected the tab.
  std::function<void()> onTap;
  // Owned by the tab: deleted when the tab goes.
  QPointer<QWidget> page;
  // Session pages only: what the page shows, for jumpToByKeyAndDisplay.
  std::function<ShownDisplay()> shownDisplay;
};

class DesktopTabController : public QObject {
  Q_OBJECT

 public:
  // `inOrOutgoingOnly`: in such installations every selection reaches onSelected.
  explicit DesktopTabController(DesktopTabType type, bool inOrOutgoingOnly = false,
                                QObject* parent = nullptr);
  ~DesktopTabController() override;

  DesktopTabType tabType() const { return m_type; }
  const std::vector<std::shared_ptr<TabInfo>>& tabs() const { return m_tabs; }
  // May point past the end after removals.
  int selected() const { return m_selected; }
  int length() const { return int(m_tabs.size()); }
  QStringList keys() const;
  int indexOf(const QString& key) const;

  // Keeps an existing tab of the same key (the new one is dropped).
  void add(std::shared_ptr<TabInfo> tab, bool select = true);
  void remove(int index);
  // The selected tab without a key.
  void closeBy(const std::optional<QString>& key = std::nullopt);
  void closeKeys(const QStringList& keys);
  // Runs every onRelease; leaves `selected` as it is.
  void clear();
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);
  // The first tab of `key` that shows `display`: a camera tab by its session's
  // display alone (it matches nothing before its session exists), a remote tab
  // by the display it was made for until then.
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
  QWidget* widget(const QString& key) const;

  std::function<void(int index, QString key)> onRemoved;
  std::function<void(QString key)> onSelected;
  // The terminal window closes all its tabs and itself through this.
  std::function<void()> onCloseWindow;

 signals:
  void changed();

 private:
  static void release(const std::shared_ptr<TabInfo>& tab);

  DesktopTabType m_type;
  bool m_inOrOutgoingOnly;
  std::vector<std::shared_ptr<TabInfo>> m_tabs;
  int m_selected = 0;
};

}  // namespace app::desktop
