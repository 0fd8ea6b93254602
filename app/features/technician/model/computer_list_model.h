// The rows of the computer list: the filtered computers in the list's order,
// with the sort state the list keeps (column and direction, back to recency
// order when the page's list generation changes). Rows point into the page's
// FleetIndex, whose keys were worked out once, so a keystroke re-sorts
// thousands of computers at once; status texts are read when shown.
#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <memory>
#include <vector>

#include "features/technician/model/fleet.h"

namespace app::technician {

class ComputerListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { RecordRole = Qt::UserRole + 1, StatusRole, OnlineRole, CheckingRole };

  explicit ComputerListModel(QObject* parent = nullptr);

  // The rows of `index` that passed the filters, in the order received; a
  // generation other than the last resets the sort.
  void setRows(std::shared_ptr<const FleetIndex> index, std::vector<int> rows, const PresenceTests& presence,
               int generation);
  // The same for computers of a fleet of their own.
  void setComputers(const QJsonArray& computers, const PresenceTests& presence, int generation);
  // A heading pressed: the same column flips its direction, another becomes
  // the column, ascending.
  void pressHeading(SortColumn column);
  SortColumn sortColumn() const { return m_column; }
  bool descending() const { return m_descending; }
  // Presence moved on: status texts and dots are read again.
  void presenceChanged();

  const FleetEntry& at(int row) const { return m_index->entries()[std::size_t(m_rows[std::size_t(row)])]; }
  QString statusAt(int row) const;
  bool onlineAt(int row) const;
  bool checkingAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 signals:
  // The order changed because of a heading: the list jumps to the top.
  void sortChanged();

 private:
  void sortRows();

  std::shared_ptr<const FleetIndex> m_index = std::make_shared<FleetIndex>();
  std::vector<int> m_rows;
  PresenceTests m_presence;
  SortColumn m_column = SortColumn::none;
  bool m_descending = false;
  std::optional<int> m_generation;
};

}  // namespace app::technician
