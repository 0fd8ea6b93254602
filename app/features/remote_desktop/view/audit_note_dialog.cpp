/*
 * Turns a tab key into the session behind that tab and awaits the session's end-of-connection
 * note, folding any std::exception on the way into a logged false.
 */
#include "features/remote_desktop/view/audit_note_dialog.h"

#include <QDebug>
#include <stdexcept>

#include "features/remote_desktop/log.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "kit/tab_controller.h"

namespace app::desktop::widgets {

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey,
                                                             DesktopTabController& controller) {
  try {
    models::FFI* ffi = nullptr;
    bool found = false;
    // The controller is read only here, before the coroutine can suspend, so no tab pointer is
    // held while the user answers.
    for (const auto& tab : controller.tabs()) {
      if (tab->key != tabKey) continue;
      found = true;
      if (SessionTabPage* page = SessionTabPage::of(tab->page)) ffi = page->session();
      break;
    }
    if (!found) throw std::runtime_error("no tab " + tabKey.toStdString());
    if (!ffi) throw std::runtime_error("the tab " + tabKey.toStdString() + " has no session");
    auto ask = showConnEndAuditDialogCloseCanceled(*ffi);
    // Awaited inside the try, so an exception thrown while the note is being asked also ends in
    // the catch.
    co_return co_await std::move(ask);
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote() << "Failed to show audit dialog: " + QString::fromUtf8(e.what());
    co_return false;
  }
}

}  // namespace app::desktop::widgets
