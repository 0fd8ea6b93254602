/*
 * Fills the window, without margins, with one terminal tab page made from the start arguments; the
 * page is destroyed with the screen.
 */
#include "shell/screens/desktop_terminal_screen.h"

#include <QVBoxLayout>

#include "features/terminal/view/terminal_tab_page.h"

namespace app::desktop {

DesktopTerminalScreen::DesktopTerminalScreen(WindowContext& ctx, const QJsonObject& params, QWidget* parent)
    : QWidget(parent), m_page(new TerminalTabPage(ctx, params, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_page);
}

}  // namespace app::desktop
