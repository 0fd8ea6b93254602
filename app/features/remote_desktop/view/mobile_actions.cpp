/*
 * Floats a bar of navigation buttons over a session. makeMobileActionsOverlay first settles the
 * stored position against the window size, then gives Draggable a function that builds the bar
 * inside a DragArea. One scale factor sizes the bar, its icons and its corners, so they grow
 * together.
 */
#include "features/remote_desktop/view/mobile_actions.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>

#include "features/remote_desktop/model/overlay_positions.h"
#include "features/remote_desktop/view/draggable.h"
#include "kit/icons.h"

namespace app::desktop::widgets {

namespace {

QToolButton* actionButton(const QString& name, const QString& icon, double scale, std::function<void()> run) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  // Cut to whole pixels: a scale of 1.5 gives 36, and 1.3 gives 31 from 31.2.
  const int size = int(24 * scale);
  button->setIcon(common::icon(icon, Qt::white, size));
  button->setIconSize(QSize(size, size));
  button->setAutoRaise(true);
  QObject::connect(button, &QToolButton::clicked, button, [run = std::move(run)] {
    // An action left empty makes the button do nothing; calling an empty std::function would
    // throw.
    if (run) run();
  });
  return button;
}

}  // namespace

QSizeF mobileActionsSize(double scale) {
  return QSizeF(200 * scale, 45 * scale);
}

Draggable* makeMobileActionsOverlay(models::DraggableKeyPosition& position, double scale,
                                    MobileActions actions, QWidget* host) {
  const QSizeF size = mobileActionsSize(scale);
  QWidget* top = host->window();
  const QSizeF window = top ? QSizeF(top->size()) : QSizeF(host->size());
  if (position.isInvalid()) {
    // In a 1000 x 700 window at scale 1 this gives x = (1000 - 200) / 2 = 400 and y = 700 - 45 -
    // 40 = 615.
    position.update(QPointF((window.width() - size.width()) / 2, window.height() - size.height() - 40));
  } else {
    // Takes the unscaled 200 x 45 with the scale beside it, unlike size above, which is already
    // scaled. Both numbers must match mobileActionsSize.
    position.tryAdjust(200, 45, scale, window);
  }
  auto build = [scale, actions](Draggable::OnDrag onDrag) -> QWidget* {
    auto* area = new DragArea(std::move(onDrag));
    area->setObjectName(QStringLiteral("mobileActions"));
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QFrame;
    bar->setStyleSheet(
        QStringLiteral("QFrame{background:rgba(0,113,255,102);border-radius:%1px;}").arg(int(15 * scale)));
    layout->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        actionButton(QStringLiteral("mobileBack"), QStringLiteral("arrow_back"), scale, actions.back));
    row->addWidget(actionButton(QStringLiteral("mobileHome"), QStringLiteral("home"), scale, actions.home));
    row->addWidget(
        actionButton(QStringLiteral("mobileApps"), QStringLiteral("more_horiz"), scale, actions.recentApps));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color:rgba(255,255,255,120);"));
    row->addWidget(divider);
    row->addWidget(actionButton(QStringLiteral("mobileHide"), QStringLiteral("keyboard_arrow_down"), scale,
                                actions.hide));
    return area;
  };
  return new Draggable(position, size, build, {}, host);
}

}  // namespace app::desktop::widgets
