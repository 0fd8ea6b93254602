/*
 * Keeps a layer the size of the page on top of it, driven by the two public properties. A change
 * to either runs follow(), which sets text, visibility and pointer handling together and then has
 * place() position the card. Resizes of the page arrive through an event filter and lead to
 * place() as well.
 */
#include "features/remote_desktop/view/recovery_overlay.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include "core/window_context.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"

namespace app::desktop::widgets {

namespace {

// Below the toolbar docked at the top, whose buttons it would hide.
constexpr int kTop = 68;
constexpr int kSide = 24;

}  // namespace

// The overlay is a child of the page, which therefore owns it. The notifiers are kept as members
// because a notifier stops reporting once destroyed, and follow() is called once by hand to apply
// the starting values.
GlimmersteadRecoveryOverlay::GlimmersteadRecoveryOverlay(WindowContext& ctx, QWidget* page,
                                                         std::function<void()> onDisconnect)
    : QWidget(page) {
  setObjectName(QStringLiteral("recoveryOverlay"));
  const common::ThemeTokens& tokens = ctx.theme().tokens();
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("recoveryBanner"));
  card->setStyleSheet(QStringLiteral("QFrame#recoveryBanner { background: %1; border-radius: 12px; }")
                          .arg(tokens.surface.name()));
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 90));
  card->setGraphicsEffect(shadow);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(12);
  row->addWidget(new common::CircularProgressIndicator(tokens.primary, 16, 2, card), 0, Qt::AlignVCenter);
  auto* text = new QLabel(card);
  text->setObjectName(QStringLiteral("recoveryMessage"));
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.onSurface.name()));
  row->addWidget(text, 1);
  auto* disconnect = new QPushButton(common::translate(ctx, QStringLiteral("Disconnect")), card);
  disconnect->setObjectName(QStringLiteral("recoveryDisconnect"));
  disconnect->setProperty("kind", QStringLiteral("text"));
  disconnect->setCursor(Qt::PointingHandCursor);
  connect(disconnect, &QPushButton::clicked, this, [onDisconnect = std::move(onDisconnect)] {
    if (onDisconnect) onDisconnect();
  });
  row->addWidget(disconnect, 0, Qt::AlignVCenter);
  m_banner = card;
  m_text = text;

  // A child widget is not resized with its parent unless a layout does it, so the page's resize
  // events are watched here.
  page->installEventFilter(this);
  setGeometry(page->rect());
  m_followRecovering = recovering.addNotifier([this] { follow(); });
  m_followMessage = message.addNotifier([this] { follow(); });
  follow();
}

// Three states come out of the two properties. While recovering, the layer is shown and takes the
// pointer, with the card only if there is a message. With a message alone the card is shown but
// the pointer passes through, children included. With neither, the layer is hidden.
void GlimmersteadRecoveryOverlay::follow() {
  m_text->setText(message.value());
  m_banner->setVisible(!message.value().isEmpty());
  // Not recovering: the pointer goes through to the view.
  setAttribute(Qt::WA_TransparentForMouseEvents, !recovering.value());
  setVisible(recovering.value() || !message.value().isEmpty());
  if (isVisible()) {
    place();
    raise();
  }
}

// Centres the card with at least kSide free on both sides: an overlay 300 wide allows a card of up
// to 252. The max() keeps the limit from going negative in a very narrow page. The message wraps,
// so the height is asked for at the final width, and the size hint serves when the layout reports
// no such height.
void GlimmersteadRecoveryOverlay::place() {
  if (!m_banner) return;
  const int width = std::max(0, this->width() - 2 * kSide);
  m_banner->setMaximumWidth(width);
  m_banner->adjustSize();
  const QSize size = m_banner->sizeHint().boundedTo(QSize(width, QWIDGETSIZE_MAX));
  m_banner->setGeometry(
      (this->width() - size.width()) / 2, kTop, size.width(),
      m_banner->heightForWidth(size.width()) > 0 ? m_banner->heightForWidth(size.width()) : size.height());
}

bool GlimmersteadRecoveryOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    place();
  }
  // The base class returns false, so the page still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

// While recovering the view gets no pointer input.
void GlimmersteadRecoveryOverlay::mousePressEvent(QMouseEvent* event) {
  // An ignored mouse event would be passed on to the parent page; accepting it ends it here. The
  // same holds for the three handlers below.
  event->accept();
}
void GlimmersteadRecoveryOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}
void GlimmersteadRecoveryOverlay::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
}
void GlimmersteadRecoveryOverlay::wheelEvent(QWheelEvent* event) {
  event->accept();
}

}  // namespace app::desktop::widgets
