// The dialogs of a file-transfer page: Create Folder, Rename, and the removal
// and overwrite questions the panes and the file model ask.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "features/file_transfer/model/entry.h"

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FileController;
}

namespace app::views {

// Creates the folder in the pane's folder once its name is good.
QCoro::Task<void> showCreateFolderDialog(WindowContext& ctx, common::OverlayDialogManager& dialogs,
                                         models::FileController& pane);
// Renames the entry once the new name is good; an unchanged or empty name closes.
QCoro::Task<void> showRenameDialog(WindowContext& ctx, common::OverlayDialogManager& dialogs,
                                   models::FileController& pane, models::EntryPtr entry);

// The check box "Do this for all conflicts" reports through `setChecked`.
struct QuestionBox {
  bool show = false;
  std::function<void(bool)> setChecked;
};
// True for OK, false for Cancel (and Escape).
QCoro::Task<std::optional<bool>> showRemoveQuestion(WindowContext& ctx, common::OverlayDialogManager& dialogs,
                                                    QString title, QString content, QuestionBox box);
// True for OK, none for Skip, false for Cancel (and Escape).
QCoro::Task<std::optional<bool>> showOverwriteQuestion(WindowContext& ctx,
                                                       common::OverlayDialogManager& dialogs, QString title,
                                                       QString content, bool isIdentical, QuestionBox box);

}  // namespace app::views
