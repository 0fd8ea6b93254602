// The peer lists below the connection card: a bar of tab icons (recent,
// favourites, discovered, address book, accessible devices) that the user
// picks, drags into another order and hides or shows, the controls of the
// current tab at its right, and the current tab's cards below. In
// multi-selection mode a bar of actions on the selected peers takes the bar's
// place.
//
// Use: `new PeerTabPage(ctx)` in the connection page's peer area. The tab
// state lives in the window's PeerTabModel (session/peer_tab_model.h).
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class PopupMenu;
}

namespace app::desktop {

namespace widgets {
class HoverAction;
class PeersView;
class PeerSearchBar;
}  // namespace widgets

class PeerTabPage : public QWidget {
  Q_OBJECT

 public:
  explicit PeerTabPage(WindowContext& ctx, QWidget* parent = nullptr);

  widgets::PeersView* view() const { return m_view; }
  QWidget* switchBar() const { return m_switchBar; }
  QWidget* bar() const { return m_bar; }
  // The tab item of the index, in the switch bar; none when not shown.
  QWidget* tabItem(int index) const;
  // The control of the bar by its object name ("search", "select", ...).
  QWidget* barControl(const QString& name) const;
  QPointer<common::PopupMenu> visibilityMenu;

  void selectTab(int index);
  void openVisibilityMenu(QPoint globalPos);

  // The actions on the selection.
  void deleteSelection();
  void addSelectionToFav();
  void addSelectionToAb();
  void editSelectionTags();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void rebuildBar();
  void rebuildView();
  QWidget* buildSwitchBar();
  QWidget* buildActions();
  QWidget* buildMultiSelectionBar();
  void load(int index, bool hint);

  WindowContext& m_ctx;
  bool m_visibilityFixed = false;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_bar = nullptr;
  QWidget* m_switchBar = nullptr;
  QWidget* m_viewArea = nullptr;
  widgets::PeersView* m_view = nullptr;
  int m_viewTab = -1;
  bool m_barMulti = false;
  bool m_barHadPeers = false;
  int m_barTab = -1;
  std::vector<int> m_barTabs;
  size_t m_barSelected = 0;
  // Dragging a tab item.
  int m_dragFrom = -1;
  QPoint m_dragStart;
};

}  // namespace app::desktop
