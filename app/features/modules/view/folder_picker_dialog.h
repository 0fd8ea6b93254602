// "Choose backup folder on remote computer": browses the Host's folders one
// listing at a time and closes with the chosen path.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "features/modules/model/folder_picker_state.h"

namespace app {
class WindowContext;
}

namespace app::modules {

QCoro::Task<std::optional<QString>> pickRemoteFolder(WindowContext& ctx,
                                                     const FolderPickerState::ListFolders& listFolders);

}  // namespace app::modules
