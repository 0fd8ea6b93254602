// The fleet's own dialogs over the main window: renaming a computer and the
// question before removing one. Each completes when it closes.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <optional>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}

namespace app::technician {

// "Rename computer": the trimmed name (a text, never blank) on Save or Enter,
// none on Cancel.
QCoro::Task<std::optional<QVariant>> askComputerName(WindowContext& ctx, const QJsonObject& computer);
// "Delete computer?": true for "Delete", false for "Cancel".
QCoro::Task<std::optional<QVariant>> askRemoveComputer(WindowContext& ctx, const QJsonObject& computer);

}  // namespace app::technician
