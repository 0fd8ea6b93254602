// One group's users-by-computers grid in the Manage Users page: a virtualised
// table whose check cells are painted (only the cells in view cost anything),
// with the computer names as a first column that stays in view while the
// users scroll sideways, the user names as a header that stays on top while
// the computers scroll, and a scroll bar of its own each way. A painted cell's
// element key is its `kElementKeyRole` value.
#pragma once

#include <QAbstractTableModel>
#include <QFrame>
#include <QTableView>
#include <cstddef>

class QLabel;

namespace app {
class WindowContext;
}

namespace app::administration {

class GlimmersteadManageUsersState;
struct AccessGroup;

inline constexpr int kElementKeyRole = Qt::UserRole + 1;

// The theme's on-surface colour at `opacity` over its surface colour.
QColor accessShade(WindowContext& ctx, double opacity);

class AccessTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  AccessTableModel(GlimmersteadManageUsersState& state, std::size_t group, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  // The boxes' values or their enabled state changed.
  void refresh();

 private:
  const AccessGroup& group() const;

  GlimmersteadManageUsersState& m_state;
  std::size_t m_group;
};

class AccessTableView : public QTableView {
  Q_OBJECT
 public:
  AccessTableView(WindowContext& ctx, QWidget* parent = nullptr);
  // The model index under an element key, invalid when none.
  QModelIndex indexOfKey(const QString& key) const;

 protected:
  void updateGeometries() override;

 private:
  QLabel* m_corner = nullptr;
};

class AccessGrid : public QFrame {
  Q_OBJECT
 public:
  AccessGrid(WindowContext& ctx, GlimmersteadManageUsersState& state, std::size_t group,
             QWidget* parent = nullptr);
  AccessTableView* table() const { return m_table; }
  AccessTableModel* model() const { return m_model; }
  // The height the groups area leaves each grid.
  void setAvailableHeight(int available);
  void applyTheme();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  WindowContext& m_ctx;
  AccessTableModel* m_model;
  AccessTableView* m_table;
  QLabel* m_footer;
  int m_computers;
  bool m_hovered = false;
};

}  // namespace app::administration
