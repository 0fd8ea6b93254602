// The computer list: sort headings, then one row per computer (platform icon,
// names, group, status, cloud-backup badge, actions cell) in a virtualised
// view, so ten thousand computers cost only the rows on screen. Rows are
// painted by a delegate; the cells' geometry is shared by painting, pointer
// handling and tooltips. Wide rows (620 px and more) take one line, narrow
// rows two.
#pragma once

#include <QFrame>
#include <QJsonObject>
#include <QRect>
#include <functional>
#include <memory>
#include <vector>

#include "features/technician/model/computer_list_model.h"

class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

namespace app {
class WindowContext;
}

namespace app::technician {

// What a row offers, asked of the page for each computer.
struct ComputerListHooks {
  std::function<bool(const QJsonObject&)> isThisComputer;
  // Each action: none when not available for the computer.
  std::function<std::function<void()>(const QJsonObject&)> connectionAction;
  std::function<std::function<void()>(const QJsonObject&)> groupsAction;
  std::function<std::function<void()>(const QJsonObject&)> modulesAction;
  // "More options": opens the menu for the computer at the global point.
  std::function<void(const QJsonObject&, QPoint)> openMenu;
  std::function<bool()> busy;
};

enum class ComputerCell { icon, name, group, pcName, status, badge, connect, more };

struct RowGeometry {
  QRect icon, name, group, pcName, status, badge, connect, more;
};
// The cells of a row in `row`.
RowGeometry rowGeometry(const QRect& row, bool wide, bool groupColumn);
inline constexpr int kWideFrom = 620;

class ComputerList : public QFrame {
  Q_OBJECT
 public:
  ComputerList(WindowContext& ctx, ComputerListHooks hooks, QWidget* parent = nullptr);
  ~ComputerList() override;

  void setRows(std::shared_ptr<const FleetIndex> index, std::vector<int> rows, const PresenceTests& presence,
               bool groupColumn, int generation, const QString& emptyText);
  // Presence or the page's state moved on: rows are painted again.
  void refreshRows();

  ComputerListModel& model() { return *m_model; }
  QListView* view() const { return m_view; }
  bool wide() const;
  bool groupColumn() const { return m_groupColumn; }
  // The cell of the computer's row in the view's viewport; empty when not shown.
  QRect cellRect(const QString& id, ComputerCell cell) const;
  // What a tooltip over the cell says.
  QString tooltipAt(const QPoint& viewportPoint) const;
  const ComputerListHooks& hooks() const { return m_hooks; }
  WindowContext& context() const { return m_ctx; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<std::pair<int, ComputerCell>> hit(const QPoint& viewportPoint) const;
  void syncHeadings();
  void layoutHeadings();
  void applyTheme();

  WindowContext& m_ctx;
  ComputerListHooks m_hooks;
  ComputerListModel* m_model;
  QWidget* m_headings = nullptr;
  std::vector<std::pair<SortColumn, QToolButton*>> m_headingButtons;
  QStackedWidget* m_body = nullptr;
  QListView* m_view = nullptr;
  QLabel* m_empty = nullptr;
  bool m_groupColumn = false;
};

}  // namespace app::technician
