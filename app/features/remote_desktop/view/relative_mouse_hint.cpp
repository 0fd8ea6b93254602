/*
 * Shows or hides a small orange badge according to the tab selected in the controller and the map
 * of relative mouse modes in the global state. Either source changing runs rebuild(), which works
 * the answer out afresh and keeps no state of its own.
 */
#include "features/remote_desktop/view/relative_mouse_hint.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "kit/icons.h"
#include "kit/tab_controller.h"
#include "kit/translate.h"

namespace app::desktop {

namespace {

const QColor kOrange(0xFF, 0xA5, 0x00);
const QColor kDarkOrange(0xFF, 0x8C, 0x00);

// Formats a colour for a style sheet: kOrange with 0.2 becomes "rgba(255,165,0,0.2)".
QString rgba(QColor c, double alpha) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

}  // namespace

RelativeMouseModeHint::RelativeMouseModeHint(WindowContext& ctx, DesktopTabController& controller,
                                             QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_controller(controller) {
  setObjectName(QStringLiteral("relativeMouseHint"));
  // A QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("QWidget#relativeMouseHint{background:%1;border:1px solid %2;border-radius:4px;}")
          .arg(rgba(kOrange, 0.2), rgba(kOrange, 0.5)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(4);
  m_icon = new QLabel;
  m_icon->setPixmap(common::iconPixmap(QStringLiteral("mouse"), kDarkOrange, 14));
  m_text = new QLabel;
  QFont font = m_text->font();
  font.setPixelSize(11);
  m_text->setFont(font);
  m_text->setStyleSheet(
      QStringLiteral("color:%1;background:transparent;border:none;").arg(kDarkOrange.name()));
  row->addWidget(m_icon);
  row->addWidget(m_text);
  connect(&controller, &DesktopTabController::changed, this, &RelativeMouseModeHint::rebuild);
  // The notifier must be kept, since destroying it ends the subscription.
  m_modes = ctx.stateGlobal().relativeMouseModes.addNotifier([this] { rebuild(); });
  rebuild();
}

// The badge needs a valid selection, a tab whose page is a session page, and a true entry under
// that tab's key; a key not in the map counts as off. The range check covers an empty tab bar. The
// text is translated each time the badge is shown.
void RelativeMouseModeHint::rebuild() {
  const auto& tabs = m_controller.tabs();
  const int selected = m_controller.selected();
  bool show = false;
  if (selected >= 0 && selected < int(tabs.size())) {
    const auto& tab = tabs[static_cast<std::size_t>(selected)];
    show = tab->page && widgets::SessionTabPage::of(tab->page.data()) &&
           m_ctx.stateGlobal().relativeMouseModes.value().value(tab->key, false);
  }
  if (show) m_text->setText(common::translate(m_ctx, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")));
  setVisible(show);
}

}  // namespace app::desktop
