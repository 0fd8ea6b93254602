/*
 * Changes the selection by preparing a whole list and assigning it to `items` once, so observers
 * never see a half-made selection. `add`, `remove` and `clear` skip the assignment when nothing
 * would change.
 */
#include "features/file_transfer/model/selected_items.h"

#include <QHash>
#include <QSet>

namespace app::models {

void SelectedItems::add(const EntryPtr& entry) {
  if (!entry || entry->isDrive()) return;
  QList<EntryPtr> now = items.value();
  if (now.contains(entry)) return;
  now.push_back(entry);
  items = now;
}

void SelectedItems::remove(const EntryPtr& entry) {
  QList<EntryPtr> now = items.value();
  if (now.removeAll(entry) > 0) items = now;
}

void SelectedItems::clear() {
  if (!items.value().isEmpty()) items = QList<EntryPtr>{};
}

void SelectedItems::selectAll(const QList<EntryPtr>& entries) {
  QList<EntryPtr> unique;
  unique.reserve(entries.size());
  QSet<const Entry*> seen;
  for (const EntryPtr& e : entries)
    if (!seen.contains(e.get())) {
      // Identity decides here, not the path: two objects with equal paths both stay.
      seen.insert(e.get());
      unique.push_back(e);
    }
  items = unique;
}

bool SelectedItems::valid() const {
  for (const EntryPtr& e : items.value())
    if (!e->isDrive()) return true;
  return false;
}

void SelectedItems::reconcile(const QList<EntryPtr>& newEntries) {
  const QList<EntryPtr> old = items.value();
  if (old.isEmpty()) return;
  QHash<QString, EntryPtr> byPath;
  byPath.reserve(newEntries.size());
  // A later entry of the same path replaces an earlier one.
  for (const EntryPtr& e : newEntries) byPath.insert(e->path, e);
  QList<EntryPtr> kept;
  QSet<const Entry*> seen;
  for (const EntryPtr& e : old) {
    const auto it = byPath.constFind(e->path);
    // Two old entries of one path lead to the same new object; without the `seen` check it would
    // be selected twice.
    if (it == byPath.cend() || (*it)->entryType != e->entryType || seen.contains(it->get())) continue;
    seen.insert(it->get());
    kept.push_back(*it);
  }
  items = kept;
}

}  // namespace app::models
