/*
 * Turns menu entries into a column of rows, opens that column as a popup placed against a window,
 * and carries clicks back to the entries. The PopupMenu constructor has each entry build its rows;
 * a click on an entry's control may close the menu first, then runs the action or writes the
 * option. Option writes are coroutines that update curOption, whose notifier sets the check box.
 * The handlers hold raw pointers to the entries, so the menu shares ownership of them and deletes
 * its rows before letting go.
 */
#include "kit/widgets/popup_menu.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/log.h"
#include "kit/theme.h"
#include "kit/translate.h"

namespace app::common {

namespace {

// The row every entry sits in: at least the entry height, highlighted under
// the pointer; a click the entry's own control does not take closes the menu.
class MenuRow : public QWidget {
 public:
  MenuRow(PopupMenu& menu, QColor hover, int height) : m_menu(menu), m_hover(hover) {
    setMinimumHeight(height);
    // Makes Qt repaint the row when the pointer enters or leaves; paintEvent tests underMouse()
    // and would otherwise keep a stale highlight.
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void hold(QWidget* content) { layout()->addWidget(content); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (underMouse()) QPainter(this).fillRect(rect(), m_hover);
  }
  // Accepting the press stops it from travelling on to the parent widget.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A press that is dragged off the row and released elsewhere leaves the menu open.
    if (rect().contains(e->position().toPoint())) m_menu.close();
  }

 private:
  PopupMenu& m_menu;
  QColor m_hover;
};

// The entry's own button: a flat text aligned to the start, exactly 20 high.
QPushButton* entryButton(const QString& text, bool enabled, const QMargins& padding, const ThemeTokens& t) {
  auto* button = new QPushButton(text);
  button->setObjectName(QStringLiteral("menuEntry"));
  button->setFlat(true);
  button->setFixedHeight(20);
  button->setEnabled(enabled);
  const QColor color = t.titleLarge.color.isValid() ? t.titleLarge.color : t.onSurface;
  // Padding runs top, right, bottom, left, with 16 added on the left: default margins give 0, 0,
  // 0, 16.
  button->setStyleSheet(
      QStringLiteral("QPushButton#menuEntry{border:none;background:transparent;text-align:left;"
                     "font-size:14px;font-weight:400;color:%1;padding:%2px %3px %4px %5px;}"
                     "QPushButton#menuEntry:disabled{color:grey;}")
          .arg(color.name(QColor::HexArgb))
          .arg(padding.top())
          .arg(padding.right())
          .arg(padding.bottom())
          .arg(padding.left() + 16));
  return button;
}

}  // namespace

// ---- entries -------------------------------------------------------------------

std::vector<QWidget*> MenuEntryDivider::build(WindowContext& ctx, const MenuConfig& config, PopupMenu&) {
  // A plain widget instead of a MenuRow, so it has no highlight and does not close the menu when
  // clicked. The layout centres the line in the configured height, 3 in kPageMenu and 12 in
  // kTabMenu.
  auto* divider = new QWidget;
  divider->setFixedHeight(config.dividerHeight);
  auto* line = new QFrame(divider);
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(
      QStringLiteral("color:%1;").arg(ctx.theme().tokens().popupMenuBorder.name(QColor::HexArgb)));
  auto* layout = new QVBoxLayout(divider);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(line, 0, Qt::AlignVCenter);
  return {divider};
}

MenuEntryButton::MenuEntryButton(QString text, std::function<void()> proc, bool dismiss)
    : text(std::move(text)), proc(std::move(proc)) {
  dismissOnClicked = dismiss;
}

std::vector<QWidget*> MenuEntryButton::build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) {
  // The notifier below needs a property to watch, so an absent one is created as true and stays
  // with the entry.
  if (!enabled) enabled = std::make_shared<QProperty<bool>>(true);
  auto* row = new MenuRow(menu, ctx.theme().tokens().hoverColor, config.height);
  auto* button = entryButton(translate(ctx, text), enabled->value(), padding, ctx.theme().tokens());
  if (config.boxWidth) button->setFixedWidth(*config.boxWidth);
  QPointer<PopupMenu> menuRef(&menu);
  // The menu closes before proc runs, but close() merely hides it and schedules deletion, so the
  // menu still holds this entry. In an inline menu outside a popup canClose() is false:
  // dismissCallback is skipped and proc still runs.
  QObject::connect(button, &QPushButton::clicked, button, [this, menuRef] {
    if (dismissOnClicked && menuRef && menuRef->canClose()) {
      menuRef->close();
      if (dismissCallback) dismissCallback();
    }
    if (proc) proc();
  });
  // Follows `enabled` while the menu is open.
  auto* follower = new QObject(button);
  // The subscription lasts as long as its notifier object. The connection on the follower, a child
  // of the button, owns it, so it ends when the button is destroyed.
  auto notifier = std::make_shared<QPropertyNotifier>(
      enabled->addNotifier([button, flag = enabled] { button->setEnabled(flag->value()); }));
  QObject::connect(follower, &QObject::destroyed, [notifier] {});
  row->hold(button);
  return {row};
}

std::vector<QWidget*> MenuEntrySwitchBase::build(WindowContext& ctx, const MenuConfig& config,
                                                 PopupMenu& menu) {
  auto* row = new MenuRow(menu, ctx.theme().tokens().hoverColor, config.height);
  auto* button = entryButton(translate(ctx, text), isEnabled(), padding, ctx.theme().tokens());
  if (config.boxWidth) button->setFixedWidth(*config.boxWidth);
  auto* box = new QCheckBox(button);
  box->setObjectName(QStringLiteral("menuCheck"));
  box->setChecked(curOption.value());
  box->setEnabled(isEnabled());
  // This layout sits inside the button itself: the stretch pushes the box to the right end, 8
  // short of the edge.
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(0, 0, 8, 0);
  layout->addStretch();
  layout->addWidget(box);
  // Room for the box after the label.
  button->setMinimumWidth(button->sizeHint().width() + 32);
  QPointer<PopupMenu> menuRef(&menu);
  auto tryPop = [this, menuRef] {
    if (dismissOnClicked && menuRef && menuRef->canClose()) {
      menuRef->close();
      if (dismissCallback) dismissCallback();
    }
  };
  // The row does not toggle the box; it asks for the opposite of curOption, and the box moves once
  // curOption changes.
  QObject::connect(button, &QPushButton::clicked, button, [this, tryPop] {
    tryPop();
    (void)setOption(!curOption.value());
  });
  // Listens to clicked, not toggled: setChecked() in the notifier below emits toggled, which would
  // write the option again. The argument is the state after the click.
  QObject::connect(box, &QCheckBox::clicked, box, [this, tryPop](bool checked) {
    tryPop();
    (void)setOption(checked);
  });
  auto notifier =
      std::make_shared<QPropertyNotifier>(curOption.addNotifier([box = QPointer<QCheckBox>(box), this] {
        if (box) box->setChecked(curOption.value());
      }));
  QObject::connect(box, &QObject::destroyed, [notifier] {});
  row->hold(button);
  return {row};
}

MenuEntrySwitch::MenuEntrySwitch(QString text, std::function<QCoro::Task<bool>()> getter,
                                 std::function<QCoro::Task<>(bool)> setter, bool dismiss)
    : MenuEntrySwitchBase(std::move(text)), m_getter(std::move(getter)), m_setter(std::move(setter)) {
  dismissOnClicked = dismiss;
  // The coroutine lambda captures nothing; its arguments are copied into its frame, so it can
  // outlast this constructor. Until the getter finishes, curOption stays false, and if the entry
  // has gone by then the result is dropped.
  [](MenuEntrySwitch* self, std::weak_ptr<char> life) -> QCoro::Task<> {
    try {
      const bool value = co_await self->m_getter();
      if (!life.expired()) self->curOption = value;
    } catch (const std::exception& e) {
      qCDebug(lcKit).noquote() << "[MenuEntrySwitch]" << e.what();
    }
  }(this, m_life);
}

QCoro::Task<> MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value) co_return;
  // Copied to a local because after a co_await the entry may be destroyed, and then even m_life
  // could not be read.
  const std::weak_ptr<char> life = m_life;
  try {
    co_await m_setter(*value);
    if (life.expired()) co_return;
    // The value read back decides what is shown. With curOption false and true requested, a getter
    // answering true sets curOption and ticks the box; one answering false leaves curOption as it
    // was.
    const bool stored = co_await m_getter();
    if (life.expired()) co_return;
    if (stored != curOption.value()) curOption = stored;
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "[MenuEntrySwitch]" << e.what();
  }
}

MenuEntrySwitchSync::MenuEntrySwitchSync(QString text, bool current,
                                         std::function<QCoro::Task<>(bool)> setter, bool dismiss)
    : MenuEntrySwitchBase(std::move(text)), m_setter(std::move(setter)) {
  dismissOnClicked = dismiss;
  curOption = current;
}

QCoro::Task<> MenuEntrySwitchSync::setOption(std::optional<bool> value) {
  if (!value) co_return;
  const std::weak_ptr<char> life = m_life;
  try {
    // An exception from the setter skips the assignment below, so curOption changes only after a
    // write that completed.
    co_await m_setter(*value);
    if (life.expired()) co_return;
    if (*value != curOption.value()) curOption = *value;
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "[MenuEntrySwitchSync]" << e.what();
  }
}

// ---- the menu ------------------------------------------------------------------

PopupMenu::PopupMenu(WindowContext& ctx, const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                     const MenuConfig& config, QWidget* parent)
    : QFrame(parent), m_entries(entries) {
  const ThemeTokens& t = ctx.theme().tokens();
  setObjectName(QStringLiteral("popupMenu"));
  setStyleSheet(QStringLiteral("QFrame#popupMenu{background:%1;border:1px solid %2;border-radius:%3px;}")
                    .arg(t.popupMenuBackground.name(QColor::HexArgb), t.popupMenuBorder.name(QColor::HexArgb))
                    .arg(t.popupMenuRadius));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 8, 1, 8);
  column->setSpacing(0);
  // Entries get the menu while it is still being constructed, so build() should store the
  // reference for later clicks and not rely on the rows being in place.
  for (const auto& entry : m_entries)
    for (QWidget* row : entry->build(ctx, config, *this)) column->addWidget(row);
  // Exactly as wide as the widest row.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

// Members are destroyed before the QWidget base deletes its children, so without this step
// m_entries would be released while rows still existed.
PopupMenu::~PopupMenu() {
  // The rows go first: they follow their entries' values, which go with the entries.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// An inline menu is judged by the window around it, a top-level menu by its own flags.
bool PopupMenu::canClose() const {
  return window() != nullptr && window() != this ? window()->windowFlags().testFlag(Qt::Popup)
                                                 : windowFlags().testFlag(Qt::Popup);
}

void PopupMenu::close() {
  // For an inline menu this is the surrounding popup, so the whole popup closes. The visibility
  // test makes a second call do nothing, so closed() is not emitted twice.
  QWidget* popup = windowFlags().testFlag(Qt::Popup) ? this : window();
  if (popup && popup->windowFlags().testFlag(Qt::Popup) && popup->isVisible()) {
    popup->hide();
    popup->deleteLater();
    emit closed();
  }
}

// QRect's right() and bottom() are the last pixel inside, hence the + 1. In a window from 0 to
// 799, a menu 200 wide opened at 700 would end at 900, past 800, so x becomes 600. Opened at 600
// it fits exactly and stays.
QPoint placeMenu(const QRect& position, const QSize& menu, const QRect& window) {
  int x = position.left();
  int y = position.top();
  if (x < window.left()) {
    x = window.left();
  } else if (x + menu.width() > window.right() + 1) {
    x = window.right() + 1 - menu.width();
  }
  if (y < window.top()) {
    y = window.top();
  } else if (y + menu.height() > window.bottom() + 1) {
    y = window.bottom() + 1 - menu.height();
  }
  return {x, y};
}

PopupMenu* showMenu(WindowContext& ctx, QWidget* window,
                    const std::vector<std::shared_ptr<MenuEntryBase>>& entries, const QRect& position,
                    const MenuConfig& config) {
  auto* menu = new PopupMenu(ctx, entries, config, window);
  // The flags turn the child into a top-level popup that the window still owns as its parent.
  menu->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  // Covers the popup being closed by Qt itself; PopupMenu::close() hides it and schedules the
  // deletion on its own.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The size must be settled before placeMenu() uses it.
  menu->adjustSize();
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  // A top-level widget moves in global coordinates: with the window at (100, 50), position (20,
  // 30) becomes (120, 80) before clamping.
  menu->move(placeMenu(position.translated(area.topLeft()), menu->size(), area));
  menu->show();
  // The menu deletes itself after closing, so a caller that keeps the pointer should use a
  // QPointer.
  return menu;
}

// ---- MenuButton ----------------------------------------------------------------

MenuButton::MenuButton(const QIcon& icon, const QString& tooltip, std::function<void()> onPressed,
                       QColor color, QColor hoverColor, QWidget* parent)
    : QPushButton(parent) {
  setObjectName(QStringLiteral("menuButton"));
  setIcon(icon);
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(
      QStringLiteral("QPushButton#menuButton{background:%1;border:none;border-radius:8px;padding:4px;}"
                     "QPushButton#menuButton:hover{background:%2;}")
          .arg(color.name(QColor::HexArgb), hoverColor.name(QColor::HexArgb)));
  if (onPressed) {
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
  } else {
    // Disabled: shown faded.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.35);
    setGraphicsEffect(effect);
  }
}

}  // namespace app::common
