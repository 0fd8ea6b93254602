/*
 * Serves a fleet's computers to a view as a sorted list of entry numbers into a shared FleetIndex,
 * so sorting moves numbers and not records. New data comes in through setRows(), which sorts
 * before the view sees it; a heading press or a presence change can sort again. Online and
 * checking states are not kept here but asked of the presence tests when needed.
 */
#include "features/technician/model/computer_list_model.h"

#include <algorithm>
#include <numeric>

namespace app::technician {

ComputerListModel::ComputerListModel(QObject* parent) : QAbstractListModel(parent) {}

void ComputerListModel::setRows(std::shared_ptr<const FleetIndex> index, std::vector<int> rows,
                                const PresenceTests& presence, int generation) {
  // A new generation drops the chosen sort. Rows set again with generation 3 keep it, while
  // generation 4 goes back to the default order; the first call has nothing to compare with.
  if (m_generation && *m_generation != generation) {
    m_column = SortColumn::none;
    m_descending = false;
  }
  m_generation = generation;
  // The index and the rows change together inside the reset, because a row number means nothing
  // without the index it was made for.
  beginResetModel();
  m_index = std::move(index);
  m_rows = std::move(rows);
  m_presence = presence;
  sortRows();
  endResetModel();
}

void ComputerListModel::setComputers(const QJsonArray& computers, const PresenceTests& presence,
                                     int generation) {
  auto index = std::make_shared<FleetIndex>();
  index->reset(computers);
  std::vector<int> rows(index->entries().size());
  // Lists each entry once: three computers give 0, 1, 2.
  std::iota(rows.begin(), rows.end(), 0);
  setRows(std::move(index), std::move(rows), presence, generation);
}

void ComputerListModel::pressHeading(SortColumn column) {
  // Repeated presses alternate between ascending and descending; another column starts ascending.
  if (column == m_column) {
    m_descending = !m_descending;
  } else {
    m_column = column;
    m_descending = false;
  }
  beginResetModel();
  sortRows();
  endResetModel();
  emit sortChanged();
}

void ComputerListModel::presenceChanged() {
  // Presence affects the order just when sorting by status. Otherwise the rows stay in place and
  // are announced as changed, and the empty list is skipped because it has no first or last index.
  if (m_column == SortColumn::status) {
    beginResetModel();
    sortRows();
    endResetModel();
  } else if (!m_rows.empty()) {
    emit dataChanged(index(0), index(int(m_rows.size()) - 1));
  }
}

void ComputerListModel::sortRows() {
  const std::vector<FleetEntry>& entries = m_index->entries();
  const SortColumn column = m_column;
  const bool descending = m_descending;
  if (column == SortColumn::status) {
    // The status text is worked out once per row before sorting. This saves repeated presence
    // tests and keeps the keys fixed while std::sort compares them.
    std::vector<std::pair<QString, int>> keyed;
    keyed.reserve(m_rows.size());
    for (int r : m_rows) {
      const QJsonObject& c = entries[std::size_t(r)].record;
      keyed.emplace_back(statusTextOf(c, m_presence.online && m_presence.online(c),
                                      m_presence.checking && m_presence.checking(c)),
                         r);
    }
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return compareEntries(entries[std::size_t(a.second)], entries[std::size_t(b.second)], column,
                            descending, a.first, b.first) < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) m_rows[i] = keyed[i].second;
    return;
  }
  if (column == SortColumn::none) {
    // The recency beside each row, so the sort mostly compares numbers in place.
    std::vector<std::pair<double, int>> keyed;
    keyed.reserve(m_rows.size());
    for (int r : m_rows) keyed.emplace_back(entries[std::size_t(r)].recency, r);
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      // The larger recency comes first, so 9.0 stands before 5.0; equal values are left to
      // compareEntries().
      if (a.first != b.first) return a.first > b.first;
      return compareEntries(entries[std::size_t(a.second)], entries[std::size_t(b.second)], column, false) <
             0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) m_rows[i] = keyed[i].second;
    return;
  }
  std::sort(m_rows.begin(), m_rows.end(), [&](int a, int b) {
    return compareEntries(entries[std::size_t(a)], entries[std::size_t(b)], column, descending) < 0;
  });
}

// A presence test that was not supplied counts as false, as in sortRows().
bool ComputerListModel::onlineAt(int row) const {
  return m_presence.online && m_presence.online(at(row).record);
}

bool ComputerListModel::checkingAt(int row) const {
  return m_presence.checking && m_presence.checking(at(row).record);
}

QString ComputerListModel::statusAt(int row) const {
  return statusTextOf(at(row).record, onlineAt(row), checkingAt(row));
}

int ComputerListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ComputerListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
  switch (role) {
    case Qt::DisplayRole:
      return fieldText(at(index.row()).record, "siteName");
    case RecordRole:
      return at(index.row()).record;
    case StatusRole:
      return statusAt(index.row());
    case OnlineRole:
      return onlineAt(index.row());
    case CheckingRole:
      return checkingAt(index.row());
    default:
      return {};
  }
}

}  // namespace app::technician
