/*
 * Draws one peer as a tile or a row and turns mouse input into selecting, connecting or opening a
 * menu. Nearly everything is painted by hand: parts() works out the rectangles for the current
 * size and layout, and painting, the placing of the corner control and the tooltips all read it,
 * so they agree on where things are. Only the menu button and the selection box are child widgets,
 * shown one at a time. The layout choice and the selection live in the window's PeerLists, so the
 * card looks them up afresh when it paints.
 */
#include "features/home/view/peer_card.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <utility>

#include "core/window_context.h"
#include "features/home/log.h"
#include "kit/assets.h"
#include "kit/display.h"
#include "kit/formatter/id_formatter.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/popup_menu.h"
#include "session/peer_tab_model.h"

namespace app::desktop::widgets {

using models::PeerLists;
using models::PeerTabIndex;
using models::PeerUiType;

namespace {

constexpr QRgb kOffline = 0xFFF5853B;
constexpr QRgb kOnline = 0xFF4CAF50;
constexpr QRgb kAccent = 0xFF0071FF;
// How far a held press may wander and still count as held.
constexpr double kPressSlop = 18;

// From the look's tokens, not the widget's palette: a widget made before it
// joins its window still has the application's light palette.
QColor styleColor(const common::TextStyle& style, const common::ThemeTokens& t) {
  return style.color.isValid() ? style.color : t.onSurface;
}

class OnlineDot : public QWidget {
 public:
  OnlineDot(WindowContext& ctx, bool online, int rightPadding, QWidget* parent)
      : QWidget(parent), m_online(online) {
    setFixedSize(6 + rightPadding, 14);
    setToolTip(common::translate(ctx, online ? QStringLiteral("Online") : QStringLiteral("Offline")));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(onlineColor(m_online));
    p.drawEllipse(QPointF(3, 7), 3, 3);
  }

 private:
  bool m_online;
};

// The check box of multi-selection mode.
class SelectBox : public QWidget {
 public:
  // As large as MoreButton, so either fits the same trailing spot. The fields below are filled in
  // by PeerCard::updateTrailing().
  explicit SelectBox(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }
  bool selected = false;
  bool anchor = false;
  QColor empty;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(6, 6, 16, 16);
    if (anchor) {
      p.setPen(QPen(QColor::fromRgba(kAccent), 1));
      p.drawRect(QRectF(2.5, 2.5, 23, 23));
    }
    if (selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(kAccent));
      p.drawRoundedRect(box, 3, 3);
      p.setPen(QPen(Qt::white, 2));
      p.drawPolyline(QPolygonF{{9.5, 14}, {12.5, 17}, {18.5, 10.5}});
    } else {
      p.setPen(QPen(empty, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    }
  }
};

}  // namespace

QColor onlineColor(bool online) {
  return QColor::fromRgba(online ? kOnline : kOffline);
}

QWidget* getOnline(WindowContext& ctx, bool online, int rightPadding, QWidget* parent) {
  return new OnlineDot(ctx, online, rightPadding, parent);
}

// ---- TagPainter ---------------------------------------------------------------

TagPainter::TagPainter(const std::vector<QColor>& colors, double radius)
    : m_colors(colors.rbegin(), colors.rend()), m_radius(radius) {}

// Makes dot i with the origin at the top right corner, x running negative to the left. The
// constructor reversed the colours, so i = 0 is the last tag, drawn rightmost, and the first tag
// ends up leftmost as the one full circle. With radius 4 the centres of three dots are at -5, -10
// and -15.
QPainterPath TagPainter::dot(int i) const {
  const double r = m_radius;
  const double x = -(i + 1) * (r + 1);
  QPainterPath path;
  if (i == count() - 1) {
    path.addEllipse(QPointF(x, r), r, r);
    return path;
  }
  // Qt turns angles anticlockwise: clockwise ones are negated.
  path.setFillRule(Qt::OddEvenFill);
  // A circle with a bite on its left. The bite is a circle of the same size centred one radius to
  // the left, so the first keeps 240 degrees of its edge and 120 degrees of the second cut in. The
  // left neighbour's centre is r + 1 away, which leaves a gap of 1 between the dots. The odd-even
  // rule keeps the twice-enclosed bite empty.
  path.arcMoveTo(QRectF(x - r, 0, 2 * r, 2 * r), -240);
  path.arcTo(QRectF(x - r, 0, 2 * r, 2 * r), -240, -240);
  path.arcTo(QRectF(x - 2 * r, 0, 2 * r, 2 * r), -300, -120);
  path.closeSubpath();
  return path;
}

// Draws leftwards from topRight. save() and restore() keep the shifted origin and the brush from
// reaching what the caller draws next with the same painter.
void TagPainter::paint(QPainter& painter, QPointF topRight) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(topRight);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < count(); ++i) {
    painter.setBrush(m_colors[size_t(i)]);
    painter.drawPath(dot(i));
  }
  painter.restore();
}

// ---- MoreButton ---------------------------------------------------------------

MoreButton::MoreButton(WindowContext& ctx, bool invert, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_invert(invert) {
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

void MoreButton::paintEvent(QPaintEvent*) {
  const auto& t = m_ctx.theme().tokens();
  const QColor title = styleColor(t.titleLarge, t);
  QColor icon = title;
  if (!m_hovered) icon.setAlphaF(0.5);
  // An exclusive-or: a plain button takes the page background on hover, while an inverted one has
  // it at rest and loses it on hover.
  const bool pageBg = m_hovered != m_invert;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(pageBg ? t.scaffoldBackground : t.background);
  p.drawEllipse(rect());
  p.setPen(icon);
  p.setFont(common::iconFont(18));
  p.drawText(rect(), Qt::AlignCenter, common::glyph(QStringLiteral("more_vert")));
}

void MoreButton::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}

void MoreButton::leaveEvent(QEvent*) {
  m_hovered = false;
  update();
}

// ---- PeerCard -----------------------------------------------------------------

struct PeerCard::Geometry {
  // All in card coordinates. tags is the top right corner the dots grow leftwards from, trailing
  // the top left corner of the button or box. note stays empty in the row layout, where
  // paintEvent() carves it out of host.
  QRectF colorBox, icon, key, body, dot, name, host, note;
  QPointF tags;
  double tagRadius = 3, radius = 5;
  QPoint trailing;
};

PeerCard::PeerCard(WindowContext& ctx, models::Peer peer, PeerTabIndex tab, Connect connect, MenuBuilder menu,
                   QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_peer(std::move(peer)),
      m_tab(tab),
      m_connect(std::move(connect)),
      m_menu(std::move(menu)) {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  m_more = new MoreButton(ctx, false, this);
  m_more->installEventFilter(this);
  auto* check = new SelectBox(this);
  check->installEventFilter(this);
  m_check = check;
  // Order matters: updateTrailing() sets m_trailing, which placeTrailing() dereferences.
  updateTrailing();
  placeTrailing();
  QObject::connect(&ctx.theme(), &common::MyTheme::changed, this, [this] {
    updateTrailing();
    update();
  });
}

QColor PeerCard::nameColor() const {
  const auto& t = m_ctx.theme().tokens();
  return styleColor(t.titleSmall, t);
}

void PeerCard::setPeer(models::Peer peer) {
  if (peer == m_peer) return;
  m_peer = std::move(peer);
  updateTrailing();
  update();
}

// Any type other than grid gets the row layout in parts(); isList() only decides the gap before
// the note.
bool PeerCard::isGrid() const {
  return PeerLists::of(m_ctx).peerCardUiType.value() == PeerUiType::grid;
}

bool PeerCard::isList() const {
  return PeerLists::of(m_ctx).peerCardUiType.value() == PeerUiType::list;
}

QString PeerCard::nameLine() const {
  return m_peer.alias.isEmpty() ? common::formatID(m_peer.id) : m_peer.alias;
}

// Gives user@host when both are known, or just the one that is, without the @. When user names are
// hidden the host name stands alone, even if empty.
QString PeerCard::hostLine() const {
  if (PeerLists::of(m_ctx).hideUsernameOnCard()) return m_peer.hostname;
  const bool both = !m_peer.username.isEmpty() && !m_peer.hostname.isEmpty();
  return m_peer.username + (both ? QStringLiteral("@") : QString()) + m_peer.hostname;
}

bool PeerCard::noteShown() const {
  return (m_tab == PeerTabIndex::ab || m_tab == PeerTabIndex::group) && !m_peer.note.isEmpty();
}

// Goes by the tab now open, where noteShown() goes by the tab the card was made for.
bool PeerCard::keyShown() const {
  auto& lists = PeerLists::of(m_ctx);
  return lists.tabs.currentTab() == int(PeerTabIndex::ab) && !lists.ab.isPersonal() &&
         !m_peer.password.isEmpty();
}

QColor PeerCard::identityColor() const {
  return common::str2color(m_peer.id + m_peer.platform, 127);
}

std::vector<QColor> PeerCard::tagColors() const {
  std::vector<QColor> out;
  const auto& ab = PeerLists::of(m_ctx).ab;
  for (int i = 0; i < m_peer.tags.size() && i < kMaxTagDots; ++i)
    out.push_back(ab.getCurrentAbTagColor(m_peer.tags[i]));
  return out;
}

QString PeerCard::cardTooltip() const {
  if (m_peer.tags.isEmpty()) return {};
  return common::translate(m_ctx, QStringLiteral("Tags")) + QStringLiteral(": ") +
         m_peer.tags.join(QStringLiteral(", "));
}

PeerCard::Geometry PeerCard::parts() const {
  Geometry g;
  const double w = width(), h = height();
  if (isGrid()) {
    const double bar = 36;
    g.radius = 14;
    g.colorBox = QRectF(0, 0, w, h - bar);
    g.body = QRectF(0, h - bar, w, bar);
    g.icon = QRectF((w - 60) / 2, 6, 60, 60);
    g.key = QRectF(12, 4, 12, 12);
    g.host = QRectF(8, 70, w - 16, 16);
    g.note = QRectF(8, 86, w - 16, 14);
    g.dot = QRectF(10, h - bar / 2 - 3, 6, 6);
    // On a 220 by 140 tile the name starts at 10 + 6 + 8 = 24 and is 160 wide, ending at 184; the
    // 28-wide button starts at 188, 4 below the top of the 36-high bar.
    g.name = QRectF(g.dot.right() + 8, h - bar, w - g.dot.right() - 8 - 36, bar);
    g.trailing = QPoint(int(w) - 32, int(h - bar + 4));
    g.tags = QPointF(w - 12, 4);
    g.tagRadius = 4;
    return g;
  }
  g.colorBox = QRectF(0, 0, 42, h);
  g.body = QRectF(42, 0, w - 42, h);
  g.icon = QRectF(6, (h - 30) / 2, 30, 30);
  g.key = QRectF(1, 1, 6, 6);
  g.trailing = QPoint(int(w) - 4 - 28, int((h - 28) / 2));
  const double left = 50, right = g.trailing.x() - 4;
  g.dot = QRectF(left, h / 2 - 11, 6, 6);
  g.name = QRectF(left + 14, 2, right - left - 14, h / 2 - 2);
  g.host = QRectF(left, h / 2, right - left, h / 2 - 3);
  g.tags = QPointF(w - 10, 2);
  return g;
}

void PeerCard::placeTrailing() {
  m_trailing->move(parts().trailing);
}

// Copies the selection state from the shared tabs model into the box and picks which child is
// m_trailing. It does not move that child: placeTrailing() has to follow, as in paintEvent().
void PeerCard::updateTrailing() {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  const bool selecting = tabs.multiSelectionMode();
  auto* check = static_cast<SelectBox*>(m_check);
  check->selected = tabs.isPeerSelected(m_peer.id);
  check->anchor = selecting && tabs.isShiftDown() && tabs.lastSelectedId() == m_peer.id;
  check->empty = styleColor(m_ctx.theme().tokens().titleLarge, m_ctx.theme().tokens());
  m_more->setVisible(!selecting);
  m_check->setVisible(selecting);
  m_trailing = selecting ? m_check : m_more;
  m_check->update();
}

void PeerCard::resizeEvent(QResizeEvent*) {
  placeTrailing();
}

void PeerCard::paintEvent(QPaintEvent*) {
  updateTrailing();
  placeTrailing();
  const auto& t = m_ctx.theme().tokens();
  const Geometry g = parts();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), g.radius, g.radius);
  p.setClipPath(clip);
  p.fillRect(g.colorBox, identityColor());
  p.fillRect(g.body, t.background);
  // Keeps the rendered image between repaints, such as those on hover, while the platform stays
  // the same. An empty platform gives a null image and the spot stays bare.
  if (m_platformOf != m_peer.platform || m_platform.isNull()) {
    m_platformOf = m_peer.platform;
    const int size = isGrid() ? 60 : 30;
    m_platform = m_peer.platform.isEmpty()
                     ? QImage()
                     : common::renderAsset(common::platformAssetName(m_peer.platform), size * 2, size * 2);
  }
  if (!m_platform.isNull()) p.drawImage(g.icon, m_platform);
  if (keyShown()) {
    p.setPen(Qt::white);
    p.setFont(common::iconFont(int(g.key.height())));
    p.drawText(g.key, Qt::AlignCenter, common::glyph(QStringLiteral("key")));
  }
  // Online dot and name.
  p.setPen(Qt::NoPen);
  p.setBrush(onlineColor(m_peer.online));
  p.drawEllipse(g.dot);
  QFont nameFont = font();
  nameFont.setPointSize(t.titleSmall.pointSize - (isGrid() ? 2 : 3));
  p.setFont(nameFont);
  p.setPen(nameColor());
  QFontMetricsF nameMetrics(nameFont);
  p.drawText(g.name, Qt::AlignVCenter | Qt::AlignLeft,
             nameMetrics.elidedText(nameLine(), Qt::ElideRight, g.name.width()));
  // Host line and note.
  QFont small = font();
  small.setPointSizeF(isGrid() ? 9 : 8.25);
  p.setFont(small);
  QFontMetricsF metrics(small);
  if (isGrid()) {
    QColor white(Qt::white);
    white.setAlphaF(0.7);
    p.setPen(white);
    p.drawText(g.host, Qt::AlignCenter, metrics.elidedText(hostLine(), Qt::ElideRight, g.host.width()));
    if (noteShown()) {
      white.setAlphaF(0.38);
      p.setPen(white);
      p.drawText(g.note, Qt::AlignCenter, metrics.elidedText(m_peer.note, Qt::ElideRight, g.note.width()));
    }
  } else {
    QColor faded = styleColor(t.titleLarge, t);
    faded.setAlphaF(0.6);
    p.setPen(faded);
    QRectF host = g.host;
    if (noteShown()) {
      const double noteGap = isList() ? 32 : 4;
      // The host text gets its own width but at most half the line, and the note the rest after
      // the gap. With 214 to share and a host text 150 wide in a list, the host is cut to 107 and
      // the note gets 214 - 107 - 32 = 75.
      const double hostWidth = std::min(metrics.horizontalAdvance(hostLine()), host.width() / 2);
      QRectF note = host.adjusted(hostWidth + noteGap, 0, 0, 0);
      host.setWidth(hostWidth);
      p.drawText(note, Qt::AlignVCenter | Qt::AlignLeft,
                 metrics.elidedText(m_peer.note, Qt::ElideRight, note.width()));
    }
    p.drawText(host, Qt::AlignVCenter | Qt::AlignLeft,
               metrics.elidedText(hostLine(), Qt::ElideRight, host.width()));
  }
  p.setClipping(false);
  if (const auto colors = tagColors(); !colors.empty()) TagPainter(colors, g.tagRadius).paint(p, g.tags);
  if (m_hover) {
    p.setPen(QPen(t.primary, 2));
    p.setBrush(Qt::NoBrush);
    const double r = isGrid() ? 16 : 5;
    // Inset by 1 because the 2-wide pen reaches 1 to each side of its path, which keeps the frame
    // within the card.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
  }
}

void PeerCard::enterEvent(QEnterEvent*) {
  m_hover = true;
  update();
}

void PeerCard::leaveEvent(QEvent*) {
  m_hover = false;
  update();
}

// A left press arms a timer that selects the card if it is still held after kLongPress;
// m_longPressed then tells mouseReleaseEvent() that the selecting is done. Moving too far or
// releasing first cancels the timer.
void PeerCard::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  m_pressedAt = e->position();
  m_longPressed = false;
  m_longPress = m_ctx.clock().oneShot(kLongPress, [this] {
    m_longPressed = true;
    PeerLists::of(m_ctx).tabs.select(m_peer);
  });
}

void PeerCard::mouseMoveEvent(QMouseEvent* e) {
  if (m_longPress.active() && QLineF(m_pressedAt, e->position()).length() > kPressSlop) m_longPress.cancel();
}

void PeerCard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  m_longPress.cancel();
  // The long press has selected already.
  if (std::exchange(m_longPressed, false)) return;
  if (rect().contains(e->position().toPoint())) PeerLists::of(m_ctx).tabs.select(m_peer);
}

// Qt sends this in place of the second press, so no long-press timer starts here, while the
// release that follows still reaches mouseReleaseEvent().
void PeerCard::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // In multi-selection its two releases have toggled the card already.
  if (PeerLists::of(m_ctx).tabs.multiSelectionMode()) return;
  if (m_connect) m_connect(m_peer.id);
}

bool PeerCard::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const Geometry g = parts();
    const QPointF at = help->pos();
    // The tag list is the fallback; a more specific spot under the pointer replaces it. The spots
    // are painted, not widgets, so they are hit-tested against parts().
    QString text = cardTooltip();
    if (g.dot.adjusted(-3, -4, 3, 4).contains(at))
      text = common::translate(m_ctx, m_peer.online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    else if (g.host.contains(at))
      text = hostLine();
    else if (noteShown() && isGrid() && g.note.contains(at))
      text = m_peer.note;
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(e);
}

bool PeerCard::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_more) {
    // Both halves of the click are consumed; passed on, the press would reach the card and arm its
    // long press. The menu opens on release, at the place of the press.
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      m_menuPos = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      openMenu(m_menuPos);
      return true;
    }
  }
  if (watched == m_check && e->type() == QEvent::MouseButtonRelease) {
    PeerLists::of(m_ctx).tabs.select(m_peer);
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void PeerCard::openMenu(QPoint globalPos) {
  m_menuPos = globalPos;
  m_scope.start([&] { return showMenuAt(globalPos); }, "Peer card", "the menu");
}

// The position comes by value, so the coroutine holds its own copy while the entries load. With no
// builder, or one that throws, no menu opens and menuShown() is not emitted.
QCoro::Task<void> PeerCard::showMenuAt(QPoint globalPos) {
  if (!m_menu) co_return;
  PeerMenuEntries entries;
  try {
    entries = co_await models::cancellable(m_menu());
  } catch (const std::exception& e) {
    qCWarning(lcHome).noquote() << "[Peer card] the menu failed:" << e.what();
    co_return;
  }
  QWidget* top = window();
  // Mapped to the window's own coordinates for the menu's anchor; a QRect made from two equal
  // points is 1 by 1, not empty.
  const QPoint at = top->mapFromGlobal(globalPos);
  auto* menu = common::showMenu(m_ctx, top, entries, QRect(at, at), common::kPageMenu);
  emit menuShown(menu);
}

}  // namespace app::desktop::widgets
