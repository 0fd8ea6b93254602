/*
 * Builds the content of a file-transfer window: one tab page that fills the widget, with a factory
 * through which it gets the dialogs of a session.
 */
#include "shell/screens/desktop_file_transfer_screen.h"

#include <QVBoxLayout>

#include "features/file_transfer/view/file_manager_tab_page.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "session/model.h"

namespace app::desktop {

DesktopFileTransferScreen::DesktopFileTransferScreen(WindowContext& ctx, QJsonObject params, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktopFileTransferScreen"));
  auto makeDialogs = [](models::FFI& session, QWidget* host) {
    auto dialogs = std::make_unique<widgets::SessionDialogs>(session, host);
    views::PageDialogs made;
    // Taken before the move below empties `dialogs`; the pointer stays good because moving a
    // unique_ptr leaves the object where it is.
    made.manager = &dialogs->manager();
    made.ui = std::move(dialogs);
    return made;
  };
  m_tabPage = new views::FileManagerTabPage(ctx, std::move(params), makeDialogs, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_tabPage);
}

}  // namespace app::desktop
