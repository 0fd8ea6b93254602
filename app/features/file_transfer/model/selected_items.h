// The entries selected in one pane, in selection order, and how a selection
// follows the pane through a reload.
#pragma once

#include <QList>
#include <QProperty>

#include "features/file_transfer/model/entry.h"

namespace app::models {

class SelectedItems {
 public:
  explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}

  const bool isLocal;
  // Observers follow its notifications; no duplicates (by identity).
  QProperty<QList<EntryPtr>> items;

  // Drives and entries already selected are ignored.
  void add(const EntryPtr& entry);
  void remove(const EntryPtr& entry);
  void clear();
  // Exactly these entries, drives too.
  void selectAll(const QList<EntryPtr>& entries);
  // Something other than a drive is selected.
  bool valid() const;
  // After a reload: each selected entry is replaced by the new entry of the same
  // path and kind, or dropped; one change for observers.
  void reconcile(const QList<EntryPtr>& newEntries);
};

}  // namespace app::models
