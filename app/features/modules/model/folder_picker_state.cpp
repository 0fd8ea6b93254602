/*
 * Lists one Host folder at a time and turns the answer into what the picker shows. startLoad runs
 * load in the scope; load flags itself as loading, awaits the listing, then replaces path,
 * folders, error and truncation together. Once m_open is false, a late answer changes nothing.
 */
#include "features/modules/model/folder_picker_state.h"

#include <QJsonArray>

#include "features/modules/model/json_reads.h"

namespace app::modules {

FolderPickerState::FolderPickerState(models::Clock& clock, ListFolders listFolders)
    : m_listFolders(std::move(listFolders)), m_scope(clock) {}

FolderPickerState::~FolderPickerState() {
  m_open = false;
}

void FolderPickerState::changed() {
  if (m_open && m_onChanged) m_onChanged();
}

void FolderPickerState::startLoad(const QString& path) {
  const QString target = path;
  m_scope.start([this, target] { return load(target); }, "Modules", "listing folders");
}

QString FolderPickerState::parentPath() const {
  // "C:\Data\Old" has its last backslash at 7 and gives "C:\Data"; "C:\Data" has it at 2, so three
  // characters are kept and the root stays "C:\".
  const int slash = int(m_currentPath.lastIndexOf(QLatin1Char('\\')));
  return slash > 2 ? m_currentPath.left(slash) : m_currentPath.left(3);
}

QCoro::Task<void> FolderPickerState::load(const QString& path) {
  const QString target = path;
  m_loading = true;
  changed();
  try {
    auto listing = m_listFolders(target);
    const QJsonObject answer = co_await std::move(listing);
    if (!m_open) co_return;
    m_currentPath = target;
    m_folders.clear();
    for (const QJsonValue& v : listOf(answer.value("folders")))
      if (v.isString()) m_folders << v.toString();
    const QJsonValue error = answer.value("error");
    // Only an empty string means success; a missing or mistyped error also reads as unavailable.
    m_pickerError = error.isString() && error.toString().isEmpty()
                        ? QString()
                        : QStringLiteral("This folder is unavailable.");
    m_truncated = isTrue(answer.value("truncated"));
  } catch (const std::exception&) {
    if (m_open)
      m_pickerError =
          QStringLiteral("Could not read folders. Check that the computer is online and try again.");
  }
  if (!m_open) co_return;
  m_loading = false;
  changed();
}

}  // namespace app::modules
