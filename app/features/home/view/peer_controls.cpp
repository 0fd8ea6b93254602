/*
 * Provides the small controls above a peer list: a hover button, the search field, the view and
 * sort menus and the refresh button. The choices live in the window's PeerLists properties: a
 * control sets the property at once, so whatever watches it follows, and the view and sort choices
 * are then also written to the local UI options in a background task. A dropdown remembers where
 * the mouse went down, opens a PeerChoiceMenu there on release, and the menu calls back with the
 * chosen value. The refresh button instead watches a busy flag owned by its caller and turns while
 * it is set.
 */
#include "features/home/view/peer_controls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::desktop::widgets {

using models::PeerLists;
using models::PeerUiType;

namespace {

// From the look's tokens: an icon is drawn before its label joins the window,
// while it still has the application's light palette.
QColor titleColor(WindowContext& ctx) {
  const auto& t = ctx.theme().tokens();
  return t.titleLarge.color.isValid() ? t.titleLarge.color : t.onSurface;
}

QString tx(WindowContext& ctx, const QString& key) {
  return common::translate(ctx, key);
}

void storeUiOption(WindowContext& ctx, const QString& key, const QString& value) {
  ctx.scope().start(
      [&] {
        // The key and value are passed as parameters so that they are copied into the coroutine's
        // frame; the write then no longer depends on the caller's strings.
        return [](WindowContext& c, QString k, QString v) -> QCoro::Task<void> {
          co_await c.bind().setLocalUiOption(k, v);
        }(ctx, key, value);
      },
      "Peers", "set_local_ui_option");
}

QString uiTypeIcon(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return QStringLiteral("grid_view");
    case PeerUiType::tile:
      return QStringLiteral("view_agenda");
    case PeerUiType::list:
      return QStringLiteral("view_list");
  }
  // Reached only by a value outside the enumerators; the icon name is then empty.
  return {};
}

// Opens `menu` at a point of the screen, inside the window's screen.
void popUp(QFrame* menu, QPoint globalPos) {
  // The size is settled before the menu is shown, so it appears at its final size.
  menu->adjustSize();
  menu->move(globalPos);
  menu->show();
}

}  // namespace

// ---- HoverAction --------------------------------------------------------------

HoverAction::HoverAction(WindowContext& ctx, QWidget* child, const QString& tooltip,
                         std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_onTap(std::move(onTap)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(5, 4, 5, 4);
  row->addWidget(child);
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
}

bool HoverAction::highlighted() const {
  // Besides hovering, an attached property highlights the button for as long as it holds false.
  // Without a property, hovering alone decides.
  return m_hovered || (hoverableWhenFalse && !hoverableWhenFalse->value());
}

void HoverAction::click() {
  if (m_onTap) m_onTap();
}

void HoverAction::paintEvent(QPaintEvent*) {
  if (!highlighted()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(m_ctx.theme().tokens().background);
  // One pixel stays free on the left and right, so the highlights of two neighbours do not touch.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 6, 6);
}

void HoverAction::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}

void HoverAction::leaveEvent(QEvent*) {
  m_hovered = false;
  update();
}

void HoverAction::mousePressEvent(QMouseEvent* e) {
  // The press reports its screen position before the release clicks, which lets a dropdown know
  // where to open. The base handler is not called, as it would ignore the event and the release
  // might then go to another widget.
  if (e->button() == Qt::LeftButton && onTapDown) onTapDown(e->globalPosition().toPoint());
}

void HoverAction::mouseReleaseEvent(QMouseEvent* e) {
  // Releasing outside the button cancels the click, as with ordinary push buttons.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

QLabel* peerIcon(WindowContext& ctx, const QString& name, int size) {
  auto* label = new QLabel;
  label->setObjectName(name);
  // Runs once now and again on each theme change, because the colour is baked into the pixmap. The
  // label is the connection's context, so the connection ends with it and the captured pointer is
  // not used afterwards.
  auto paint = [&ctx, label, name, size] {
    label->setPixmap(common::iconPixmap(name, titleColor(ctx), size));
  };
  paint();
  QObject::connect(&ctx.theme(), &common::MyTheme::changed, label, paint);
  label->setFixedSize(size, size);
  return label;
}

// ---- PeerSearchBar ------------------------------------------------------------

PeerSearchBar::PeerSearchBar(WindowContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  icon->setPixmap(common::iconPixmap(QStringLiteral("search"), ctx.theme().tokens().hintColor, 18));
  // The collapsed icon and the box share the row, and one of them is shown at a time; expand() and
  // the close button swap them.
  m_collapsed = new HoverAction(ctx, icon, tx(ctx, QStringLiteral("Search")), [this] { expand(); });
  m_collapsed->layout()->setContentsMargins(5, 4, 3, 4);
  row->addWidget(m_collapsed);

  m_box = new QFrame;
  m_box->setObjectName(QStringLiteral("peerSearchBox"));
  m_box->setFixedWidth(140);
  m_box->setStyleSheet(QStringLiteral("#peerSearchBox{background:%1;border-radius:6px;}")
                           .arg(ctx.theme().tokens().background.name()));
  auto* inner = new QHBoxLayout(m_box);
  inner->setContentsMargins(4, 0, 2, 0);
  inner->setSpacing(2);
  auto* boxIcon = new QLabel;
  boxIcon->setPixmap(common::iconPixmap(QStringLiteral("search"), ctx.theme().tokens().hintColor, 18));
  inner->addWidget(boxIcon);
  m_field = new QLineEdit;
  m_field->setObjectName(QStringLiteral("peerSearchField"));
  m_field->setFrame(false);
  m_field->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;font-size:14px;}"));
  // The field takes over a search text that is already set, though the bar itself starts
  // collapsed.
  m_field->setText(PeerLists::of(ctx).peerSearchText.value());
  m_field->setPlaceholderText(tx(ctx, QStringLiteral("Search ID")));
  inner->addWidget(m_field, 1);
  auto* close = new QLabel;
  close->setPixmap(common::iconPixmap(QStringLiteral("close"), ctx.theme().tokens().hintColor, 16));
  m_close = new HoverAction(ctx, close, tx(ctx, QStringLiteral("Close")), [this] {
    m_field->clear();
    // clear() does not emit textEdited, which reports the user's edits only, so the search text
    // has to be reset here or the list would stay filtered.
    PeerLists::of(m_ctx).peerSearchText = QString();
    m_expanded = false;
    m_box->hide();
    m_collapsed->show();
  });
  static_cast<HoverAction*>(m_close)->layout()->setContentsMargins(2, 2, 2, 2);
  inner->addWidget(m_close);
  row->addWidget(m_box);
  m_box->hide();
  connect(m_field, &QLineEdit::textEdited, this,
          [this](const QString& text) { PeerLists::of(m_ctx).peerSearchText = text; });
  // The hint shows only while the field does not have the focus; focus
  // changes select the whole text.
  connect(qApp, &QApplication::focusChanged, m_field, [this](QWidget* old, QWidget* now) {
    // focusChanged reports every focus move in the application; those that neither leave nor enter
    // the field are dropped.
    if (old != m_field && now != m_field) return;
    m_field->setPlaceholderText(now == m_field ? QString() : tx(m_ctx, QStringLiteral("Search ID")));
    m_field->selectAll();
  });
}

void PeerSearchBar::expand() {
  m_expanded = true;
  m_collapsed->hide();
  m_box->show();
  // Focus comes last, once the box is visible. It also triggers the handler above, which removes
  // the hint and selects the old text, so typing replaces it.
  m_field->setFocus();
}

// ---- PeerChoiceMenu -----------------------------------------------------------

PeerChoiceMenu::PeerChoiceMenu(WindowContext& ctx, const QString& header, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_ctx(ctx) {
  // As a popup the menu closes on a click outside it, and closing deletes it. Whoever keeps a
  // pointer to it across time needs a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("peerChoiceMenu"));
  const auto& t = ctx.theme().tokens();
  setStyleSheet(QStringLiteral("#peerChoiceMenu{background:%1;border:1px solid %2;border-radius:%3px;}")
                    .arg(t.popupMenuBackground.name(), t.popupMenuBorder.name())
                    .arg(t.popupMenuRadius));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(0);
  auto* title = new QLabel(header);
  // Disabled so that the header is drawn greyed and reads as a caption, not as a choice.
  title->setEnabled(false);
  title->setContentsMargins(16, 0, 16, 0);
  title->setFixedHeight(36);
  QFont f = title->font();
  f.setPixelSize(14);
  f.setWeight(QFont::Normal);
  title->setFont(f);
  column->addWidget(title);
}

void PeerChoiceMenu::addChoice(const QString& label, const QString& iconName, bool checked, bool enabled,
                               std::function<void()> choose) {
  auto* row = new QWidget;
  row->setFixedHeight(36);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 0, 8, 0);
  // A choice with an icon shows just the icon and carries its label as a tooltip; one without
  // shows the text.
  QLabel* title = iconName.isEmpty() ? new QLabel(label) : peerIcon(m_ctx, iconName);
  if (!iconName.isEmpty()) title->setToolTip(label);
  h->addWidget(title);
  h->addSpacing(24);
  h->addStretch(1);
  auto* radio = new QRadioButton;
  // Auto-exclusion works among buttons of one parent, and here each radio sits in a row of its
  // own. choose() therefore sets the checks of all rows itself.
  radio->setAutoExclusive(false);
  radio->setChecked(checked);
  radio->setEnabled(enabled);
  h->addWidget(radio);
  // The index is taken before the callback is appended, so the first row gets 0. Callbacks, labels
  // and radio buttons must stay in step, as choose() uses one number for them.
  const int index = int(m_choices.size());
  m_choices.push_back(std::move(choose));
  m_labels << label;
  connect(radio, &QRadioButton::clicked, this, [this, index] { this->choose(index); });
  layout()->addWidget(row);
}

QStringList PeerChoiceMenu::labels() const {
  return m_labels;
}

bool PeerChoiceMenu::choose(int row) {
  const auto radios = findChildren<QRadioButton*>();
  // An unknown or disabled row changes nothing and calls nothing.
  if (row < 0 || row >= radios.size() || !radios[row]->isEnabled()) return false;
  // A click may have just unchecked the row that was checked; this checks it again. With three
  // rows, row 1 gives off, on, off. setChecked does not emit clicked, so choose() is not entered a
  // second time.
  for (int i = 0; i < radios.size(); ++i) radios[i]->setChecked(i == row);
  m_choices[size_t(row)]();
  return true;
}

bool PeerChoiceMenu::isChecked(int row) const {
  const auto radios = findChildren<QRadioButton*>();
  return row >= 0 && row < radios.size() && radios[row]->isChecked();
}

// ---- PeerViewDropdown ---------------------------------------------------------

PeerViewDropdown::PeerViewDropdown(WindowContext& ctx, QWidget* parent)
    : HoverAction(ctx, new QLabel, tx(ctx, QStringLiteral("Change view")), {}, parent), m_ctx(ctx) {
  setObjectName(QStringLiteral("peerViewDropdown"));
  // The base constructor has put the label into its layout and so made it a child, which is how it
  // is found again here.
  m_icon = findChild<QLabel*>();
  m_icon->setFixedSize(18, 18);
  auto paintIcon = [this] {
    m_icon->setPixmap(
        common::iconPixmap(uiTypeIcon(PeerLists::of(m_ctx).peerCardUiType.value()), titleColor(m_ctx), 18));
  };
  paintIcon();
  // The notifier fires on later changes only, hence the direct call before it. m_follow has to be
  // kept, since the subscription ends when the notifier is destroyed.
  m_follow = PeerLists::of(ctx).peerCardUiType.addNotifier(paintIcon);
  connect(&ctx.theme(), &common::MyTheme::changed, this, paintIcon);
  onTapDown = [this](QPoint at) { m_tapDown = at; };
  setOnTap([this] { openMenu(); });
}

void PeerViewDropdown::openMenu() {
  auto& lists = PeerLists::of(m_ctx);
  // When the option is fixed the menu still opens and shows the current view, but its radios are
  // disabled.
  const bool fixed = common::isOptionFixed(m_ctx, QStringLiteral("peer-card-ui-type"));
  m_menu = new PeerChoiceMenu(m_ctx, tx(m_ctx, QStringLiteral("Change view")), window());
  // Indexed by the enum's number, so the order must follow the values of PeerUiType.
  static const char* const names[] = {"Big tiles", "Small tiles", "List"};
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    // The menu can be dismissed, and thereby deleted, while the option is still being stored; the
    // guarded pointer then skips the close.
    QPointer<PeerChoiceMenu> menu = m_menu;
    m_menu->addChoice(
        tx(m_ctx, QString::fromLatin1(names[int(type)])), uiTypeIcon(type),
        lists.peerCardUiType.value() == type, !fixed, [this, type, menu] {
          // Setting the property comes first: the button's icon changes at once, without waiting
          // for the write.
          PeerLists::of(m_ctx).peerCardUiType = type;
          m_ctx.scope().start(
              [&] {
                return [](WindowContext& c, int t, QPointer<PeerChoiceMenu> m) -> QCoro::Task<void> {
                  co_await c.bind().setLocalUiOption(QStringLiteral("peer-card-ui-type"), QString::number(t));
                  if (m) m->close();
                }(m_ctx, int(type), menu);
              },
              "Peers", "peer-card-ui-type");
        });
  }
  // Without a recorded press, for instance when click() is called directly, the menu opens below
  // the button's left corner.
  popUp(m_menu, m_tapDown.isNull() ? mapToGlobal(rect().bottomLeft()) : m_tapDown);
}

// ---- PeerSortDropdown ---------------------------------------------------------

PeerSortDropdown::PeerSortDropdown(WindowContext& ctx, QWidget* parent)
    : HoverAction(ctx, peerIcon(ctx, QStringLiteral("sort")), tx(ctx, QStringLiteral("Sort by")), {}, parent),
      m_ctx(ctx) {
  setObjectName(QStringLiteral("peerSortDropdown"));
  auto& lists = PeerLists::of(ctx);
  // A sort value that is not among the known ones would leave the menu with no row checked. The
  // first known value replaces it, both in the property and in the stored option.
  if (!models::isPeerSortValue(lists.peerSort.value())) {
    lists.peerSort = models::kPeerSortValues[0];
    storeUiOption(ctx, QStringLiteral("peer-sorting"), models::kPeerSortValues[0]);
  }
  onTapDown = [this](QPoint at) { m_tapDown = at; };
  setOnTap([this] { openMenu(); });
}

void PeerSortDropdown::openMenu() {
  auto& lists = PeerLists::of(m_ctx);
  m_menu = new PeerChoiceMenu(m_ctx, tx(m_ctx, QStringLiteral("Sort by")), window());
  for (const QString& key : models::kPeerSortValues) {
    // The sort keys double as translation keys for their labels, and the checked row is the one
    // equal to the current key.
    m_menu->addChoice(tx(m_ctx, key), QString(), lists.peerSort.value() == key, true, [this, key] {
      PeerLists::of(m_ctx).peerSort = key;
      m_ctx.scope().start(
          [&] {
            return [](WindowContext& c, QString k) -> QCoro::Task<void> {
              co_await c.bind().setLocalUiOption(QStringLiteral("peer-sorting"), k);
            }(m_ctx, key);
          },
          "Peers", "peer-sorting");
    });
  }
  popUp(m_menu, m_tapDown.isNull() ? mapToGlobal(rect().bottomLeft()) : m_tapDown);
}

// ---- RefreshWidget ------------------------------------------------------------

RefreshWidget::RefreshWidget(WindowContext& ctx, std::function<void()> onTap, QProperty<bool>& busy,
                             QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_onTap(std::move(onTap)), m_busy(busy) {
  setFixedSize(28, 26);
  setToolTip(tx(ctx, QStringLiteral("Refresh")));
  setCursor(Qt::PointingHandCursor);
  m_animation = new QVariantAnimation(this);
  m_animation->setDuration(200);
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_angle = v.toDouble();
    update();
  });
  connect(m_animation, &QVariantAnimation::finished, this, [this] {
    // A turn that reaches its end starts another while the work goes on. When busy turns false the
    // current turn still finishes, so the icon comes to rest upright as it began.
    if (m_busy.value()) turn();
  });
  m_busyNotifier = m_busy.addNotifier([this] {
    if (m_busy.value()) turn();
  });
}

void RefreshWidget::turn() {
  m_turns += 1;
  // Stopping part way does not emit finished, so no extra turn is started. The new one begins at
  // the present angle and ends on a whole number of turns: a second click at 180 degrees runs from
  // 180 to 720 in the same 200 ms, without a jump.
  m_animation->stop();
  m_animation->setStartValue(m_angle);
  m_animation->setEndValue(m_turns * 360.0);
  m_animation->start();
}

void RefreshWidget::click() {
  // The click gives one turn of its own, so the user sees a response even if the action never sets
  // busy.
  turn();
  if (m_onTap) m_onTap();
}

void RefreshWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (m_hovered) {
    p.setPen(Qt::NoPen);
    p.setBrush(m_ctx.theme().tokens().background);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 6, 6);
  }
  // In the fixed size of 28 by 26 the integer centre is (13, 12), so the unrotated icon covers x 4
  // to 22 and y 3 to 21. The highlight is drawn before this, as it must not turn along.
  p.translate(rect().center());
  // Turned upside down, then by the animation.
  p.rotate(180 + m_angle);
  const QPixmap icon = common::iconPixmap(QStringLiteral("refresh"), titleColor(m_ctx), 18);
  p.drawPixmap(QRectF(-9, -9, 18, 18), icon, icon.rect());
}

void RefreshWidget::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}

void RefreshWidget::leaveEvent(QEvent*) {
  m_hovered = false;
  update();
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

}  // namespace app::desktop::widgets
