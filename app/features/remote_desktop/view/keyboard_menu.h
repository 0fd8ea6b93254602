// The toolbar's keyboard menu: how keys reach the peer (keyboard mode, input
// source), view-only mode, showing the technician's own cursor, the keyboard
// and mouse switches, the trackpad speed dialog and an Android peer's keys.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "features/remote_desktop/view/display_menu.h"

namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// Read anew each time the menu opens; empty without the keyboard permission.
QCoro::Task<MenuEntries> keyboardMenuEntries(models::FFI* ffi, QString peerId,
                                             common::OverlayDialogManager* dialogs);

// The local platform whose keyboard layout type must be chosen before a peer of
// `peerPlatform` is controlled; the empty text when none must be, as on this system.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);
// Asks for the local keyboard layout type when it must be chosen; on this system it
// asks nothing and stores nothing.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform,
                                                  common::OverlayDialogManager& dialogs);

// Opens the dialog; returns at once.
void trackpadSpeedDialog(models::FFI& ffi, common::OverlayDialogManager& dialogs);
// An integer from 10 to 1000, or none.
std::optional<int> validateTrackpadSpeed(const QString& text);

}  // namespace app::desktop::widgets
