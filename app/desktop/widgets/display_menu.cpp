/*
 * Assembles the entries of the display menu and the widgets that draw them. displayMenuEntries is
 * a coroutine that asks the session for its view style, image quality and toggles, appends entries
 * in menu order, and looks at a guarded session pointer after each wait because the session may go
 * meanwhile. Entries hold values read at that moment plus callbacks; their widgets are made only
 * in build. Choices travel back to the session through the callbacks, mostly as detached tasks,
 * while the custom scale row and its controls keep each other up to date through signals.
 */
#include "desktop/widgets/display_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QToolButton>

#include "common/icons.h"
#include "common/theme.h"
#include "common/translate.h"
#include "generated_bridge/velmoran_impl.h"
#include "models/custom_scale.h"
#include "models/detached_task.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "window_context.h"

namespace app::desktop::widgets {

namespace {

using common::MenuConfig;
using common::PopupMenu;
// Steps in the scale slider's integer range. A slider value divided by this is the position from 0
// to 1 that CustomScaleControls works with, so 199 stands for 0.2.
constexpr int kSliderDivisions = 995;

// A flat row of the menu: highlighted under the pointer, runs `onClick` and closes.
class ClickRow : public QWidget {
 public:
  // `onClick` may be empty, and with `closes` false the menu stays open; a submenu's row uses
  // both.
  ClickRow(PopupMenu& menu, QColor hover, int height, std::function<void()> onClick, bool closes)
      : m_menu(&menu), m_hover(hover), m_onClick(std::move(onClick)), m_closes(closes) {
    setMinimumHeight(height);
    // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent relies on to
    // draw and clear the highlight.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (underMouse()) QPainter(this).fillRect(rect(), m_hover);
  }
  // Accepting the press keeps it from passing on to the parent, and the matching release then
  // comes to this row.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  // Acts only when the button is let go inside the row, so dragging away calls the click off. The
  // callback and the menu pointer are copied first because closing the menu can take this row with
  // it; after close() only the locals are used.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!rect().contains(e->position().toPoint())) return;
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

QLabel* rowLabel(const QString& text, const common::ThemeTokens& t) {
  auto* label = new QLabel(text);
  label->setStyleSheet(QStringLiteral("font-size:14px;color:%1;background:transparent;")
                           .arg((t.titleLarge.color.isValid() ? t.titleLarge.color : t.onSurface).name()));
  return label;
}

// The slider whose thumb shows the percent of its place.
class ScaleSlider : public QSlider {
 public:
  // The minimum width of 180 leaves a track of 128 pixels beside the 52 pixel thumb, so the
  // division in jump has a positive divisor.
  explicit ScaleSlider(QColor primary) : QSlider(Qt::Horizontal), m_primary(primary) {
    setRange(0, kSliderDivisions);
    setMinimumWidth(180);
    setFixedHeight(28);
  }

 protected:
  // The thumb's centre runs from 26 to width minus 26, so the thumb stays whole at both ends. At
  // width 252 the track is 200 long; value 199 gives f = 0.2, a centre at 66 and a thumb from 40
  // to 92. The percent is worked out from the same fraction, so the text always fits the place
  // drawn.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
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
  void mousePressEvent(QMouseEvent* e) override { jump(e); }
  void mouseMoveEvent(QMouseEvent* e) override { jump(e); }

 private:
  // The inverse of the geometry in paintEvent: 26 and 52 here must stay in step with thumbW there.
  // At width 252, x = 66 gives (66 - 26) / 200 = 0.2 and value 199. Points beyond the track clamp
  // to its ends, and setValue signals only when the value really changes.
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
  // The caller settles the limits: `canRemove` and `canAdd` only enable the buttons, and the count
  // is not checked here.
  VirtualDisplayCountEntry(int count, bool canRemove, bool canAdd, std::function<void()> remove,
                           std::function<void()> add)
      : m_count(count),
        m_canRemove(canRemove),
        m_canAdd(canAdd),
        m_remove(std::move(remove)),
        m_add(std::move(add)) {}
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) override {
    const common::ThemeTokens& t = ctx.theme().tokens();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("virtualDisplayCount"));
    row->setMinimumHeight(config.height + 8);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    QPointer<PopupMenu> menuRef(&menu);
    auto button = [&](const QString& name, const QString& icon, bool enabled, std::function<void()> run) {
      auto* b = new QToolButton;
      b->setObjectName(name);
      b->setIcon(common::icon(icon, enabled ? t.primary : t.hintColor, 18));
      b->setIconSize(QSize(18, 18));
      b->setFixedSize(26, 26);
      b->setAutoRaise(true);
      b->setEnabled(enabled);
      // The menu closes before the action runs, so the number is not updated in place; the next
      // menu is made with the new count.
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

// Holds the controls weakly, since they can go between making the entry and building it. In that
// case build returns no widgets and the menu simply lacks the row.
class CustomScaleEntry : public common::MenuEntryBase {
 public:
  explicit CustomScaleEntry(models::CustomScaleControls& controls) : m_controls(&controls) {}
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig&, PopupMenu&) override {
    if (!m_controls) return {};
    return {new CustomScaleRow(ctx, *m_controls)};
  }

 private:
  QPointer<models::CustomScaleControls> m_controls;
};

}  // namespace

// The action is copied out of `toggle`, because the entry is used after the caller's list of
// toggles is gone. The switch's state is the value at the time of the call.
std::shared_ptr<common::MenuEntryBase> toggleEntry(const models::TToggleMenu& toggle) {
  auto action = toggle.onChanged;
  auto entry = std::make_shared<common::MenuEntrySwitchSync>(
      toggle.label, toggle.value,
      [action](bool v) -> QCoro::Task<> {
        if (action) co_await action(v);
      },
      true);
  // A toggle without an action is still shown, with its state, but cannot be switched.
  if (!action) entry->enabled = std::make_shared<QProperty<bool>>(false);
  return entry;
}

MenuEntryRadio::MenuEntryRadio(QString text, bool selected, std::function<void()> onSelected)
    : m_text(std::move(text)), m_selected(selected), m_onSelected(std::move(onSelected)) {}

// The mark is fixed when the entry is made. A click closes the menu and runs the callback; it does
// not move the mark to another row, so the choice shows up when the entries are made again.
std::vector<QWidget*> MenuEntryRadio::build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) {
  const auto& t = ctx.theme().tokens();
  auto* row = new ClickRow(menu, t.hoverColor, config.height, m_onSelected, true);
  row->setObjectName(QStringLiteral("menuRadio"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 0, 16, 0);
  auto* dot = new QLabel;
  // The column keeps its width without a mark, so the labels of a group line up.
  dot->setFixedWidth(16);
  if (m_selected) dot->setPixmap(common::iconPixmap(QStringLiteral("check"), config.commonColor, 14));
  h->addWidget(dot);
  h->addWidget(rowLabel(common::translate(ctx, m_text), t), 1);
  return {row};
}

MenuEntrySubmenu::MenuEntrySubmenu(QString text, MenuEntries entries)
    : m_text(std::move(text)), m_entries(std::move(entries)) {}

// The row itself has no action and does not close the menu. A transparent button laid over it
// takes the clicks and opens the nested menu.
std::vector<QWidget*> MenuEntrySubmenu::build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) {
  const auto& t = ctx.theme().tokens();
  auto* row = new ClickRow(menu, t.hoverColor, config.height, {}, false);
  row->setObjectName(QStringLiteral("menuSubmenu"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(24, 0, 8, 0);
  h->addWidget(rowLabel(common::translate(ctx, m_text), t), 1);
  auto* arrow = new QLabel;
  arrow->setPixmap(common::iconPixmap(QStringLiteral("chevron_right"), t.hintColor, 16));
  h->addWidget(arrow);
  QPointer<QWidget> rowRef(row);
  auto entries = m_entries;
  // Made after the label and the arrow, so it stacks above them and gets their clicks. It is
  // outside the layout; its large fixed geometry is clipped to the row, which covers the row at
  // whatever size the menu gives it.
  auto* opener = new QPushButton(row);
  opener->setObjectName(QStringLiteral("submenuOpener"));
  opener->setFlat(true);
  opener->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
  opener->setGeometry(0, 0, 2000, 200);
  // The nested menu is anchored at the row's top right corner, in the coordinates of the window it
  // is in, as a rectangle of one pixel. The entries are captured by value, so the connection keeps
  // them alive as long as the row.
  QObject::connect(opener, &QPushButton::clicked, row, [&ctx, rowRef, entries, config] {
    if (!rowRef) return;
    QWidget* top = rowRef->window();
    const QPoint at = rowRef->mapTo(top, QPoint(rowRef->width(), 0));
    common::showMenu(ctx, top, entries, QRect(at, at), config);
  });
  return {row};
}

// Links the row and the controls both ways: the buttons and the slider call into the controls, and
// their `changed` signal brings the slider back in line through follow. The input handlers go
// through a weak pointer, so they do nothing once the controls are gone.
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
  connect(m_slider, &QSlider::valueChanged, this, [this, guard](int v) {
    if (guard) guard->onSliderChanged(double(v) / kSliderDivisions);
  });
  // follow reads the controls through a plain reference. It runs only here in the constructor and
  // from the controls' own signal, when they exist.
  connect(&controls, &models::CustomScaleControls::changed, this, [this] { follow(); });
  follow();
}

// Signals are blocked so that placing the slider does not come back as user input. Otherwise the
// rounding to whole steps would overwrite the model: position 0.5 becomes 497.5, rounds to 498 and
// would return as about 0.5005.
void CustomScaleRow::follow() {
  const QSignalBlocker block(m_slider);
  m_slider->setValue(static_cast<int>(std::round(m_controls.position() * kSliderDivisions)));
  // This percent is the controls' own scale value, while the one on the thumb is derived from the
  // slider's step.
  m_slider->setAccessibleDescription(QString::number(m_controls.scaleValue()) + "%");
  m_slider->update();
}

// Needs the session's peer info to be set. An installed Windows peer counts only with one of the
// two display drivers.
bool showVirtualDisplayMenu(models::FFI& ffi) {
  const models::PeerInfo& pi = *ffi.ffiModel->peerInfo;
  return pi.platform == QLatin1String("Windows") && pi.isInstalled() &&
         (pi.isVelmoranIdd() || pi.isAmyuniIdd());
}

// Gives one of two forms by the peer's driver, or nothing when the peer offers neither. The
// Velmoran driver, tested first, gets four numbered switches that send their own index, 1 to 4;
// the other gets a count with remove and add buttons that send index 0. "Plug out all" sends -1
// with off in both forms.
MenuEntries virtualDisplayEntries(models::FFI& ffi, std::function<void()> onClicked) {
  MenuEntries out;
  if (!showVirtualDisplayMenu(ffi)) return out;
  WindowContext& ctx = ffi.context();
  const models::PeerInfo& pi = *ffi.ffiModel->peerInfo;
  auto* privacy = models::PeerPrivacyModeState::find(ctx.container(), ffi.id);
  // A missing state and an empty value both mean that privacy mode is off. While it is on, every
  // control below is disabled.
  const bool privacyOn = privacy && !privacy->value().isEmpty();
  QPointer<models::FFI> guard(&ffi);
  const QUuid sid = ffi.sessionId;
  auto toggle = [guard, sid, onClicked](int index, bool on) -> QCoro::Task<> {
    if (!guard) co_return;
    co_await guard->bind().sessionToggleVirtualDisplay(sid, index, on);
    if (onClicked) onClicked();
  };
  auto disabledUnless = [](bool enabled) { return std::make_shared<QProperty<bool>>(enabled); };
  if (pi.isVelmoranIdd()) {
    const QList<int> plugged = pi.VelmoranVirtualDisplays();
    // Each switch shows whether its number is among the plugged displays: with 1 and 3 plugged,
    // the first and third are on.
    for (int n = 1; n <= 4; ++n) {
      auto e = std::make_shared<common::MenuEntrySwitchSync>(
          common::translate(ctx, "Virtual display") + " " + QString::number(n), plugged.contains(n),
          [toggle, n](bool on) -> QCoro::Task<> { co_await toggle(n, on); });
      e->enabled = disabledUnless(!privacyOn);
      out.push_back(e);
    }
  } else {
    const int n = pi.amyuniVirtualDisplayCount();
    // At a count of 0 only add is enabled, at 4 only remove, and in between both are.
    out.push_back(std::make_shared<VirtualDisplayCountEntry>(
        n, !privacyOn && n != 0, !privacyOn && n != 4,
        [toggle] { models::detachLogged(toggle(0, false), "Toolbar", "virtual display"); },
        [toggle] { models::detachLogged(toggle(0, true), "Toolbar", "virtual display"); }));
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());
  auto plugOut = std::make_shared<common::MenuEntryButton>(QStringLiteral("Plug out all"), [toggle] {
    models::detachLogged(toggle(-1, false), "Toolbar", "virtual display");
  });
  // With numbered switches this stays enabled even when nothing is plugged; with the count it
  // needs at least one display.
  plugOut->enabled =
      disabledUnless(!privacyOn && (pi.isVelmoranIdd() || pi.amyuniVirtualDisplayCount() != 0));
  out.push_back(plugOut);
  return out;
}

// A null session gives an empty list, and a session that goes during a wait gives the entries made
// so far. `peerId` is taken by value so that the coroutine has its own copy across the waits. The
// raw pointer and `bind` may be used only after `guard` has been checked since the last wait; a
// new co_await needs its own check.
QCoro::Task<MenuEntries> displayMenuEntries(models::FFI* ffiPtr, QString peerId,
                                            models::CustomScaleControls* scale) {
  MenuEntries out;
  if (!ffiPtr) co_return out;
  QPointer<models::FFI> guard(ffiPtr);
  QPointer<models::CustomScaleControls> scaleGuard(scale);
  auto& bind = ffiPtr->bind();
  const QUuid sid = ffiPtr->sessionId;
  const bool isDefault = ffiPtr->connType == models::ConnType::defaultConn;

  // View style, with the custom scale under it while chosen.
  const QString style = (co_await bind.sessionGetViewStyle(sid)).value_or(QStringLiteral("adaptive"));
  if (!guard) co_return out;
  auto setStyle = [guard, sid](QString value) {
    // The values go in as parameters, not captures: parameters are copied into the coroutine's
    // frame, while this temporary lambda is gone after the statement.
    models::detachLogged(
        [](QPointer<models::FFI> f, QUuid id, QString v) -> QCoro::Task<void> {
          if (!f) co_return;
          co_await f->bind().sessionSetViewStyle(id, v);
          // Setting the style is a wait too, so the session is checked again before the picture is
          // refreshed.
          if (f) co_await f->picture().updateViewStyle(true);
        }(guard, sid, value),
        "Toolbar", "setting the view style");
  };
  const struct {
    const char* label;
    const char* value;
  } styles[] = {{"Scale original", "original"}, {"Scale adaptive", "adaptive"}, {"Scale custom", "custom"}};
  // No answer from the session counts as "adaptive" and marks the second row. An answer that
  // matches none of the three leaves all of them unmarked.
  for (const auto& s : styles)
    out.push_back(std::make_shared<MenuEntryRadio>(s.label, style == s.value,
                                                   [setStyle, v = QString(s.value)] { setStyle(v); }));
  // Depends on the style the session reported, not on a click in this menu. Choosing "custom"
  // closes the menu, and the row appears the next time the entries are made. The controls may have
  // been null from the start or have gone during the wait.
  if (style == QLatin1String("custom") && scaleGuard)
    out.push_back(std::make_shared<CustomScaleEntry>(*scaleGuard));
  out.push_back(std::make_shared<common::MenuEntryDivider>());

  const QString quality = (co_await bind.sessionGetImageQuality(sid)).value_or(QStringLiteral("balanced"));
  if (!guard) co_return out;
  const struct {
    const char* label;
    const char* value;
  } qualities[] = {
      {"Good image quality", "best"}, {"Balanced", "balanced"}, {"Optimize reaction time", "low"}};
  // Works like the styles, with "balanced" standing in for a missing answer. The session is
  // checked again at the click, since the menu can outlast it.
  for (const auto& q : qualities)
    out.push_back(
        std::make_shared<MenuEntryRadio>(q.label, quality == q.value, [guard, sid, v = QString(q.value)] {
          if (guard)
            models::detachLogged(guard->bind().sessionSetImageQuality(sid, v), "Toolbar",
                                 "session_set_image_quality");
        }));

  if (isDefault && showVirtualDisplayMenu(*ffiPtr))
    out.push_back(std::make_shared<MenuEntrySubmenu>("Virtual display", virtualDisplayEntries(*ffiPtr)));
  if (isDefault) {
    const models::ToggleMenus cursor = co_await models::toolbarCursor(peerId, ffiPtr);
    if (!guard) co_return out;
    // The divider comes only with cursor toggles; without them it would sit directly against the
    // one below.
    if (!cursor.empty()) {
      out.push_back(std::make_shared<common::MenuEntryDivider>());
      for (const auto& m : cursor) out.push_back(toggleEntry(m));
    }
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());
  const models::ToggleMenus toggles = co_await models::toolbarDisplayToggle(peerId, ffiPtr);
  if (!guard) co_return out;
  for (const auto& m : toggles) out.push_back(toggleEntry(m));

  if (isDefault) {
    auto* state = models::PeerPrivacyModeState::find(ffiPtr->context().container(), peerId);
    const QString privacy = state ? state->value() : QString();
    models::FfiModel& model = *ffiPtr->ffiModel;
    // A privacy mode that is already on passes both halves, so its entries stay reachable even
    // without keyboard permission or the peer's feature flag. With none on, both the feature and
    // the keyboard are required.
    if ((model.peerInfo->features.privacyMode || !privacy.isEmpty()) &&
        (model.keyboard() || !privacy.isEmpty())) {
      const models::ToggleMenus entries = models::toolbarPrivacyMode(privacy, *ffiPtr);
      // A single mode becomes a plain switch among the toggles above, several go into a submenu
      // after a divider, and an empty list adds nothing.
      if (entries.size() == 1) {
        out.push_back(toggleEntry(entries.front()));
      } else if (entries.size() > 1) {
        MenuEntries sub;
        for (const auto& m : entries) sub.push_back(toggleEntry(m));
        out.push_back(std::make_shared<common::MenuEntryDivider>());
        out.push_back(std::make_shared<MenuEntrySubmenu>("Privacy mode", std::move(sub)));
      }
    }
  }
  co_return out;
}

}  // namespace app::desktop::widgets
