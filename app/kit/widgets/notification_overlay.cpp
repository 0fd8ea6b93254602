#include "kit/widgets/notification_overlay.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/icons.h"

namespace app::common {

namespace {
constexpr int kMargin = 8;
constexpr int kMaxWidth = 560;
}  // namespace

NotificationOverlay::NotificationOverlay(QWidget* host) : QObject(host), m_host(host) {
  m_column = new QWidget(host);
  m_column->setObjectName(QStringLiteral("notificationOverlay"));
  auto* layout = new QVBoxLayout(m_column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kMargin);
  m_column->hide();
  host->installEventFilter(this);
}

NotificationOverlay::~NotificationOverlay() {
  // The on-close actions belong to objects that may be going too: none runs now.
  for (Card& c : m_cards) c.onClose = nullptr;
}

NotificationOverlay::Close NotificationOverlay::show(QWidget* content, std::function<void()> onClose) {
  const int id = m_nextId++;
  auto* frame = new QFrame(m_column);
  frame->setObjectName(QStringLiteral("notification"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  frame->setBackgroundRole(QPalette::Base);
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

void NotificationOverlay::close(int id) {
  auto it = std::find_if(m_cards.begin(), m_cards.end(), [id](const Card& c) { return c.id == id; });
  if (it == m_cards.end()) return;
  Card card = std::move(*it);
  m_cards.erase(it);
  if (card.frame) {
    card.frame->hide();
    card.frame->deleteLater();
  }
  if (m_cards.empty() && m_column) m_column->hide();
  place();
  if (card.onClose) card.onClose();
}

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

void NotificationOverlay::place() {
  if (!m_host || !m_column) return;
  const int width = std::min(kMaxWidth, m_host->width() - 2 * kMargin);
  m_column->setFixedWidth(std::max(0, width));
  m_column->adjustSize();
  m_column->move((m_host->width() - m_column->width()) / 2, kMargin);
  m_column->raise();
}

}  // namespace app::common
