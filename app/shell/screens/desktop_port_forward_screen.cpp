/*
 * Fills the window's widget with the port-forward tab page and hands it a factory that makes the
 * dialogs of a session.
 */
#include "shell/screens/desktop_port_forward_screen.h"

#include <QVBoxLayout>

#include "features/port_forward/view/port_forward_tab_page.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "session/model.h"

namespace app::desktop {

DesktopPortForwardScreen::DesktopPortForwardScreen(WindowContext& ctx, QJsonObject params, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktopPortForwardScreen"));
  // The return type is written out so that the lambda yields the SessionUi base pointer, not one
  // to SessionDialogs.
  auto makeUi = [](models::FFI& session, QWidget* host) -> std::unique_ptr<models::SessionUi> {
    return std::make_unique<widgets::SessionDialogs>(session, host);
  };
  m_tabPage = new views::PortForwardTabPage(ctx, std::move(params), makeUi, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_tabPage);
}

}  // namespace app::desktop
