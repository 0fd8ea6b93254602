#include "kit/widgets/title_bar_pieces.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

#include "core/window_context.h"
#include "kit/assets.h"
#include "kit/icons.h"
#include "kit/theme.h"

namespace app::desktop {

namespace {

constexpr int kAppBarHeight = 56;

}  // namespace

QWidget* appIcon() {
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("appIcon"));
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(4, 0, 4, 0);
  row->addWidget(common::loadIcon(30));
  return holder;
}

QToolButton* closeButton(WindowContext& ctx) {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("titleBarClose"));
  button->setAutoRaise(true);
  button->setIconSize(QSize(18, 18));
  // No hover or press shade: only the mark shows.
  button->setStyleSheet(
      QStringLiteral("QToolButton,QToolButton:hover,QToolButton:pressed{border:none;"
                     "background:transparent;}"));
  auto paint = [&ctx, button] {
    button->setIcon(common::icon(QStringLiteral("close"), ctx.theme().tokens().onBackground, 18));
  };
  paint();
  QObject::connect(&ctx.theme(), &common::MyTheme::changed, button, paint);
  QObject::connect(button, &QToolButton::clicked, button, [button] { button->window()->close(); });
  return button;
}

CustomAppBar::CustomAppBar(QWidget* child, std::function<void(QPoint)> onDragUpdate, QWidget* parent)
    : QWidget(parent), m_onDragUpdate(std::move(onDragUpdate)) {
  setObjectName(QStringLiteral("customAppBar"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  if (child) row->addWidget(child);
}

QSize CustomAppBar::sizeHint() const {
  return {QWidget::sizeHint().width(), kAppBarHeight};
}

void CustomAppBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_last = event->globalPosition().toPoint();
}

void CustomAppBar::mouseMoveEvent(QMouseEvent* event) {
  if (!m_last) return QWidget::mouseMoveEvent(event);
  const QPoint now = event->globalPosition().toPoint();
  const QPoint delta = now - *m_last;
  m_last = now;
  if (m_onDragUpdate && !delta.isNull()) m_onDragUpdate(delta);
}

void CustomAppBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_last.reset();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace app::desktop
