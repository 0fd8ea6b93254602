// The rules of a file pane that need no widget: column widths that follow the
// window, double clicks, selection by click, type-to-select, the rows a filter
// leaves, breadcrumbs and when Rename is offered.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "features/file_transfer/model/entry.h"

namespace app::models {
class SelectedItems;
}

namespace app::views {

using models::EntryPtr;

// Three columns at 11.5 % of the window each, scaled with the window.
class ColumnWidths {
 public:
  void layout(double windowWidth);
  // A divider between `left` and `right` moved by dx; refused when either would reach the minimum.
  void drag(double& left, double& right, double dx) const;

  double name = 0;
  double modified = 0;
  double size = 0;
  double minimum = 0;

 private:
  std::optional<double> m_lastWindowWidth;
};

// A second primary click on the same entry within the system's interval.
class DoubleClickChecker {
 public:
  DoubleClickChecker(int64_t now, int64_t interval)
      : m_lastClickTime(now - interval - 1000), m_interval(interval) {}
  bool isDoubleClick(const EntryPtr& entry, int64_t now);

 private:
  int64_t m_lastClickTime;
  int64_t m_interval;
  EntryPtr m_lastClickEntry;
};

enum class ClickModifier { none, control, shift };
// A single primary click on `clicked` among the shown rows.
void onSelectedChanged(models::SelectedItems& selection, const QList<EntryPtr>& shown,
                       const EntryPtr& clicked, ClickModifier modifier);

// The rows shown for a name filter (case-sensitive substring).
QList<EntryPtr> filteredRows(const QList<EntryPtr>& entries, const QString& searchText);

// Characters typed to find an entry by its name's start.
class TypeToSelect {
 public:
  // The entry to jump to, or none (the selection is then cleared).
  std::optional<EntryPtr> type(QChar character, int64_t now, const QList<EntryPtr>& listing,
                               const QList<EntryPtr>& selected);
  QString buffer() const { return m_buffer; }

 private:
  QString m_buffer;
  std::optional<int64_t> m_lastTime;
};

// The list's scroll offset that shows `row`, clamped to the list's range.
double jumpOffset(int row, double minOffset, double maxOffset);

struct Crumb {
  QString text;
  QString path;
};
// "This PC" alone for the drive list of a Windows side; else one crumb per component.
QList<Crumb> breadCrumbs(const QString& path, bool isWindows);

// Rename is offered for an entry that is no drive, by a peer of 1.3.0 or newer.
bool offersRename(const models::Entry& entry, int64_t versionCompare);

// "yyyy-MM-dd HH:mm:ss" and three blanks, local time; a single blank for a drive.
QString modifiedText(const models::Entry& entry);

}  // namespace app::views
