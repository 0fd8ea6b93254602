// The remote folder picker's state: one listing of the Host's folders at a
// time, drive roots ("C:\") and backslash-separated paths.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/call_scope.h"

namespace app::modules {

class FolderPickerState {
 public:
  using ListFolders = std::function<QCoro::Task<QJsonObject>(QString path)>;
  FolderPickerState(models::Clock& clock, ListFolders listFolders);
  ~FolderPickerState();
  FolderPickerState(const FolderPickerState&) = delete;
  FolderPickerState& operator=(const FolderPickerState&) = delete;

  void setOnChanged(std::function<void()> fn) { m_onChanged = std::move(fn); }
  // Fetches and shows the listing of `path` ("" for the drives).
  QCoro::Task<void> load(const QString& path);
  // Starts `load` in the picker's scope.
  void startLoad(const QString& path);
  void close() { m_open = false; }

  const QString& currentPath() const { return m_currentPath; }
  const QString& pickerError() const { return m_pickerError; }
  const QStringList& folders() const { return m_folders; }
  bool loading() const { return m_loading; }
  bool truncated() const { return m_truncated; }
  // Up is offered below a drive root; its target.
  bool canGoUp() const { return m_currentPath.size() > 3; }
  QString parentPath() const;
  bool canSelect() const { return !m_loading && m_pickerError.isEmpty() && m_currentPath.size() > 3; }

 private:
  void changed();

  ListFolders m_listFolders;
  std::function<void()> m_onChanged;
  bool m_open = true;
  QString m_currentPath;
  QString m_pickerError;
  QStringList m_folders;
  bool m_loading = true;
  bool m_truncated = false;
  // Last: it goes first, ending the listing in flight.
  models::CallScope m_scope;
};

}  // namespace app::modules
