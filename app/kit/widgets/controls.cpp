/*
 * Builds small Qt controls that are styled when constructed and report back through callbacks. The
 * two turning widgets keep a position that an animation or a timer advances before asking for a
 * repaint. For type-to-search, an event filter on the list feeds typed text to a
 * TimeoutStringBuffer, whose answer picks the callback that gets the collected text.
 * BlockableOverlay lies over a page and follows its own property middleBlocked, showing itself
 * while that is true.
 */
#include "kit/widgets/controls.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"

namespace app::common {

namespace {

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

constexpr int kMinEdge = 20;
constexpr int kMaxEdge = 150;

}  // namespace

// ---- ComboBox ------------------------------------------------------------------

ComboBox::ComboBox(WindowContext& ctx, QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(QString)> onChanged, bool enabled)
    : m_keys(std::move(keys)), m_onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("keyedCombo"));
  addItems(values);
  // indexOf gives -1 for an unknown key, which max turns into 0: with keys a, b, c the key "b"
  // gives 1 and "x" gives 0. Keys and values are matched by index, so both lists need the same
  // order.
  m_shown = std::max<int>(0, m_keys.indexOf(initialKey));
  setCurrentIndex(m_shown);
  setEnabled(enabled);
  setFixedHeight(42);
  const ThemeTokens& t = ctx.theme().tokens();
  const QColor text = t.titleSmall.color.isValid() ? t.titleSmall.color : t.onSurface;
  QColor disabled = text;
  disabled.setAlphaF(text.alphaF() * 0.6);
  setStyleSheet(QStringLiteral("QComboBox#keyedCombo{border:1px solid %1;border-radius:8px;padding-left:15px;"
                               "font-size:15px;background:transparent;color:%2;}"
                               "QComboBox#keyedCombo:disabled{border-color:rgba(204,204,204,255);color:%3;}"
                               "QComboBox#keyedCombo::drop-down{border:none;width:35px;}"
                               "QComboBox#keyedCombo QAbstractItemView{background:%4;color:%2;}")
                    .arg(rgba(t.color.border2), rgba(text), rgba(disabled), rgba(t.popupMenuBackground)));
  // activated reports the user's choice, not setCurrentIndex, so the initial key is not announced.
  // Picking the shown entry again is dropped. m_shown is set before the callback, where
  // currentKey() thus already answers the new key.
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (index == m_shown || index < 0 || index >= m_keys.size()) return;
    m_shown = index;
    if (m_onChanged) m_onChanged(m_keys[index]);
  });
}

QString ComboBox::currentKey() const {
  return m_keys.value(m_shown);
}

// ---- buttons -------------------------------------------------------------------

FixedWidthButton::FixedWidthButton(WindowContext& ctx, const QString& text, std::function<void()> onTap) {
  setObjectName(QStringLiteral("fixedWidthButton"));
  setText(translate(ctx, text));
  // 150 wide where there is room; a narrow card gets a narrower button rather
  // than being pushed past its pane.
  setMaximumWidth(150);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // No name in the selectors: callers rename the button. The font is set below.
  setStyleSheet(
      QStringLiteral("QPushButton{color:white;padding:8px 12px;"
                     "border:1px solid white;border-radius:10px;background:transparent;}"
                     "QPushButton:hover{border-color:rgba(153,153,153,255);}"
                     "QPushButton:pressed{background:rgba(0,113,255,255);"
                     "border-color:rgba(0,113,255,255);}"));
  // Shrinks the text down to 12 px to fit one line.
  QFont f = font();
  // The translated text has 150 - 16 - 24 = 110 px. The first size that fits, from 20 down, stays
  // in f; a text too wide even at 12 px ends the loop with 12.
  for (int px = 20; px >= 12; --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).horizontalAdvance(this->text()) <= 150 - 2 * 8 - 2 * 12) break;
  }
  setFont(f);
  if (onTap) connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

ActionIcon::ActionIcon(WindowContext& ctx, const QString& iconName, const QString& message,
                       std::function<void()> onTap, bool isClose, int iconSize, int boxSize) {
  const TabbarTheme& tab = ctx.theme().tabbar();
  setObjectName(QStringLiteral("actionIcon"));
  setToolTip(translate(ctx, message));
  setFixedSize(boxSize, boxSize);
  setIconSize(QSize(iconSize, iconSize));
  setAutoRaise(true);
  const QColor color = onTap ? tab.unselectedCloseIconColor : QColor(Qt::gray);
  QIcon glyph = common::icon(iconName, color, iconSize);
  // The Active pixmap is the one drawn under the pointer, so the close glyph turns white on its
  // red hover background.
  if (onTap && isClose) glyph.addPixmap(iconPixmap(iconName, Qt::white, iconSize), QIcon::Active);
  setIcon(glyph);
  const QColor hover = isClose ? QColor(0xC4, 0x2B, 0x1C) : tab.hoverColor;
  if (onTap) {
    setStyleSheet(QStringLiteral("QToolButton#actionIcon{border:none;background:transparent;}"
                                 "QToolButton#actionIcon:hover{background:%1;}")
                      .arg(rgba(hover)));
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  } else {
    setStyleSheet(QStringLiteral("QToolButton#actionIcon{border:none;background:transparent;}"));
  }
}

// ---- EdgeThicknessControl ------------------------------------------------------

EdgeThicknessControl::EdgeThicknessControl(WindowContext& ctx, double value,
                                           std::function<void(double)> onChanged)
    : QSlider(Qt::Horizontal), m_primary(ctx.theme().tokens().primary) {
  setRange(kMinEdge, kMaxEdge);
  // Adding 0.5 before the cut to int rounds: 49.6 becomes 50. The range is set first so that
  // QSlider clamps the value, 200 to 150 for instance, and the connection comes later so that
  // onChanged does not hear the initial value.
  setValue(int(value + 0.5));
  setMinimumHeight(28);
  setAccessibleDescription(QString::number(this->value()) + QStringLiteral("px"));
  connect(this, &QSlider::valueChanged, this, [this, onChanged = std::move(onChanged)](int v) {
    setAccessibleDescription(QString::number(v) + QStringLiteral("px"));
    if (onChanged) onChanged(v);
  });
}

QString EdgeThicknessControl::thumbLabel() const {
  return QString::number(value()) + QStringLiteral("px");
}

void EdgeThicknessControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int thumbW = 52, thumbH = 24;
  const double fraction = double(value() - minimum()) / std::max(1, maximum() - minimum());
  // The thumb's centre runs from half a thumb inside the left edge to half a thumb inside the
  // right one. At width 182 and value 85 the fraction is 65 / 130 = 0.5, so x = 26 + 0.5 * 130 =
  // 91.
  const double x = thumbW / 2.0 + fraction * (width() - thumbW);
  const double cy = height() / 2.0;
  QColor inactive = m_primary;
  inactive.setAlphaF(0.1);
  p.fillRect(QRectF(thumbW / 2.0, cy - 2, width() - thumbW, 4), inactive);
  p.fillRect(QRectF(thumbW / 2.0, cy - 2, x - thumbW / 2.0, 4), isEnabled() ? m_primary : QColor(Qt::gray));
  p.setPen(Qt::NoPen);
  p.setBrush(isEnabled() ? m_primary : QColor(Qt::gray));
  p.drawRoundedRect(QRectF(x - thumbW / 2.0, cy - thumbH / 2.0, thumbW, thumbH), 4, 4);
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(x - 24, cy - thumbH / 2.0, 48, thumbH), Qt::AlignCenter, thumbLabel());
}

// ---- DraggableDivider ----------------------------------------------------------

DraggableDivider::DraggableDivider(std::function<void(double)> onMove, QWidget* parent)
    : QWidget(parent), m_onMove(std::move(onMove)) {
  setCursor(Qt::SizeHorCursor);
  setFixedWidth(9);  // the line and room to grab it
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(QRect(width() / 2, 0, 1, height()), QColor::fromRgba(0xC8B1AFAF));
}

void DraggableDivider::mousePressEvent(QMouseEvent* event) {
  // Screen coordinates, because the divider itself moves when the callback resizes the columns; a
  // position relative to the widget would shift under the pointer.
  m_lastX = event->globalPosition().x();
}

// Reports steps, not the distance from the press: pressed at 100 and dragged over 104 to 103,
// onMove gets 4 and then -1.
void DraggableDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!m_lastX || !(event->buttons() & Qt::LeftButton)) return;
  const double x = event->globalPosition().x();
  if (m_onMove) m_onMove(x - *m_lastX);
  m_lastX = x;
}

AnimatedRotationWidget::AnimatedRotationWidget(const QIcon& icon, std::function<void()> onPressed,
                                               QWidget* parent)
    : QToolButton(parent), m_onPressed(std::move(onPressed)), m_animation(new QVariantAnimation(this)) {
  setIcon(icon);
  setAutoRaise(true);
  m_animation->setDuration(200);
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_shown = v.toDouble();
    update();
  });
  // m_turns is the target and m_shown is where the icon stands. Starting from m_shown lets a click
  // in mid-turn go on without a jump: at 0.5 a second click runs from 0.5 to 2. The action runs as
  // the turn starts and does not wait for its end.
  connect(this, &QToolButton::clicked, this, [this] {
    m_turns += 1;
    m_animation->stop();
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(m_turns);
    m_animation->start();
    if (m_onPressed) m_onPressed();
  });
}

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  // The angle needs just the fraction of the turns: 1.25 draws at 90 degrees. The origin is
  // already at the centre, so the icon spins around its middle.
  p.rotate(360.0 * (m_shown - std::floor(m_shown)));
  const QSize size = iconSize();
  p.drawPixmap(QRect(-size.width() / 2, -size.height() / 2, size.width(), size.height()),
               icon().pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled));
}

CircularProgressIndicator::CircularProgressIndicator(QColor color, int size, int stroke, QWidget* parent)
    : QWidget(parent), m_color(color), m_stroke(stroke) {
  setFixedSize(size, size);
  auto* timer = new QTimer(this);
  timer->setInterval(16);
  connect(timer, &QTimer::timeout, this, [this] {
    // 6 degrees every 16 ms make a full circle in 60 ticks, just under a second.
    m_angle = (m_angle + 6) % 360;
    update();
  });
  timer->start();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(m_color, m_stroke, Qt::SolidLine, Qt::RoundCap));
  const int inset = m_stroke - 1;
  // drawArc counts in sixteenths of a degree, counter-clockwise for positive values: the negated
  // start turns the arc clockwise, and 270 * 16 spans three quarters of the circle.
  p.drawArc(rect().adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

QLabel* infoTooltipIcon(WindowContext& ctx) {
  auto* label = new QLabel;
  label->setPixmap(iconPixmap(QStringLiteral("help_outline"), ctx.theme().tokens().hintColor, 16));
  label->setContentsMargins(6, 0, 6, 0);
  label->setToolTip(translate(ctx, QStringLiteral("shortcut-passthrough-tip")));
  label->setToolTipDuration(6000);
  return label;
}

// ---- type to search ------------------------------------------------------------

TimeoutStringBuffer::TimeoutStringBuffer(std::function<qint64()> now) : m_now(std::move(now)) {
  if (!m_now) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    m_now = [clock] { return clock->elapsed(); };
  }
  m_last = m_now();
}

// "a" then "b" within 1500 ms search for "ab"; "a" then "a" answer next and keep the text "a";
// "a", "b", "b" search for "abb", since "b" differs from "ab". m_last moves with each key, so the
// limit applies to the pause between two keys, not to the whole word.
models::ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString c = character.toLower();
  const qint64 now = m_now();
  auto answer = models::ListSearchAction::search;
  if (now - m_last > 1500) {
    m_text = c;
  } else if (c != m_text) {
    m_text += c;
  } else {
    answer = models::ListSearchAction::next;
  }
  m_last = now;
  return answer;
}

namespace {

// A child of the target, so it is deleted with it and nobody has to keep it. Target and buffer
// must not be null; the callbacks may be empty.
class SearchKeys : public QObject {
 public:
  SearchKeys(QWidget* target, std::shared_ptr<TimeoutStringBuffer> buffer, std::function<void(QString)> next,
             std::function<void(QString)> search)
      : QObject(target), m_buffer(std::move(buffer)), m_next(std::move(next)), m_search(std::move(search)) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Arrow keys have no text, and Backspace or Escape carry a control character; neither may
    // enter the search text.
    if (text.isEmpty() || !text[0].isPrint()) return false;
    const auto action = m_buffer->input(text);
    const auto& call = action == models::ListSearchAction::next ? m_next : m_search;
    if (call) call(m_buffer->text());
    // The key is observed, not consumed, so the target's own key handling still runs.
    return false;
  }

 private:
  std::shared_ptr<TimeoutStringBuffer> m_buffer;
  std::function<void(QString)> m_next, m_search;
};

}  // namespace

void listSearchActionListener(QWidget* target, std::shared_ptr<TimeoutStringBuffer> buffer,
                              std::function<void(QString)> next, std::function<void(QString)> search) {
  new SearchKeys(target, std::move(buffer), std::move(next), std::move(search));
}

// ---- BlockableOverlay ----------------------------------------------------------

BlockableOverlay::BlockableOverlay(QWidget* page) : QWidget(page) {
  setGeometry(page->rect());
  page->installEventFilter(this);
  // The notifier must be kept in m_follow, as destroying it ends the subscription. addNotifier
  // does not call back at once, so hide() below sets the first state. raise() puts the layer above
  // siblings added since.
  m_follow = middleBlocked.addNotifier([this] {
    setVisible(middleBlocked.value());
    if (middleBlocked.value()) raise();
  });
  hide();
}

void BlockableOverlay::setMiddleBlocked(bool blocked) {
  if (middleBlocked.value() != blocked) middleBlocked = blocked;
}

bool BlockableOverlay::eventFilter(QObject* watched, QEvent* event) {
  // No layout manages the layer, so it has to copy the page's size on each resize to keep covering
  // it.
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void BlockableOverlay::mousePressEvent(QMouseEvent* event) {
  // Accepting stops the press from travelling up to the page, which is the parent widget.
  event->accept();
  if (onBlockedClick) onBlockedClick();
}

}  // namespace app::common
