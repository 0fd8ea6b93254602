// The end-of-connection note asked by tab before a remote-window tab closes;
// the dialog itself is the session layer's, shared by every session window.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "session/audit_note_dialog.h"

namespace app::desktop {
class DesktopTabController;
}

namespace app::desktop::widgets {

// The note for the session of the tab `tabKey` before the tab closes. Answers
// true when the user cancelled the close; any failure (no such tab, no session)
// is logged and answers false, so the tab closes.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey,
                                                             DesktopTabController& controller);

}  // namespace app::desktop::widgets
