/*
 * Stacks cards in one column widget that floats over the host and is positioned by place, not by
 * the host's own layout. show adds a card under a fresh id, and the card's button and the returned
 * function both end in close with that id. The event filter on the host and the top offset run
 * place again, and a theme change restyles the cards still listed. The column is hidden when the
 * last card closes.
 */
#include "kit/widgets/notification_overlay.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"

namespace app::common {

namespace {
constexpr int kMargin = 8;
constexpr int kMaxWidth = 560;
}  // namespace

NotificationOverlay::NotificationOverlay(WindowContext& ctx, QWidget* host)
    : QObject(host), m_ctx(ctx), m_host(host) {
  m_column = new QWidget(host);
  m_column->setObjectName(QStringLiteral("notificationOverlay"));
  auto* layout = new QVBoxLayout(m_column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kMargin);
  m_column->hide();
  host->installEventFilter(this);
  connect(&ctx.theme(), &MyTheme::changed, this, [this] {
    for (const Card& c : m_cards)
      if (c.frame) restyle(c.frame);
  });
}

void NotificationOverlay::restyle(QFrame* frame) const {
  const ThemeTokens& t = m_ctx.theme().tokens();
  frame->setStyleSheet(
      QStringLiteral("QFrame#notification { background: %1; border: 1px solid %2; border-radius: %3px; }"
                     "QFrame#notification QLabel, QFrame#notification QToolButton { color: %4; }"
                     "QFrame#notification QPushButton { color: %5; background: transparent; border: none;"
                     " padding: 4px 10px; }"
                     "QFrame#notification QPushButton:disabled { color: %6; }")
          .arg(t.dialogBackground.name(QColor::HexArgb), t.dialogBorder.name(QColor::HexArgb))
          .arg(t.fieldRadius)
          .arg(t.onSurface.name(QColor::HexArgb), t.primary.name(QColor::HexArgb),
               t.hintColor.name(QColor::HexArgb)));
}

NotificationOverlay::~NotificationOverlay() {
  // The on-close actions belong to objects that may be going too: none runs now.
  for (Card& c : m_cards) c.onClose = nullptr;
}

NotificationOverlay::Close NotificationOverlay::show(QWidget* content, std::function<void()> onClose) {
  const int id = m_nextId++;
  auto* frame = new QFrame(m_column);
  frame->setObjectName(QStringLiteral("notification"));
  frame->setAttribute(Qt::WA_StyledBackground, true);
  restyle(frame);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 8, 8, 8);
  content->setParent(frame);
  row->addWidget(content, 1);
  auto* closeButton = new QToolButton(frame);
  closeButton->setObjectName(QStringLiteral("notificationClose"));
  closeButton->setAutoRaise(true);
  closeButton->setFont(iconFont(16));
  closeButton->setText(glyph(QStringLiteral("close")));
  closeButton->setToolTip(QStringLiteral("Close"));
  row->addWidget(closeButton, 0, Qt::AlignTop);
  // The returned function may outlive the overlay and then does nothing; the button's connection
  // ends with the overlay itself.
  QPointer<NotificationOverlay> self(this);
  connect(closeButton, &QToolButton::clicked, this, [this, id] { close(id); });
  m_column->layout()->addWidget(frame);
  m_cards.push_back({frame, std::move(onClose), id});
  place();
  m_column->show();
  m_column->raise();
  return [self, id] {
    if (self) self->close(id);
  };
}

// An id already closed is not found, so a second call neither hides anything nor runs the action
// again.
void NotificationOverlay::close(int id) {
  auto it = std::find_if(m_cards.begin(), m_cards.end(), [id](const Card& c) { return c.id == id; });
  if (it == m_cards.end()) return;
  // The card leaves the list before its action runs, so the action may call show or close without
  // upsetting this function.
  Card card = std::move(*it);
  m_cards.erase(it);
  if (card.frame) {
    card.frame->hide();
    // The click that led here may come from a button inside this frame, so deletion waits for the
    // event loop.
    card.frame->deleteLater();
  }
  if (m_cards.empty() && m_column) m_column->hide();
  place();
  if (card.onClose) card.onClose();
}

// Takes the first card anew each round, since an on-close action may change the list; a card shown
// by one is closed as well.
void NotificationOverlay::closeAll() {
  while (!m_cards.empty()) close(m_cards.front().id);
}

QFrame* NotificationOverlay::card(int i) const {
  return i >= 0 && i < count() ? m_cards[size_t(i)].frame.data() : nullptr;
}

bool NotificationOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
  return QObject::eventFilter(watched, event);
}

void NotificationOverlay::setTopOffset(int pixels) {
  m_top = pixels;
  place();
}

void NotificationOverlay::place() {
  if (!m_host || !m_column) return;
  // A host 1000 wide gives 560 at x 220, one 300 wide gives 284 at x 8; below 16 this turns
  // negative, hence the max that follows.
  const int width = std::min(kMaxWidth, m_host->width() - 2 * kMargin);
  m_column->setFixedWidth(std::max(0, width));
  m_column->adjustSize();
  m_column->move((m_host->width() - m_column->width()) / 2, m_top + kMargin);
  m_column->raise();
}

}  // namespace app::common
