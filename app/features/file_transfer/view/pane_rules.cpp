/*
 * Decides how a file pane reacts to clicks, typed characters, divider moves and window widths, and
 * how it words paths and dates. Time and listings come in as arguments, so the only state kept
 * between calls is the column widths, the last click and the typed buffer. Selection changes are
 * written straight into the SelectedItems passed in, and row positions count within the list the
 * caller hands over.
 */
#include "features/file_transfer/view/pane_rules.h"

#include <QDateTime>
#include <QDebug>

#include "core/path_util.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/model/selected_items.h"

namespace app::views {

using models::PathUtil;

namespace {

constexpr int64_t kTypeBufferMs = 1500;
constexpr double kRowHeight = 30;

}  // namespace

// The first call sets the widths and later ones only scale them, so proportions made by dragging
// survive a resize. A first width of 1200 gives columns of 138 and a minimum of 46; going to 600
// halves them all.
void ColumnWidths::layout(double windowWidth) {
  if (!m_lastWindowWidth) {
    m_lastWindowWidth = windowWidth;
    const double c = windowWidth * 0.115;
    minimum = c / 3;
    name = modified = size = c;
    return;
  }
  if (windowWidth == *m_lastWindowWidth || *m_lastWindowWidth == 0) return;
  const double r = windowWidth / *m_lastWindowWidth;
  m_lastWindowWidth = windowWidth;
  minimum *= r;
  name *= r;
  modified *= r;
  size *= r;
}

void ColumnWidths::drag(double& left, double& right, double dx) const {
  // A move that would bring either side to the minimum is dropped whole, not cut short. With 138,
  // 138 and a minimum of 46, dx 20 gives 158 and 118, while dx 92 changes nothing.
  if (minimum >= left + dx || minimum >= right - dx) return;
  left = std::max(left + dx, minimum);
  right = std::max(right - dx, minimum);
}

bool DoubleClickChecker::isDoubleClick(const EntryPtr& entry, int64_t now) {
  // The time is stored on every click, also on another entry. At an interval of 500, clicks on one
  // new entry at 0, 400 and 800 give false, true, true.
  const int64_t previous = std::exchange(m_lastClickTime, now);
  if (entry == m_lastClickEntry) return now - previous < m_interval;
  m_lastClickEntry = entry;
  return false;
}

void onSelectedChanged(models::SelectedItems& selection, const QList<EntryPtr>& shown,
                       const EntryPtr& clicked, ClickModifier modifier) {
  const QList<EntryPtr> current = selection.items.value();
  if (modifier == ClickModifier::control) {
    if (current.contains(clicked))
      selection.remove(clicked);
    else
      selection.add(clicked);
    return;
  }
  // The range spans the lowest to the highest position among the selected rows and the clicked
  // one: with 2 and 5 selected, a click on 8 selects 2 to 8. Selected entries that are not shown
  // have no position and drop out.
  if (modifier == ClickModifier::shift) {
    QList<qsizetype> positions;
    for (const EntryPtr& e : current)
      if (const qsizetype i = shown.indexOf(e); i >= 0) positions << i;
    if (const qsizetype i = shown.indexOf(clicked); i >= 0) positions << i;
    selection.clear();
    if (positions.isEmpty()) return;
    const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
    for (qsizetype i = *lo; i <= *hi; ++i) selection.add(shown[i]);
    return;
  }
  selection.clear();
  selection.add(clicked);
}

QList<EntryPtr> filteredRows(const QList<EntryPtr>& entries, const QString& searchText) {
  if (searchText.isEmpty()) return entries;
  QList<EntryPtr> out;
  for (const EntryPtr& e : entries)
    if (e->name.contains(searchText, Qt::CaseSensitive)) out << e;
  return out;
}

std::optional<EntryPtr> TypeToSelect::type(QChar character, int64_t now, const QList<EntryPtr>& listing,
                                           const QList<EntryPtr>& selected) {
  const QString c = QString(character).toLower();
  bool next = false;
  // Repeating a lone buffered character within 1500 ms asks for the next match and leaves the
  // buffer alone; another character extends it. So "a", "a" steps on, while "a", "b" searches for
  // "ab".
  if (!m_lastTime || now - *m_lastTime > kTypeBufferMs) {
    m_buffer = c;
  } else if (c == m_buffer) {
    next = true;
  } else {
    m_buffer += c;
  }
  m_lastTime = now;
  const auto matches = [&](const EntryPtr& e) { return e->name.toLower().startsWith(m_buffer); };
  if (!next) {
    qCDebug(lcFileTransfer).noquote() << "searching for " + m_buffer;
    for (const EntryPtr& e : listing)
      if (matches(e)) return e;
    return std::nullopt;
  }
  qCDebug(lcFileTransfer).noquote() << "searching next for " + m_buffer;
  qsizetype start = 0;
  if (!selected.isEmpty()) {
    const qsizetype at = listing.indexOf(selected.first());
    // Without a position in this listing there is nowhere to continue from, so the selected entry
    // is returned unmatched.
    if (at < 0) return selected.first();
    start = at + 1;
  }
  for (qsizetype i = start; i < listing.size(); ++i)
    if (matches(listing[i])) return listing[i];
  qCDebug(lcFileTransfer) << "restart search from head";
  // This pass includes the selected entry again, so a sole match finds itself.
  for (const EntryPtr& e : listing)
    if (matches(e)) return e;
  return std::nullopt;
}

double jumpOffset(int row, double minOffset, double maxOffset) {
  // The inner max keeps the bounds in order, as std::clamp requires; row 10 lies at 300.
  return std::clamp(row * kRowHeight, minOffset, std::max(minOffset, maxOffset));
}

QList<Crumb> breadCrumbs(const QString& path, bool isWindows) {
  if (isWindows && path == QLatin1String("/")) return {{QStringLiteral("This PC"), QStringLiteral("/")}};
  QList<Crumb> out;
  QString built;
  for (const QString& part : PathUtil::split(path, isWindows)) {
    built = built.isEmpty() ? part : PathUtil::join(built, part, isWindows);
    out.push_back({part, built});
  }
  return out;
}

bool offersRename(const models::Entry& entry, int64_t versionCompare) {
  return !entry.isDrive() && versionCompare >= 0;
}

QString modifiedText(const models::Entry& entry) {
  if (entry.isDrive()) return QStringLiteral(" ");
  return QDateTime::fromMSecsSinceEpoch(entry.lastModified())
             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral("   ");
}

}  // namespace app::views
