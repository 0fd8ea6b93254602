/*
 * Builds the display menu of a session and the dialog for a custom image quality.
 * displayMenuEntries is a coroutine that asks the core and the toolbar models for the current
 * settings and turns them, in menu order, into entries; each entry makes its row widgets when the
 * menu calls build. A click usually closes the menu and starts the change as a task in the
 * window's or the session's scope, so the work does not depend on the row or the menu living on.
 * Sessions, menus and scale controls are held through weak pointers and tested again after waits.
 * Choices that alter the menu itself call `rebuild` instead of closing it.
 */
#include "features/remote_desktop/view/display_menu.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/custom_scale.h"
#include "features/remote_desktop/model/resolution_menu.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_menus.h"
#include "features/remote_desktop/view/screen_adjustor.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"
#include "session/cached_peer_data.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"

namespace app::desktop::widgets {

namespace {

using common::MenuConfig;
using common::PopupMenu;
// The slider works in whole steps from 0 to 995 and the scale model in positions from 0 to 1.
// Painting, dragging and CustomScaleRow all convert with this one number, so they must keep
// sharing it.
constexpr int kSliderDivisions = 995;
// Texts of every row start where a radio's text does: after its tick and this gap.
constexpr int kTickGap = 6;
// The radio row's left margin of 8, its tick column of 16 and the gap of 6 give 30. Changing the
// margins in the radio rows means changing this sum. Switch rows bring 18 of their own, so their
// padding is 30 - 18 = 12.
constexpr int kTextIndent = 8 + 16 + kTickGap;
// The kit's check rows put their text 18 in from their left edge.
const QMargins kSwitchPadding(kTextIndent - 18, 0, 0, 0);

// A flat row of the menu: highlighted under the pointer, runs `onClick` and closes.
class ClickRow : public QWidget {
 public:
  // `closes` tells whether a click closes the menu before `onClick` runs. An empty `onClick` is
  // allowed: the click then does no more than that closing.
  ClickRow(PopupMenu& menu, QColor hover, int height, std::function<void()> onClick, bool closes)
      : m_menu(&menu), m_hover(hover), m_onClick(std::move(onClick)), m_closes(closes) {
    setMinimumHeight(height);
    // With this attribute Qt repaints the row when the pointer enters or leaves; paintEvent relies
    // on that to draw and remove the highlight.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (underMouse()) QPainter(this).fillRect(rect(), m_hover);
  }
  // Accepting the press makes this row the receiver of the release, which is where the click is
  // carried out.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A press that is dragged off the row and let go outside counts as no click.
    if (!rect().contains(e->position().toPoint())) return;
    // The action and the menu pointer are copied to locals first: closing the menu may destroy
    // this row and its members with it, and the action still has to run afterwards.
    auto run = m_onClick;
    QPointer<PopupMenu> menu = m_menu;
    if (m_closes && menu) menu->close();
    if (run) run();
  }

 private:
  QPointer<PopupMenu> m_menu;
  QColor m_hover;
  std::function<void()> m_onClick;
  bool m_closes;
};

// Falls back to the surface text colour when the theme's title style has none. The style text ends
// with a semicolon, so callers can append "color:grey;" to it, and the later declaration wins.
QLabel* rowLabel(const QString& text, const common::ThemeTokens& t) {
  auto* label = new QLabel(text);
  label->setStyleSheet(QStringLiteral("font-size:14px;color:%1;background:transparent;")
                           .arg((t.titleLarge.color.isValid() ? t.titleLarge.color : t.onSurface).name()));
  return label;
}

// The slider whose thumb shows the percent of its place.
class ScaleSlider : public QSlider {
 public:
  explicit ScaleSlider(QColor primary) : QSlider(Qt::Horizontal), m_primary(primary) {
    setRange(0, kSliderDivisions);
    setMinimumWidth(180);
    setFixedHeight(28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is inset by half a thumb at both ends, so the 52 wide thumb stays inside the
    // widget. At width 232 the span is 180; a position of 0.5 puts the centre at 26 + 90 = 116 and
    // the thumb from 90 to 142.
    const double f = double(value()) / kSliderDivisions;
    const int thumbW = 52;
    const double left = thumbW / 2.0;
    const double span = width() - thumbW;
    const double cx = left + f * span;
    const double cy = height() / 2.0;
    QColor inactive = m_primary;
    inactive.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(inactive);
    p.drawRoundedRect(QRectF(left, cy - 2, span, 4), 2, 2);
    p.setBrush(m_primary);
    p.drawRoundedRect(QRectF(left, cy - 2, cx - left, 4), 2, 2);
    const QRectF thumb(cx - thumbW / 2.0, cy - 12, thumbW, 24);
    p.drawRoundedRect(thumb, 4, 4);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    p.drawText(thumb, Qt::AlignCenter,
               QString::number(models::CustomScaleControls::mapPosToPercent(f)) + "%");
  }
  // Press and drag bypass QSlider's own handling, which would reckon with the style's handle and
  // not with the thumb painted here. Moves arrive only while a button is held, since mouse
  // tracking is not turned on.
  void mousePressEvent(QMouseEvent* e) override { jump(e); }
  void mouseMoveEvent(QMouseEvent* e) override { jump(e); }

 private:
  // The reverse of the painting: at width 232, x = 116 gives (116 - 26) / 180 = 0.5 and so step
  // 498. Positions beyond the track are clamped to its ends. The 52 and 26 must follow the thumb
  // width in paintEvent, and the minimum width of 180 keeps the span at 128 or more, never zero.
  void jump(QMouseEvent* e) {
    const double span = width() - 52;
    const double f = std::clamp((e->position().x() - 26) / span, 0.0, 1.0);
    setValue(static_cast<int>(std::round(f * kSliderDivisions)));
    e->accept();
  }
  QColor m_primary;
};

// The count of the peer's virtual displays between its remove and add buttons.
class VirtualDisplayCountEntry : public common::MenuEntryBase {
 public:
  VirtualDisplayCountEntry(int count, bool canRemove, bool canAdd, std::function<void()> remove,
                           std::function<void()> add)
      : m_count(count),
        m_canRemove(canRemove),
        m_canAdd(canAdd),
        m_remove(std::move(remove)),
        m_add(std::move(add)) {}
  // The count is a snapshot taken when the entry was made. Both buttons close the menu before they
  // act, so a new count appears with the next menu that is built.
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) override {
    const common::ThemeTokens& t = ctx.theme().tokens();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("virtualDisplayCount"));
    row->setMinimumHeight(config.height + 8);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    QPointer<PopupMenu> menuRef(&menu);
    // Makes one of the two buttons. A disabled one takes the hint colour for its icon, and Qt
    // sends it no clicks, so `run` needs no check of the limits.
    auto button = [&](const QString& name, const QString& icon, bool enabled, std::function<void()> run) {
      auto* b = new QToolButton;
      b->setObjectName(name);
      b->setIcon(common::icon(icon, enabled ? t.primary : t.hintColor, 18));
      b->setIconSize(QSize(18, 18));
      b->setFixedSize(26, 26);
      b->setAutoRaise(true);
      b->setEnabled(enabled);
      QObject::connect(b, &QToolButton::clicked, b, [menuRef, run] {
        if (menuRef) menuRef->close();
        if (run) run();
      });
      return b;
    };
    layout->addWidget(
        button(QStringLiteral("virtualDisplayRemove"), QStringLiteral("remove"), m_canRemove, m_remove));
    QLabel* count = rowLabel(QString::number(m_count), t);
    count->setObjectName(QStringLiteral("virtualDisplayNumber"));
    count->setAlignment(Qt::AlignCenter);
    count->setMinimumWidth(16);
    layout->addWidget(count);
    layout->addWidget(button(QStringLiteral("virtualDisplayAdd"), QStringLiteral("add"), m_canAdd, m_add));
    layout->addStretch();
    return {row};
  }

 private:
  int m_count;
  bool m_canRemove, m_canAdd;
  std::function<void()> m_remove, m_add;
};

class CustomScaleEntry : public common::MenuEntryBase {
 public:
  explicit CustomScaleEntry(models::CustomScaleControls& controls) : m_controls(&controls) {}
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig&, PopupMenu&) override {
    // The controls may have gone between making the entry and opening the menu; the entry then
    // adds no row.
    if (!m_controls) return {};
    return {new CustomScaleRow(ctx, *m_controls)};
  }

 private:
  QPointer<models::CustomScaleControls> m_controls;
};

// The local main display's size in the peer's units; on Wayland the size of
// the window's screen.
std::optional<models::Resolution> localResolution(WindowContext& ctx, ScreenAdjustor* adjustor) {
  // Off Wayland the size is parsed from the core's text about the main display. On Wayland it
  // needs the adjustor; with none, with no screen found or with an exception, which is only
  // logged, the result is none. Fractions of the frame size are cut off by the casts.
  auto& bind = ctx.bind();
  if (!bind.mainCurrentIsWayland()) return models::parseMainDisplay(bind.mainGetMainDisplay());
  try {
    const std::optional<AdjustScreen> screen = adjustor ? adjustor->windowScreen() : std::nullopt;
    if (screen)
      return models::Resolution{static_cast<int>(screen->frame.width()),
                                static_cast<int>(screen->frame.height())};
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << QStringLiteral("Failed to get local resolution on Wayland: ") + QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

// The custom size of a virtual display: a radio whose label holds the width
// and height fields. The fields keep what is typed for the open menu.
class CustomResolutionEntry : public common::MenuEntryBase {
 public:
  CustomResolutionEntry(bool selected, std::shared_ptr<ResolutionsState> state,
                        std::function<void()> onSelected)
      : m_selected(selected), m_state(std::move(state)), m_onSelected(std::move(onSelected)) {}
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) override {
    const auto& t = ctx.theme().tokens();
    // The row itself is the radio: a click on it closes the menu and applies the custom size,
    // while clicks inside the fields go to the fields.
    auto* row = new ClickRow(menu, t.hoverColor, config.height + 6, m_onSelected, true);
    row->setObjectName(QStringLiteral("menuRadio"));
    row->setProperty("selected", m_selected);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 2, 16, 2);
    h->setSpacing(0);
    auto* dot = new QLabel;
    // This layout has no spacing, so the tick column carries the gap itself: 8 + 16 + 6 puts the
    // label at 30, level with the plain radio rows.
    dot->setFixedWidth(16 + kTickGap);
    if (m_selected) dot->setPixmap(common::iconPixmap(QStringLiteral("check"), config.commonColor, 14));
    h->addWidget(dot);
    QLabel* label = rowLabel(common::translate(ctx, QStringLiteral("resolution_custom_tip")) + u' ', t);
    label->setObjectName(QStringLiteral("menuLabel"));
    h->addWidget(label);
    auto field = [&](const QString& name, std::optional<QString>& text) {
      auto* edit = new QLineEdit(text.value_or(QString()));
      edit->setObjectName(name);
      edit->setFixedWidth(42);
      edit->setFrame(false);
      edit->setTextMargins(3, 3, 3, 3);
      edit->setInputMethodHints(Qt::ImhDigitsOnly);
      edit->setStyleSheet(
          QStringLiteral("QLineEdit{background:%1;color:%2;border-radius:3px;font-size:13px;}")
              .arg(t.hoverColor.name(QColor::HexArgb), t.onSurface.name()));
      // The edit handler keeps no claim on the state: once the state is gone, typing still filters
      // the field but is stored nowhere.
      std::weak_ptr<ResolutionsState> weak = m_state;
      // The field finds out which value it edits by comparing addresses, so `text` must be a
      // member of the state itself; a copy would be taken for the height.
      const bool width = &text == &m_state->customWidth;
      QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, weak, width](const QString& typed) {
        const QString kept = models::customFieldText(typed);
        // When the filter dropped something, the field is rewritten. setText moves the caret to
        // the end, so it is put back, limited to the shorter text: a caret at 5 with 4 characters
        // left goes to 4. textEdited comes only from the user's edits, so setText does not start
        // this handler again.
        if (kept != typed) {
          const int caret = std::min<int>(edit->cursorPosition(), static_cast<int>(kept.size()));
          edit->setText(kept);
          edit->setCursorPosition(caret);
        }
        if (auto s = weak.lock()) (width ? s->customWidth : s->customHeight) = kept;
      });
      return edit;
    };
    h->addWidget(field(QStringLiteral("customResolutionWidth"), m_state->customWidth));
    h->addWidget(rowLabel(QStringLiteral(" x "), t));
    h->addWidget(field(QStringLiteral("customResolutionHeight"), m_state->customHeight));
    h->addStretch(1);
    return {row};
  }

 private:
  bool m_selected;
  std::shared_ptr<ResolutionsState> m_state;
  std::function<void()> m_onSelected;
};

}  // namespace

// Wraps a toggle of the toolbar model as a switch row showing its value at the time of the call. A
// toggle without an action still gets a row, but a disabled one.
std::shared_ptr<common::MenuEntryBase> toggleEntry(WindowContext& ctx, const models::TToggleMenu& toggle) {
  auto action = toggle.onChanged;
  auto entry = std::make_shared<common::MenuEntrySwitchSync>(
      toggle.label, toggle.value,
      // Runs on its own: the menu and this entry may go before it ends.
      [&ctx, action](bool v) -> QCoro::Task<> {
        if (action) ctx.scope().start([action, v] { return action(v); }, "Toolbar", "a menu switch");
        co_return;
      },
      true);
  if (!action) entry->enabled = std::make_shared<QProperty<bool>>(false);
  entry->padding = kSwitchPadding;
  return entry;
}

MenuEntryRadio::MenuEntryRadio(QString text, bool selected, std::function<void()> onSelected,
                               bool closeOnActivate)
    : m_text(std::move(text)),
      m_selected(selected),
      m_onSelected(std::move(onSelected)),
      m_closeOnActivate(closeOnActivate) {}

// Builds the row with its tick, drawn only when selected; the tick column keeps its width either
// way, so the labels line up. The text is translated here.
std::vector<QWidget*> MenuEntryRadio::build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) {
  const auto& t = ctx.theme().tokens();
  auto* row = new ClickRow(menu, t.hoverColor, config.height, m_onSelected, m_closeOnActivate);
  row->setObjectName(QStringLiteral("menuRadio"));
  row->setProperty("selected", m_selected);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 0, 16, 0);
  h->setSpacing(kTickGap);
  auto* dot = new QLabel;
  dot->setFixedWidth(16);
  if (m_selected) dot->setPixmap(common::iconPixmap(QStringLiteral("check"), config.commonColor, 14));
  h->addWidget(dot);
  QLabel* label = rowLabel(common::translate(ctx, m_text), t);
  label->setObjectName(QStringLiteral("menuLabel"));
  const QString style = label->styleSheet();
  // Used once while building and again at each change of the followed flag. It starts from the
  // saved style each time, so switching back to enabled removes the grey.
  auto showEnabled = [row, label, style](bool on) {
    row->setEnabled(on);
    label->setStyleSheet(on ? style : style + QStringLiteral("color:grey;"));
  };
  // A radio without an action stays disabled whatever the flag says, which is why the flag is
  // followed only when there is an action.
  showEnabled(static_cast<bool>(m_onSelected) && (!m_follows || m_follows->value()));
  if (m_follows && m_onSelected) {
    // Held by the row: a flag that goes first leaves it unlinked.
    auto* holder = new QObject(row);
    // The notifier lives in the closure of the connection below and the connection ends with the
    // holder, a child of the row. Destroying the row therefore stops the callbacks that would
    // touch its label. Without that connection the notifier would end with this block and the row
    // would stop following the flag.
    auto notifier = std::make_shared<QPropertyNotifier>(
        m_follows->addNotifier([showEnabled, flag = m_follows] { showEnabled(flag->value()); }));
    QObject::connect(holder, &QObject::destroyed, [notifier] {});
  }
  h->addWidget(label, 1);
  return {row};
}

MenuEntryAction::MenuEntryAction(QString text, std::function<void()> onPressed,
                                 std::optional<QString> shortcut, std::function<void()> onTrailing)
    : m_text(std::move(text)),
      m_onPressed(std::move(onPressed)),
      m_shortcut(std::move(shortcut)),
      m_onTrailing(std::move(onTrailing)) {}

// Builds a row with optional shortcut text and an optional edit button at its end. The text is
// shown as passed, unlike in the radio and submenu rows, which translate theirs, so callers hand
// in translated text.
std::vector<QWidget*> MenuEntryAction::build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) {
  const auto& t = ctx.theme().tokens();
  auto* row = new ClickRow(menu, t.hoverColor, config.height, m_onPressed, true);
  row->setObjectName(QStringLiteral("menuAction"));
  // Disabling the row disables its children as well, so the edit button cannot be used without a
  // main action.
  row->setEnabled(static_cast<bool>(m_onPressed));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(kTextIndent, 0, 12, 0);
  h->setSpacing(0);
  QLabel* label = rowLabel(m_text, t);
  label->setObjectName(QStringLiteral("menuLabel"));
  if (!m_onPressed) label->setStyleSheet(label->styleSheet() + QStringLiteral("color:grey;"));
  h->addWidget(label);
  if (m_shortcut) {
    h->addSpacing(16);
    auto* keys = new QLabel(*m_shortcut);
    keys->setObjectName(QStringLiteral("menuShortcut"));
    keys->setStyleSheet(
        QStringLiteral("font-size:12px;color:%1;background:transparent;").arg(t.hintColor.name()));
    h->addWidget(keys);
  }
  h->addStretch(1);
  if (m_onTrailing) {
    auto* edit = new QToolButton;
    edit->setObjectName(QStringLiteral("menuTrailing"));
    edit->setIcon(common::icon(QStringLiteral("edit"), t.primary, 16));
    edit->setIconSize(QSize(16, 16));
    edit->setFixedSize(22, 20);
    edit->setAutoRaise(true);
    QPointer<PopupMenu> menuRef(&menu);
    // The edit button is a widget of its own: its click runs the trailing action and not the
    // row's, and closes the menu itself because ClickRow is not involved.
    QObject::connect(edit, &QToolButton::clicked, edit, [menuRef, run = m_onTrailing] {
      if (menuRef) menuRef->close();
      run();
    });
    h->addSpacing(8);
    h->addWidget(edit);
  }
  return {row};
}

// The factory runs anew for each build, so the widget it returns belongs to that one menu. A
// missing factory or a null widget adds no row.
std::vector<QWidget*> MenuEntryWidget::build(WindowContext& ctx, const MenuConfig&, PopupMenu& menu) {
  QWidget* w = m_make ? m_make(ctx, menu) : nullptr;
  if (!w) return {};
  return {w};
}

// Turns a group of radios into rows. One without onChanged gets an empty action, which
// MenuEntryRadio shows as disabled. For the others `dismiss`, if given, runs before the change is
// started; the value is copied, so the `radios` list may go.
MenuEntries radioEntries(WindowContext& ctx, const models::RadioMenus& radios,
                         std::function<void()> dismiss) {
  MenuEntries out;
  for (const models::TRadioMenu& r : radios) {
    std::function<void()> choose;
    if (r.onChanged)
      choose = [&ctx, action = r.onChanged, value = r.value, dismiss] {
        if (dismiss) dismiss();
        ctx.scope().start([action, value] { return action(value); }, "Toolbar", "a menu choice");
      };
    out.push_back(std::make_shared<MenuEntryRadio>(r.label, r.selected(), choose));
  }
  return out;
}

MenuEntrySubmenu::MenuEntrySubmenu(QString text, MenuEntries entries)
    : m_text(std::move(text)), m_entries(std::move(entries)) {}

std::vector<QWidget*> MenuEntrySubmenu::build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) {
  const auto& t = ctx.theme().tokens();
  // The row gets no action and must not close the menu; the click is taken by the button laid over
  // it.
  auto* row = new ClickRow(menu, t.hoverColor, config.height, {}, false);
  row->setObjectName(QStringLiteral("menuSubmenu"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(kTextIndent, 0, 8, 0);
  QLabel* label = rowLabel(common::translate(ctx, m_text), t);
  label->setObjectName(QStringLiteral("menuLabel"));
  h->addWidget(label, 1);
  auto* arrow = new QLabel;
  arrow->setPixmap(common::iconPixmap(QStringLiteral("chevron_right"), t.hintColor, 16));
  h->addWidget(arrow);
  QPointer<QWidget> rowRef(row);
  // The copy shares the entries with the click handler, so they stay available while the row
  // exists.
  auto entries = m_entries;
  auto* opener = new QPushButton(row);
  opener->setObjectName(QStringLiteral("submenuOpener"));
  opener->setFlat(true);
  opener->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
  // The button is outside the layout and made after the label and the arrow, so it lies on top of
  // them. Its size is simply larger than the row, whose edges clip it, and needs no update on
  // resize.
  opener->setGeometry(0, 0, 2000, 200);
  // The submenu opens at the row's upper right corner, given in the window's coordinates because
  // the window is the parent passed to showMenu. It uses the same config as this menu.
  QObject::connect(opener, &QPushButton::clicked, row, [&ctx, rowRef, entries, config] {
    if (!rowRef) return;
    QWidget* top = rowRef->window();
    const QPoint at = rowRef->mapTo(top, QPoint(rowRef->width(), 0));
    common::showMenu(ctx, top, entries, QRect(at, at), config);
  });
  return {row};
}

// Ties the slider and the two buttons to the scale controls in a circle: a user's change goes to
// the controls, their `changed` signal calls follow, and follow sets the slider. The slots test
// the weak pointer, as the row may outlive the controls.
CustomScaleRow::CustomScaleRow(WindowContext& ctx, models::CustomScaleControls& controls, QWidget* parent)
    : QWidget(parent), m_controls(controls) {
  setObjectName(QStringLiteral("customScaleRow"));
  const auto& t = ctx.theme().tokens();
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(12, 2, 12, 2);
  auto nudge = [&ctx, &t](const QString& icon, const QString& tip) {
    auto* b = new QToolButton;
    b->setIcon(common::icon(icon, t.onSurface, 16));
    b->setToolTip(common::translate(ctx, tip));
    b->setMinimumSize(28, 28);
    b->setAutoRaise(true);
    return b;
  };
  auto* minus = nudge(QStringLiteral("remove"), QStringLiteral("Decrease"));
  minus->setObjectName(QStringLiteral("scaleDecrease"));
  auto* plus = nudge(QStringLiteral("add"), QStringLiteral("Increase"));
  plus->setObjectName(QStringLiteral("scaleIncrease"));
  m_slider = new ScaleSlider(t.primary);
  m_slider->setAccessibleName(common::translate(ctx, QStringLiteral("Custom scale slider")));
  h->addWidget(minus);
  h->addWidget(m_slider, 1);
  h->addWidget(plus);
  QPointer<models::CustomScaleControls> guard(&controls);
  connect(minus, &QToolButton::clicked, this, [guard] {
    if (guard) guard->nudgeScale(-1);
  });
  connect(plus, &QToolButton::clicked, this, [guard] {
    if (guard) guard->nudgeScale(+1);
  });
  connect(m_slider, &QSlider::valueChanged, this, [guard](int v) {
    // Turns the step back into a position from 0 to 1; step 199 is 199 / 995 = 0.2.
    if (guard) guard->onSliderChanged(double(v) / kSliderDivisions);
  });
  connect(&controls, &models::CustomScaleControls::changed, this, [this] { follow(); });
  follow();
}

// Reads the controls through the plain reference. That holds because it is called from the
// constructor and from a signal of the controls themselves, so they exist at that time.
void CustomScaleRow::follow() {
  // Without the blocker setValue would emit valueChanged and send the rounded step back to the
  // controls as if the user had moved the slider.
  const QSignalBlocker block(m_slider);
  m_slider->setValue(static_cast<int>(std::round(m_controls.position() * kSliderDivisions)));
  m_slider->setAccessibleDescription(QString::number(m_controls.scaleValue()) + "%");
  m_slider->update();
}

// Only an installed Windows peer with one of the two virtual display drivers gets the menu. The
// peer info is read without a null check, so `ffi` must have its model and peer info set.
bool showVirtualDisplayMenu(models::FFI& ffi) {
  const models::PeerInfo& pi = *ffi.ffiModel->peerInfo;
  return pi.platform == QLatin1String("Windows") && pi.isInstalled() &&
         (pi.isVelmoranIdd() || pi.isAmyuniIdd());
}

// Makes the rows for whichever driver the peer has: four numbered switches for the first, a count
// with remove and add buttons for the second, then a button that unplugs all. `onClicked`, if
// given, runs after the core has answered a toggle.
MenuEntries virtualDisplayEntries(models::FFI& ffi, std::function<void()> onClicked) {
  MenuEntries out;
  if (!showVirtualDisplayMenu(ffi)) return out;
  WindowContext& ctx = ffi.context();
  const models::PeerInfo& pi = *ffi.ffiModel->peerInfo;
  auto* privacy = models::PeerPrivacyModeState::find(ctx.container(), ffi.id);
  // No privacy record for this peer counts as privacy mode off. While it is on, the rows are still
  // shown but cannot be used.
  const bool privacyOn = privacy && !privacy->value().isEmpty();
  QPointer<models::FFI> guard(&ffi);
  const QUuid sid = ffi.sessionId;
  // Every row ends here. The index is 1 to 4 for a numbered display, 0 for the buttons beside the
  // count and -1 for unplugging all. A session that has gone makes it return without a call.
  auto toggle = [guard, sid, onClicked](int index, bool on) -> QCoro::Task<> {
    if (!guard) co_return;
    co_await guard->bind().sessionToggleVirtualDisplay(sid, index, on);
    if (onClicked) onClicked();
  };
  auto disabledUnless = [](bool enabled) { return std::make_shared<QProperty<bool>>(enabled); };
  if (pi.isVelmoranIdd()) {
    const QList<int> plugged = pi.VelmoranVirtualDisplays();
    for (int n = 1; n <= 4; ++n) {
      auto e = std::make_shared<common::MenuEntrySwitchSync>(
          common::translate(ctx, "Virtual display") + " " + QString::number(n), plugged.contains(n),
          [toggle, n](bool on) -> QCoro::Task<> { co_await toggle(n, on); });
      e->enabled = disabledUnless(!privacyOn);
      out.push_back(e);
    }
  } else {
    // The count sets the limits: at 0 the remove button is off, at 4 the add button is off, and at
    // 1 to 3 both work unless privacy mode is on.
    const int n = pi.amyuniVirtualDisplayCount();
    out.push_back(std::make_shared<VirtualDisplayCountEntry>(
        n, !privacyOn && n != 0, !privacyOn && n != 4,
        [&ctx, toggle] {
          ctx.scope().start([toggle] { return toggle(0, false); }, "Toolbar", "virtual display");
        },
        [&ctx, toggle] {
          ctx.scope().start([toggle] { return toggle(0, true); }, "Toolbar", "virtual display");
        }));
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());
  auto plugOut = std::make_shared<common::MenuEntryButton>(QStringLiteral("Plug out all"), [&ctx, toggle] {
    ctx.scope().start([toggle] { return toggle(-1, false); }, "Toolbar", "virtual display");
  });
  // With numbered switches this is enabled even when none is plugged in; with a count it needs at
  // least one display.
  plugOut->enabled =
      disabledUnless(!privacyOn && (pi.isVelmoranIdd() || pi.amyuniVirtualDisplayCount() != 0));
  out.push_back(plugOut);
  return out;
}

// Builds the submenu from the facts about the peer's display, or returns null when there is
// nothing to show, which callers must check. `state` carries the local size and the typed custom
// size from one build of the menu to the next; without one, a new state serves this submenu alone.
std::shared_ptr<common::MenuEntryBase> resolutionsSubmenu(models::FFI& ffi, const QString& peerId,
                                                          std::shared_ptr<ResolutionsState> state,
                                                          std::shared_ptr<ScreenAdjustor> adjustor,
                                                          std::function<void()> dismiss) {
  if (!state) state = std::make_shared<ResolutionsState>();
  WindowContext& ctx = ffi.context();
  // The local size is read once per state. The flag is separate from the value, so a read that
  // gave no size is not repeated either.
  if (!state->localRead) {
    state->localRead = true;
    state->local = localResolution(ctx, adjustor.get());
  }
  const models::ResolutionMenu m = models::resolutionMenu(models::resolutionFacts(ffi, state->local));
  if (!m.shown) return nullptr;
  // Made at their first use with the display's size.
  if (!state->customWidth) state->customWidth = m.scaled ? QString::number(m.scaled->width) : QString();
  if (!state->customHeight) state->customHeight = m.scaled ? QString::number(m.scaled->height) : QString();

  QPointer<models::FFI> guard(&ffi);
  std::weak_ptr<ScreenAdjustor> weakAdjustor = adjustor;
  // The window fits itself to a display that took the new size, unless full screen or maximised.
  std::function<void()> refit = [weakAdjustor, &ctx] {
    auto a = weakAdjustor.lock();
    if (!a) return;
    ctx.scope().start(
        [a, &ctx]() -> QCoro::Task<void> {
          const bool can = co_await a->isWindowCanBeAdjusted();
          // The maximised state is optional: only a definite false allows the fitting, so an
          // unknown state leaves the window as it is.
          if (can && !ctx.stateGlobal().fullscreen && a->isWindowMaximized() == std::optional<bool>(false))
            co_await a->doAdjustWindow();
        },
        "Toolbar", "fitting the window");
  };
  // Takes a radio's value, either "custom" or the text of a size. The custom fields are read from
  // the state when the choice is made, not when the menu is built, so what was typed meanwhile
  // counts.
  auto choose = [&ctx, guard, peerId, state, refit, dismiss](const QString& value) {
    if (dismiss) dismiss();
    ctx.scope().start(
        [&] {
          return models::chooseResolution(guard, peerId, value, state->customWidth.value_or(QString()),
                                          state->customHeight.value_or(QString()), refit);
        },
        "Toolbar", "changing the resolution");
  };
  // For rows whose size is already known as numbers, so neither the radio values nor the custom
  // fields play a part.
  auto change = [&ctx, guard, refit, dismiss](models::Resolution r) {
    if (dismiss) dismiss();
    ctx.scope().start([&] { return models::changeResolution(guard, r.width, r.height, refit); }, "Toolbar",
                      "changing the resolution");
  };

  MenuEntries entries;
  if (m.original && m.showOriginal)
    entries.push_back(
        std::make_shared<MenuEntryAction>(common::translate(ctx, QStringLiteral("resolution_original_tip")) +
                                              u' ' + models::resolutionText(*m.original),
                                          [change, r = *m.original] { change(r); }));
  // The label names the local size while the click applies `bestFit`, which is a separate value
  // and may be missing; the row then closes the menu and changes nothing.
  if (m.showFitLocal)
    entries.push_back(
        std::make_shared<MenuEntryAction>(common::translate(ctx, QStringLiteral("resolution_fit_local_tip")) +
                                              u' ' + models::resolutionText(m.local),
                                          [change, best = m.bestFit] {
                                            if (best) change(*best);
                                          }));
  if (m.custom)
    entries.push_back(std::make_shared<CustomResolutionEntry>(
        m.groupValue == QLatin1String("custom"), state, [choose] { choose(QStringLiteral("custom")); }));
  if (m.divider) entries.push_back(std::make_shared<common::MenuEntryDivider>());
  // The text of a size is label, value and key at once: the row whose text equals `groupValue`
  // gets the tick, and "custom" as the group value ticks the custom row instead.
  for (const models::Resolution& r : m.radios) {
    const QString value = models::resolutionText(r);
    entries.push_back(
        std::make_shared<MenuEntryRadio>(value, value == m.groupValue, [choose, value] { choose(value); }));
  }
  return std::make_shared<MenuEntrySubmenu>(common::translate(ctx, QStringLiteral("Resolution")),
                                            std::move(entries));
}

// Collects the entries of the whole menu in order. The session may close during each wait, so
// `guard` is tested after every co_await before ffiPtr is used again; when it is empty, the
// entries gathered so far are returned. Resolution, virtual displays, cursor and privacy mode are
// only for default connections.
QCoro::Task<MenuEntries> displayMenuEntries(models::FFI* ffiPtr, QString peerId,
                                            models::CustomScaleControls* scale, std::function<void()> rebuild,
                                            common::OverlayDialogManager* dialogs,
                                            std::shared_ptr<ScreenAdjustor> adjustor,
                                            std::shared_ptr<ResolutionsState> resolutions) {
  MenuEntries out;
  if (!ffiPtr) co_return out;
  WindowContext& ctx = ffiPtr->context();
  QPointer<models::FFI> guard(ffiPtr);
  QPointer<models::CustomScaleControls> scaleGuard(scale);
  const QUuid sid = ffiPtr->sessionId;
  const bool isDefault = ffiPtr->connType == models::ConnType::defaultConn;
  // Run when a choice is made, so that the session's input takes up the mouse position again.
  auto dismiss = [guard] {
    if (guard) guard->input().refreshMousePosition();
  };

  if (adjustor) {
    auto adjust = adjustor->adjustWindowEntries();
    for (auto& e : co_await std::move(adjust)) out.push_back(e);
    if (!guard) co_return out;
  }

  // View style; choosing custom keeps the menu open to show the scale under it.
  const models::RadioMenus styles = co_await models::toolbarViewStyle(ffiPtr);
  if (!guard) co_return out;
  // Each radio of the group carries the group's current value, so the first one is enough to tell
  // whether custom is active.
  const bool custom = !styles.empty() && styles.front().groupValue == QLatin1String("custom");
  for (const models::TRadioMenu& r : styles) {
    // True only for a switch to custom. That click keeps the menu open and rebuilds it; a click on
    // custom when it is already active closes the menu like any other style.
    const bool selectsCustom = r.value == QLatin1String("custom") && r.groupValue != QLatin1String("custom");
    auto choose = [&ctx, action = r.onChanged, value = r.value, selectsCustom, rebuild, dismiss] {
      if (!selectsCustom) dismiss();
      if (action)
        ctx.scope().start([action, value] { return action(value); }, "Toolbar", "setting the view style");
      if (selectsCustom && rebuild) rebuild();
    };
    out.push_back(std::make_shared<MenuEntryRadio>(r.label, r.selected(), choose, !selectsCustom));
  }
  // With custom active the divider is left to the scale row, which adds one after itself, so the
  // row stays directly below the styles.
  if (!custom) out.push_back(std::make_shared<common::MenuEntryDivider>());
  const bool customNow =
      (co_await ffiPtr->bind().sessionGetViewStyle(sid)).value_or(QString()) == QLatin1String("custom");
  if (!guard) co_return out;
  // Needs the stored style to be custom and the scale controls to be alive still: several waits
  // have passed since they were handed in.
  if (customNow && scaleGuard) {
    out.push_back(std::make_shared<CustomScaleEntry>(*scaleGuard));
    out.push_back(std::make_shared<common::MenuEntryDivider>());
  }

  // Scroll style, while the picture may be larger than the view.
  {
    auto& bind = ffiPtr->bind();
    const QString style = (co_await bind.sessionGetViewStyle(sid)).value_or(QString());
    if (!guard) co_return out;
    const QString scroll = (co_await bind.sessionGetScrollStyle(sid)).value_or(QString());
    if (!guard) co_return out;
    // A session without a stored thickness starts at 100.
    const int thickness = (co_await bind.sessionGetEdgeScrollEdgeThickness(sid)).value_or(100);
    if (!guard) co_return out;
    if (style == QLatin1String("original") || style == QLatin1String("custom")) {
      // Null when the session's picture is of another kind. The radios then follow no overflow
      // flag and stay enabled.
      auto* picture = dynamic_cast<models::SessionPicture*>(&guard->picture());
      // The order matters: the style is stored, then the canvas takes it over, and only then is
      // the menu rebuilt, so that the new menu reads the new style.
      auto setScroll = [&ctx, guard, sid, rebuild](QString value) {
        ctx.scope().start(
            [guard, sid, value, rebuild]() -> QCoro::Task<void> {
              if (!guard) co_return;
              co_await guard->bind().sessionSetScrollStyle(sid, value);
              if (!guard) co_return;
              if (auto* p = dynamic_cast<models::SessionPicture*>(&guard->picture()))
                co_await p->canvas().updateScrollStyle();
              if (rebuild) rebuild();
            },
            "Toolbar", "setting the scroll style");
      };
      const bool edge = scroll == QLatin1String("scrolledge");
      // The last field says whether the click closes the menu. Choosing ScrollEdge keeps it open
      // so the thickness slider can appear; leaving ScrollEdge keeps it open so the slider can
      // vanish. Changing between the first two alters no rows, so the menu closes.
      const struct {
        const char *label, *value;
        bool closes;
      } rows[] = {{"ScrollAuto", "scrollauto", !edge},
                  {"Scrollbar", "scrollbar", !edge},
                  {"ScrollEdge", "scrolledge", false}};
      for (const auto& r : rows) {
        auto choose = [setScroll, v = QString(r.value)] { setScroll(v); };
        auto radio = std::make_shared<MenuEntryRadio>(r.label, scroll == r.value, choose, r.closes);
        // Enabled while the picture overflows the view, following it while the menu is open.
        if (picture) radio->follow(picture->canvas().imageOverflow);
        out.push_back(std::move(radio));
      }
      if (edge)
        out.push_back(std::make_shared<MenuEntryWidget>([guard, sid, thickness](WindowContext& ctx,
                                                                                PopupMenu&) -> QWidget* {
          auto* row = new QWidget;
          row->setObjectName(QStringLiteral("edgeThickness"));
          auto* h = new QHBoxLayout(row);
          h->setContentsMargins(24, 2, 12, 2);
          auto* slider = new QSlider(Qt::Horizontal);
          slider->setRange(20, 150);
          slider->setValue(thickness);
          slider->setMinimumWidth(140);
          QLabel* value = rowLabel(QString::number(thickness) + QStringLiteral("px"), ctx.theme().tokens());
          h->addWidget(slider, 1);
          h->addWidget(value);
          // Connected after the initial setValue, so opening the menu sends nothing. Each later
          // step goes two ways: to the core, which is told the new thickness, and to the canvas,
          // which uses it at once.
          QObject::connect(slider, &QSlider::valueChanged, row, [guard, sid, value](int n) {
            value->setText(QString::number(n) + QStringLiteral("px"));
            if (!guard) return;
            guard->scope().start([&] { return guard->bind().sessionSetEdgeScrollEdgeThickness(sid, n); },
                                 "Toolbar", "setting the edge thickness");
            if (auto* p = dynamic_cast<models::SessionPicture*>(&guard->picture()))
              p->canvas().updateEdgeScrollEdgeThickness(n);
          });
          return row;
        }));
      out.push_back(std::make_shared<common::MenuEntryDivider>());
    }
  }

  // Image quality and codec, each in a submenu.
  QPointer<common::OverlayDialogManager> dialogsGuard(dialogs);
  // Given to the image quality radios for their custom choice. It copies the peer id and holds
  // session and overlay weakly, because it may be called long after this coroutine has ended.
  std::function<void()> openCustom = [guard, peerId, dialogsGuard] {
    if (guard)
      guard->scope().start([&] { return customImageQualityDialog(guard, peerId, dialogsGuard); }, "Toolbar",
                           "the image quality dialog");
  };
  auto readQuality = models::toolbarImageQuality(peerId, ffiPtr, openCustom);
  const models::RadioMenus quality = co_await std::move(readQuality);
  if (!guard) co_return out;
  out.push_back(std::make_shared<MenuEntrySubmenu>(common::translate(ffiPtr->context(), "Image Quality"),
                                                   radioEntries(ctx, quality, dismiss)));
  const models::RadioMenus codecs = co_await models::toolbarCodec(ffiPtr);
  if (!guard) co_return out;
  // A session without a codec choice gets no codec submenu, while the image quality submenu is
  // always there.
  if (!codecs.empty())
    out.push_back(std::make_shared<MenuEntrySubmenu>(common::translate(ffiPtr->context(), "Codec"),
                                                     radioEntries(ctx, codecs, dismiss)));

  // The test for null is needed because the submenu may have nothing to show.
  if (isDefault)
    if (auto sub = resolutionsSubmenu(*ffiPtr, peerId, resolutions, adjustor, dismiss)) out.push_back(sub);
  if (isDefault && showVirtualDisplayMenu(*ffiPtr))
    out.push_back(std::make_shared<MenuEntrySubmenu>("Virtual display", virtualDisplayEntries(*ffiPtr)));
  if (isDefault) {
    const models::ToggleMenus cursor = co_await models::toolbarCursor(peerId, ffiPtr);
    if (!guard) co_return out;
    if (!cursor.empty()) {
      out.push_back(std::make_shared<common::MenuEntryDivider>());
      for (const auto& m : cursor) out.push_back(toggleEntry(ctx, m));
    }
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());
  const models::ToggleMenus toggles = co_await models::toolbarDisplayToggle(peerId, ffiPtr);
  if (!guard) co_return out;
  for (const auto& m : toggles) out.push_back(toggleEntry(ctx, m));

  if (isDefault) {
    auto* state = models::PeerPrivacyModeState::find(ffiPtr->context().container(), peerId);
    const QString privacy = state ? state->value() : QString();
    models::FfiModel& model = *ffiPtr->ffiModel;
    // Comes down to: privacy mode is active, or the peer offers it and keyboard control is
    // allowed. A session with the mode already on therefore keeps the entry even after it lost
    // keyboard control.
    if ((model.peerInfo->features.privacyMode || !privacy.isEmpty()) &&
        (model.keyboard() || !privacy.isEmpty())) {
      const models::ToggleMenus entries = models::toolbarPrivacyMode(privacy, *ffiPtr);
      // A single way of privacy is a plain switch in this menu; two or more go into a submenu;
      // none adds nothing.
      if (entries.size() == 1) {
        out.push_back(toggleEntry(ctx, entries.front()));
      } else if (entries.size() > 1) {
        MenuEntries sub;
        for (const auto& m : entries) sub.push_back(toggleEntry(ctx, m));
        out.push_back(std::make_shared<common::MenuEntryDivider>());
        out.push_back(std::make_shared<MenuEntrySubmenu>("Privacy mode", std::move(sub)));
      }
    }
  }
  co_return out;
}

// Reads the stored values, decides which controls this peer can have, and shows the dialog until
// it is closed. Session and overlay are tested after each wait, and it ends quietly when either
// has gone.
QCoro::Task<void> customImageQualityDialog(models::FFI* ffiPtr, QString peerId,
                                           common::OverlayDialogManager* dialogs) {
  if (!ffiPtr || !dialogs) co_return;
  QPointer<models::FFI> guard(ffiPtr);
  WindowContext& ctx = ffiPtr->context();
  QPointer<common::OverlayDialogManager> manager(dialogs);
  const QUuid sid = ffiPtr->sessionId;
  auto* type = models::ConnectionTypeState::find(ctx.container(), peerId);
  const bool direct = type && type->direct.value().isEmpty();
  const bool publicServer = co_await ctx.bind().mainIsUsingPublicServer();
  if (!guard || !manager) co_return;
  const QString version = guard->ffiModel->peerInfo->version;
  // A peer without a connection record counts as not direct, so on a public server it falls under
  // the relayed limits: no frame rate and no bitrate above 100.
  const bool relayed = publicServer && !direct;
  // The two limits differ by version: a peer with 1.2.1 that is not relayed gets the FPS slider
  // but not the More box, one with 1.2.2 gets both.
  const bool fpsHidden = relayed || common::versionCmp(ctx, version, QStringLiteral("1.2.0")) < 0;
  const bool moreHidden = relayed || common::versionCmp(ctx, version, QStringLiteral("1.2.2")) < 0;
  const std::optional<QList<int>> stored = co_await guard->bind().sessionGetCustomImageQuality(sid);
  if (!guard || !manager) co_return;
  double quality = stored && !stored->isEmpty() ? stored->first() : 50;
  // A value out of range is replaced, not clamped: a stored 150 becomes 50 when More is hidden and
  // stays 150 otherwise.
  if (quality < 10 || quality > (moreHidden ? 100 : 2000)) quality = 50;
  const QString fpsText =
      (co_await guard->bind().sessionGetOption(sid, QStringLiteral("custom-fps"))).value_or(QString());
  if (!guard || !manager) co_return;
  bool fpsOk = false;
  double fps = fpsText.toDouble(&fpsOk);
  // Text that is missing or no number leads to 30 as well, as does anything outside 5 to 120.
  if (!fpsOk || fps < 5 || fps > 120) fps = 30;

  // What was sent: the first send carries both values, later ones only the change.
  struct Sent {
    bool quality = false, fps = false;
  };
  auto sent = std::make_shared<Sent>();
  // Both arguments are optional. Starting from 50 and 30, a first move of the bitrate to 80 sends
  // 80 and then the frame rate 30; a later move to 60 FPS sends just 60. A call with neither, as
  // Close makes, sends both starting values if nothing went out before and nothing otherwise.
  auto setCustomValues = [guard, sid, sent, quality, fps, fpsHidden](
                             std::optional<double> newFps,
                             std::optional<double> newQuality) -> QCoro::Task<void> {
    qCDebug(lcRemoteDesktop).noquote()
        << QStringLiteral("setCustomValues quality:%1, fps:%2")
               .arg(newQuality ? QString::number(*newQuality) : QStringLiteral("null"),
                    newFps ? QString::number(*newFps) : QStringLiteral("null"));
    // A tab closed in the meantime takes nothing more.
    if (!guard || guard->closed) {
      qCDebug(lcRemoteDesktop).noquote() << "[Toolbar] custom image quality not sent: the session is closed";
      co_return;
    }
    auto& bind = guard->bind();
    if (newQuality) {
      // The flag is set before the wait, so a second call that starts during it does not send the
      // starting value as well. The same holds for the three sends below.
      sent->quality = true;
      co_await bind.sessionSetCustomImageQuality(sid, static_cast<int>(*newQuality));
    }
    if (newFps && guard) {
      sent->fps = true;
      co_await bind.sessionSetCustomFps(sid, static_cast<int>(*newFps));
    }
    if (!sent->quality && guard) {
      sent->quality = true;
      co_await bind.sessionSetCustomImageQuality(sid, static_cast<int>(quality));
    }
    // Where the frame rate is hidden it is not sent along either.
    if (!fpsHidden && !sent->fps && guard) {
      sent->fps = true;
      co_await bind.sessionSetCustomFps(sid, static_cast<int>(fps));
    }
  };
  using Manager = common::OverlayDialogManager;
  Manager::Builder builder = [&ctx, guard, setCustomValues, quality, fps, fpsHidden, moreHidden,
                              manager](const Manager::Close& close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("customImageQuality"));
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    const auto& t = ctx.theme().tokens();
    // A slider whose value reaches `send` once it rested for a second.
    auto sliderRow = [&](int row, const QString& name, const QString& label, int lo, int hi, int step,
                         double value, const QString& suffix, std::function<void(double)> send) {
      auto* slider = new QSlider(Qt::Horizontal);
      slider->setObjectName(name);
      slider->setRange(lo, hi);
      slider->setSingleStep(step);
      slider->setPageStep(step);
      slider->setValue(static_cast<int>(value));
      slider->setMinimumWidth(220);
      QLabel* shown = rowLabel(QString::number(static_cast<int>(value)) + suffix, t);
      // The quiet time runs in the session's scope: a move just before Close is still sent.
      auto rest = std::make_shared<models::Timer>();
      QObject::connect(slider, &QSlider::valueChanged, slider, [guard, shown, suffix, rest, send](int v) {
        shown->setText(QString::number(v) + suffix);
        // Each move cancels the earlier timer and starts a new second, so a drag across many
        // values sends only the last.
        rest->cancel();
        if (guard) *rest = guard->scope().singleShot(std::chrono::seconds(1), [send, v] { send(v); });
      });
      grid->addWidget(rowLabel(common::translate(ctx, label), t), row, 0);
      grid->addWidget(slider, row, 1);
      grid->addWidget(shown, row, 2);
      return slider;
    };
    auto sendQuality = [&ctx, setCustomValues](double q) {
      ctx.scope().start([setCustomValues, q] { return setCustomValues(std::nullopt, q); }, "Toolbar",
                        "custom image quality");
    };
    auto sendFps = [&ctx, setCustomValues](double f) {
      ctx.scope().start([setCustomValues, f] { return setCustomValues(f, std::nullopt); }, "Toolbar",
                        "custom frame rate");
    };
    // A stored value above 100 opens with the box ticked and the wide range; with the narrow range
    // the slider would cut 500 down to 100.
    const bool more = !moreHidden && quality > 100;
    QSlider* q = sliderRow(0, QStringLiteral("qualitySlider"), QStringLiteral("Bitrate"), 10,
                           more ? 2000 : 100, more ? 10 : 5, quality, QStringLiteral("%"), sendQuality);
    if (!moreHidden) {
      auto* box = new QCheckBox(common::translate(ctx, QStringLiteral("More")));
      box->setObjectName(QStringLiteral("qualityMore"));
      box->setChecked(more);
      // Unticking at 500 lowers the maximum, so Qt moves the slider to 100. That counts as a
      // change like any other and is sent after the quiet second.
      QObject::connect(box, &QCheckBox::toggled, q, [q](bool on) {
        q->setMaximum(on ? 2000 : 100);
        q->setSingleStep(on ? 10 : 5);
      });
      grid->addWidget(box, 0, 3);
    }
    if (!fpsHidden)
      sliderRow(1, QStringLiteral("fpsSlider"), QStringLiteral("FPS"), 5, 120, 5, fps, QString(), sendFps);
    // Close accepts the values shown at the start even when nothing was moved, whereas leaving by
    // cancel makes no such call. The sending runs as a task of its own, so this dialog closes
    // without waiting for it; the rest are dismissed once it is done.
    auto closeButton = [&ctx, close, manager, setCustomValues] {
      ctx.scope().start(
          [manager, setCustomValues]() -> QCoro::Task<void> {
            co_await setCustomValues(std::nullopt, std::nullopt);
            if (manager) manager->dismissAll();
          },
          "Toolbar", "closing the image quality dialog");
      close(QVariant(true));
    };
    common::CustomAlertDialog::Options o;
    o.title = dialogText(common::translate(ctx, QStringLiteral("Custom Image Quality")), 18);
    o.content = content;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Close"), closeButton, {})};
    o.onCancel = [close] { close(std::nullopt); };
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  // `manager` was tested after the last wait and nothing suspends in between, so it needs no new
  // test here.
  co_await manager->show(std::move(builder));
}

}  // namespace app::desktop::widgets
