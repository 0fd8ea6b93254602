/*
 * Builds the floating toolbar of a remote session as a child of the session page, together with
 * the menus its buttons open. Notifiers on the model and the state lead to one of two paths:
 * rebuild() deletes the bar and its handle and makes them again from the present session state,
 * while relayout() places and shows what is already built. Dragging the grip writes to the model
 * alone, and the model's notifiers then move the toolbar and the preview of its drop place. A menu
 * button calls openMenu(), which collects the entries, for some menus in a coroutine, and hands
 * them to showEntries(), which finds the button again by its object name to place the menu.
 * Handlers that may run after the session or the toolbar has gone hold guarded pointers or run on
 * a scope.
 */
#include "features/remote_desktop/view/remote_toolbar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <utility>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/custom_scale.h"
#include "features/remote_desktop/model/session_menus.h"
#include "features/remote_desktop/model/toolbar_menus.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/display_menu.h"
#include "features/remote_desktop/view/keyboard_menu.h"
#include "features/remote_desktop/view/screen_adjustor.h"
#include "features/remote_desktop/view/screenshot_dialog.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/popup_menu.h"
#include "session/audio_input.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/display.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/voice_call_status.h"
#include "session/window_positions.h"

namespace app::desktop::widgets {

using models::ToolbarEdge;

namespace {

// Blue marks an ordinary or switched-on button, grey one that is switched off or not the current
// display, red one that ends or stops something. Each colour has a partner for the hover state.
const QColor kButton(0x2C, 0x8C, 0xFF);
const QColor kButtonHover(0x00, 0x71, 0xFF);
const QColor kInactive(0x42, 0x42, 0x42);
const QColor kInactiveHover(0x30, 0x30, 0x30);
const QColor kRed(0xC8, 0x3C, 0x3C);
const QColor kRedHover(0xE0, 0x20, 0x20);

// Every picture of the bar is drawn at this pixel ratio.
constexpr double kIconDpr = 2.0;

// An icon's size on screen: its pixmaps hold kIconDpr pixels per point.
QSize logicalIconSize(const QIcon& icon) {
  // A pixmap of 48 by 48 gives 24 by 24. An icon without pixmaps, as when the map of the displays
  // came out empty, falls back to 20 by 20.
  const QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty()) return QSize(20, 20);
  return (QSizeF(sizes.first()) / kIconDpr).toSize();
}

// The short labels of the technician app, shown as they stand.
std::optional<QString> toolbarLabel(WindowContext& ctx, const QString& key) {
  // The keys are the untranslated tooltips, so the lookup must be made with the tip as the caller
  // wrote it, before translation. A key that is not in the table, such as "Select Monitor", leaves
  // its button without text.
  static const QHash<QString, QString> labels{{"Pin Toolbar", "Pin"},
                                              {"Unpin Toolbar", "Unpin"},
                                              {"Control Actions", "Actions"},
                                              {"Display Settings", "Display / Zoom"},
                                              {"Keyboard Settings", "Keyboard"},
                                              {"Chat", "Chat"},
                                              {"Text chat", "Chat"},
                                              {"Voice call", "Voice call"},
                                              {"Start session recording", "Record"},
                                              {"Stop session recording", "Stop recording"},
                                              {"Close", "Disconnect"}};
  // Under another app name there is no label, and menuButton() keeps the plain icon.
  if (common::appName(ctx) != QLatin1String("GlimmersteadTechnician")) return std::nullopt;
  auto it = labels.find(key);
  if (it == labels.end()) return std::nullopt;
  return it.value();
}

struct MonitorCycle {
  QString label, tooltip;
};
// Display indexes count from zero and labels from one: index 0 of 3 gives the label 1 and a
// tooltip that ends in (1/3). An index outside the range, such as the -1 that stands for all
// displays, gives an asterisk.
MonitorCycle monitorCycle(WindowContext& ctx, const models::PeerInfo& pi) {
  const int total = pi.displaysCount;
  const int current = pi.currentDisplay;
  const QString label = current >= 0 && current < total ? QString::number(current + 1) : QStringLiteral("*");
  return {label, common::translate(ctx, QStringLiteral("Switch display")) + QStringLiteral(" (") + label +
                     u'/' + QString::number(total) + u')'};
}

// A white screen glyph with `label` over it.
QPixmap labelledScreen(const QString& glyph, const QString& label, QColor text, int size, int fontSize) {
  const double dpr = kIconDpr;
  QPixmap pm = common::iconPixmap(glyph, Qt::white, size, dpr);
  QPainter p(&pm);
  QFont f = p.font();
  f.setPixelSize(fontSize);
  f.setBold(true);
  p.setFont(f);
  p.setPen(text);
  // The text box is lifted by 6 percent of the size, 1.44 points at size 24, so the label sits
  // slightly above the middle of the glyph.
  p.drawText(QRectF(0, -size * 0.06, size, size), Qt::AlignCenter, label);
  return pm;
}
QPixmap cycleIcon(const QString& label) {
  return labelledScreen(QStringLiteral("desktop_windows"), label, Qt::black, 24, 11);
}
// A filled white screen with its number in the button's colour.
QPixmap screenIcon(int number, QColor color) {
  const int size = 24;
  // The pixmap has 48 by 48 pixels, and with the ratio set on it the drawing below works in a
  // square of 24 points.
  QPixmap pm(QSize(size, size) * kIconDpr);
  pm.setDevicePixelRatio(kIconDpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // At size 24 this is a screen 20 wide and 14 high, with 5 points free above and below it.
  const QRectF screen(2, 5, size - 4, size - 10);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(screen, 2, 2);
  QFont f = p.font();
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  p.setPen(color);
  p.drawText(screen, Qt::AlignCenter, QString::number(number));
  return pm;
}

// The peer's displays drawn in their places, 32 high.
struct MonitorMap {
  QPixmap pixmap;
  // In points, not pixels. It stays 0 when nothing was drawn, so callers take the larger of this
  // and 32 as the button's width.
  int width = 0;
};
// Scales the rectangle around all displays to 24 points of height, leaves an equal margin on every
// side and draws one numbered box per display. The box at index current is filled with
// currentColor; an index of -1 matches no box, so none stands out.
MonitorMap globalMonitorsMap(models::FfiModel& model, QColor currentColor, int current) {
  MonitorMap out;
  const std::optional<QRectF> r = model.globalDisplaysRect();
  // A rectangle without height or width has nothing to draw.
  if (!r || r->height() <= 0 || r->width() <= 0) return out;
  // The factor 0.75 gives the displays 24 of the 32 points. For a desktop of 3840 by 1080, s is 24
  // / 1080 or about 0.0222, the margin m is 4, and the width is 85.33 + 8, rounded up to 94.
  const double s = 32 / r->height() * 0.75;
  const double m = (32 - r->height() * s) / 2;
  const double w = r->width() * s + 2 * m;
  out.width = static_cast<int>(std::ceil(w));
  const double dpr = kIconDpr;
  QPixmap pm(QSize(out.width, 32) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QList<models::Display> displays = model.peerInfo->displays.value();
  for (int i = 0; i < displays.size(); ++i) {
    const models::Display& d = displays[i];
    // A scale of 1 or less counts as 1. The scale divides the size of a display but not its
    // position: a display 3840 wide with a scale of 2 is drawn as 1920 wide at its given x.
    const double scale = d.scale > 1 ? d.scale : 1;
    const double dw = std::floor(d.width / scale) * s, dh = std::floor(d.height / scale) * s;
    // Positions are taken relative to the corner of the whole desktop, which may be negative: a
    // display at x -1920 on a desktop that starts at -1920 lands exactly on the margin.
    const QRectF box((d.x - r->left()) * s + m, (d.y - r->top()) * s + m, dw, dh);
    p.setBrush(i == current ? currentColor : QColor(Qt::white));
    p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1));
    // The box is drawn half a point inward, so the one-point outline stays within it.
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont f = p.font();
    f.setBold(true);
    // The number takes 65 percent of the shorter side, so a box of 42.67 by 24 gets a font of 15
    // pixels. The lower bound of 1 is needed because Qt refuses a pixel size of zero.
    f.setPixelSize(std::max(1, static_cast<int>(0.65 * std::min(dw, dh))));
    p.setFont(f);
    p.setPen(i == current ? QColor(Qt::white) : kInactive);
    p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
  }
  // The painter is closed before the pixmap is handed over, so the result can share the finished
  // picture instead of copying one that is still being painted.
  p.end();
  out.pixmap = pm;
  return out;
}
// A press must travel this far, counted as horizontal plus vertical distance, before it becomes a
// drag.
constexpr int kDragStart = 4;

// One radio per microphone; choosing one stores it for the call.
QWidget* microphoneColumn(WindowContext& ctx, common::PopupMenu& menu, const models::AudioInputs& inputs,
                          QPointer<models::FFI> ffi) {
  // The column has no parent yet; whoever receives it must put it into a widget that will own it.
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("microphones"));
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  const common::MenuConfig& config = common::kPageMenu;
  for (const QString& device : inputs.devices) {
    // The session pointer is guarded and the name is held by value, because the choice may come
    // after the session has ended. The work runs on the session's scope, so it does not depend on
    // the toolbar.
    auto choose = [ffi, device] {
      if (ffi)
        ffi->scope().start([&] { return models::setVoiceCallInput(ffi->context(), device); }, "Toolbar",
                           "the microphone");
    };
    MenuEntryRadio radio(device, device == inputs.current, choose);
    for (QWidget* row : radio.build(ctx, config, menu)) {
      // A long name is cut with an ellipsis.
      if (auto* label = row->findChild<QLabel*>(QStringLiteral("menuLabel"))) {
        // The limit on the label and the width used for the ellipsis must be the same, or the text
        // would be clipped or shortened too early. The tooltip keeps the full name.
        label->setMaximumWidth(250);
        label->setText(label->fontMetrics().elidedText(device, Qt::ElideRight, 250));
        label->setToolTip(device);
      }
      v->addWidget(row);
    }
  }
  return column;
}

// The kit's icon button under a name of its own, keeping its colours.
void nameButton(QPushButton* b, const QString& name, QColor color, QColor hover) {
  // showEntries() searches for this name to place a menu, so the part after "toolbar_" must match
  // the name the button passes to openMenu().
  b->setObjectName(name);
  b->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:8px;padding:4px;}"
                                  "QPushButton:hover{background:%2;}")
                       .arg(color.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
  // These sizes are defaults. menuButton() and monitorButton() set their own afterwards, so a call
  // to this function has to come before theirs.
  b->setFixedSize(32, 32);
  b->setIconSize(QSize(20, 20));
}

// The drop place of a dragged toolbar, drawn under it.
class ToolbarPreview : public QWidget {
 public:
  ToolbarPreview(WindowContext& ctx, QWidget* page) : QWidget(page), m_ctx(ctx) {
    setObjectName(QStringLiteral("toolbarPreview"));
    // The preview lies over the page during a drag, and presses and hovers must pass through it to
    // what is below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_ctx.theme().tokens().primary;
    QColor border = fill;
    fill.setAlphaF(0.10);
    border.setAlphaF(0.55);
    p.setPen(QPen(border, 1.5));
    p.setBrush(fill);
    // The outline is 1.5 wide, so the rectangle is drawn in by half of that, 0.75, to keep the
    // stroke from being cut off at the widget's border.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }

 private:
  WindowContext& m_ctx;
};

}  // namespace

namespace {

// The handle bar's buttons: no inner space, a light wash of the hover colour.
QPushButton* buttonWrapper(const QString& name, const QIcon& icon, const QString& tip,
                           std::function<void()> press, QColor hoverColor = kButton) {
  // Made without a parent; the layout it is added to gives it one.
  auto* b = new QPushButton;
  b->setObjectName(name);
  QColor wash = hoverColor;
  wash.setAlphaF(0.15);
  // The colour is written with its alpha part, since the plain form of name() would drop it and
  // turn the light wash into a solid colour.
  b->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;padding:0;margin:0;}"
                                  "QPushButton:hover{background:%1;}")
                       .arg(wash.name(QColor::HexArgb)));
  b->setIcon(icon);
  b->setIconSize(QSize(20, 20));
  b->setFixedSize(20, 20);
  b->setToolTip(tip);
  b->setCursor(Qt::PointingHandCursor);
  // The function is called without a test, so press must not be empty. The button is the context
  // of the connection, and the handler goes away with it.
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

// The collapse button's arrow: where the bar goes on a press.
QString collapseArrow(ToolbarEdge edge, bool collapsed) {
  // While the bar is shown the arrow points at the edge it will slide to, and while it is
  // collapsed the arrow points into the page. On the left edge this gives chevron_left for the
  // shown bar and chevron_right for the collapsed one.
  switch (edge) {
    case ToolbarEdge::top:
      return collapsed ? QStringLiteral("expand_more") : QStringLiteral("expand_less");
    case ToolbarEdge::right:
      return collapsed ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right");
    case ToolbarEdge::bottom:
      return collapsed ? QStringLiteral("expand_less") : QStringLiteral("expand_more");
    case ToolbarEdge::left:
      return collapsed ? QStringLiteral("chevron_right") : QStringLiteral("chevron_left");
  }
  // Reached just for a value outside the enumeration, since the four edges return above.
  return {};
}

// The display switcher glyph in the button colour with the display's label in white.
QPixmap minimizedCycleIcon(const QString& label) {
  const double dpr = kIconDpr;
  QPixmap pm = common::iconPixmap(QStringLiteral("desktop_windows"), kButton, 20, dpr);
  QPainter p(&pm);
  QFont f = p.font();
  f.setPixelSize(9);
  f.setWeight(QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  // The label is raised by 1.25 points, one sixteenth of the icon's size.
  p.drawText(QRectF(0, -20 * 0.0625, 20, 20), Qt::AlignCenter, label);
  return pm;
}

}  // namespace

// The grip of the handle bar: a press and a drag move the toolbar.
class ToolbarDragGrip : public QLabel {
 public:
  // The glyph follows the direction of the handle. The grip holds a reference to the toolbar,
  // which owns it through the handle and deletes it on each rebuild.
  ToolbarDragGrip(RemoteToolbar& toolbar, bool horizontal) : m_toolbar(toolbar) {
    setObjectName(QStringLiteral("toolbarDrag"));
    setCursor(Qt::SizeAllCursor);
    setFixedSize(20, 20);
    setAlignment(Qt::AlignCenter);
    const QColor color = toolbar.m_ctx.theme().tokens().hintColor;
    setPixmap(common::iconPixmap(
        horizontal ? QStringLiteral("drag_indicator") : QStringLiteral("drag_handle"), color, 20, kIconDpr));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Kept in global coordinates, because the toolbar and this grip with it move under the pointer
    // during the drag.
    m_pressAt = e->globalPosition();
    m_moved = false;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton) || !m_toolbar.m_page) return;
    QWidget* page = m_toolbar.m_page;
    auto& model = m_toolbar.model();
    // The model works in the coordinates of the page, so the pointer is mapped there and not to
    // the grip.
    const QPointF at = page->mapFromGlobal(e->globalPosition());
    if (!m_moved) {
      // A move of 2 right and 1 down counts 3 and is still a click; 2 right and 2 down counts 4
      // and starts the drag.
      if ((e->globalPosition() - m_pressAt).manhattanLength() < kDragStart) return;
      m_moved = true;
      // The drag begins at the point of the press, not at the point where the threshold was
      // passed, and updateDrag() then follows at once with the present point.
      model.beginDrag(page->mapFromGlobal(m_pressAt), m_toolbar.pos());
    }
    model.updateDrag(at, page->size());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The flag is cleared while it is read, so a plain click commits nothing and a drag is
    // committed once.
    if (std::exchange(m_moved, false)) m_toolbar.model().commitDrag();
  }

 private:
  RemoteToolbar& m_toolbar;
  QPointF m_pressAt;
  bool m_moved = false;
};

// The 20-thick strip beside the bar: the grip, the display switcher while
// collapsed, full screen and collapse.
class ToolbarHandle : public QWidget {
 public:
  // Holds what must stay reachable while the bar is collapsed. The strip is made anew by
  // rebuild(), so the collapse and full screen states are read once here and fixed in the icons,
  // tooltips and handlers until the next rebuild.
  ToolbarHandle(RemoteToolbar& toolbar, ToolbarEdge edge)
      : QWidget(&toolbar), m_toolbar(toolbar), m_edge(edge) {
    setObjectName(QStringLiteral("toolbarHandle"));
    const bool horizontal = models::isHorizontal(edge);
    auto* line = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    // Holds the strip at the size its buttons need, so the outer layout cannot stretch it.
    line->setSizeConstraint(QLayout::SetFixedSize);
    WindowContext& ctx = toolbar.m_ctx;
    toolbar.model().loadDragBounds();
    line->addWidget(new ToolbarDragGrip(toolbar, horizontal));
    const bool collapsed = toolbar.m_state.collapse;
    if (collapsed)
      if (QWidget* cycle = toolbar.minimizedMonitorSwitchButton()) line->addWidget(cycle);
    const bool fullscreen = ctx.stateGlobal().fullscreen;
    line->addWidget(buttonWrapper(
        QStringLiteral("toolbarFullscreen"),
        common::icon(fullscreen ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"), kButton,
                     20),
        common::translate(ctx, fullscreen ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")),
        [&toolbar, fullscreen] {
          // The owner of the toolbar may supply its own way to switch full screen; without one the
          // state of the window is set directly. The new value comes from the state at build time,
          // which stays right because a full screen change brings a rebuild.
          if (toolbar.setFullscreen)
            toolbar.setFullscreen(!fullscreen);
          else
            toolbar.m_ctx.stateGlobal().setFullscreen(!fullscreen);
        }));
    line->addWidget(buttonWrapper(
        QStringLiteral("toolbarCollapse"), common::icon(collapseArrow(edge, collapsed), kButton, 20),
        common::translate(ctx, collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")),
        [&toolbar] {
          // The change of state reaches rebuild() on the next turn of the event loop, so this
          // button is not deleted while its own click is still being handled.
          if (toolbar.m_ffi) toolbar.m_state.switchCollapse(toolbar.m_ffi->sessionId);
        }));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = m_toolbar.m_ctx.theme().tokens();
    // Rounded on the side away from the window edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double k = 5;
    QPainterPath path;
    const bool top = m_edge == ToolbarEdge::top, right = m_edge == ToolbarEdge::right,
               bottom = m_edge == ToolbarEdge::bottom, left = m_edge == ToolbarEdge::left;
    auto radius = [&](bool round) { return round ? k : 0.0; };
    // On the top edge the two lower corners get a radius of 5 and the two upper ones 0, so the
    // strip sits flush towards the window edge.
    const double tl = radius(right || bottom), tr = radius(bottom || left), br = radius(top || left),
                 bl = radius(top || right);
    // The outline runs clockwise from the top left corner. With a radius of 0 the curve shrinks to
    // the corner point, so one path serves the square and the round corners.
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
    path.lineTo(r.left(), r.top() + tl);
    path.quadTo(r.left(), r.top(), r.left() + tl, r.top());
    p.fillPath(path, t.menuBarBackground);
    p.setPen(QPen(m_toolbar.m_ctx.theme().color().border, 1));
    p.drawPath(path);
  }

 private:
  RemoteToolbar& m_toolbar;
  ToolbarEdge m_edge;
};

// Gives the switcher for the collapsed bar, or null when it must not appear. It needs at least two
// displays, both local options switched on, and either no privacy mode or one that allows
// switching displays.
QWidget* RemoteToolbar::minimizedMonitorSwitchButton() {
  if (!m_ffi) return nullptr;
  const models::PeerInfo& pi = *m_ffi->ffiModel->peerInfo;
  // A peer without a stored state is treated like one with no privacy mode active.
  auto* privacyState = models::PeerPrivacyModeState::find(m_ctx.container(), m_peerId);
  const QString privacy = privacyState ? privacyState->value() : QString();
  const bool allowed = privacy.isEmpty() || models::allowDisplaySwitchInPrivacyMode(m_ctx, pi, privacy);
  if (!allowed || pi.displaysCount <= 1 ||
      !common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("allow-monitor-switch-main-toolbar")) ||
      !common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("allow-monitor-switch-min-toolbar")))
    return nullptr;
  const MonitorCycle cycle = monitorCycle(m_ctx, pi);
  QIcon icon;
  icon.addPixmap(minimizedCycleIcon(cycle.label));
  return buttonWrapper(QStringLiteral("toolbarMinMonitor"), icon, cycle.tooltip, [this] { cycleMonitor(); });
}

RemoteToolbar::RemoteToolbar(models::FFI& ffi, models::ToolbarState& state, QString peerId,
                             common::OverlayDialogManager& dialogs, QWidget* page)
    : QWidget(page),
      m_ctx(ffi.context()),
      m_ffi(&ffi),
      m_state(state),
      m_peerId(std::move(peerId)),
      m_dialogs(&dialogs),
      m_page(page),
      m_model(std::make_unique<models::RemoteToolbarModel>(ffi, state)),
      m_scale(std::make_unique<models::CustomScaleControls>(ffi)) {
  // The adjustor may outlive the toolbar in a menu's entries.
  m_adjustor = std::make_shared<ScreenAdjustor>(ffi, page, m_scope.callback([this] {
    if (setFullscreen)
      setFullscreen(false);
    else
      m_ctx.stateGlobal().setFullscreen(false);
  }));
  setObjectName(QStringLiteral("remoteToolbar"));
  // The preview is a child of the page and a sibling of the toolbar. It is drawn at another place
  // than the toolbar, and rebuild() would delete it if it were a child here.
  m_preview = new ToolbarPreview(m_ctx, page);
  page->installEventFilter(this);
  // Made again on the next turn (never under the handle's own event); moved at once.
  auto later = [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); };
  auto move = [this] { relayout(); };
  auto& m = *m_model;
  // A change to one of these can alter which widgets exist or how they look, so the bar is made
  // again. The toolbar is the context of the timer, so a rebuild that is still waiting is dropped
  // if the toolbar is destroyed first.
  m_notifiers.push_back(m.edge.addNotifier(later));
  m_notifiers.push_back(m.dockingReady.addNotifier(later));
  m_notifiers.push_back(state.collapse.addNotifier(later));
  m_notifiers.push_back(state.hide.addNotifier(later));
  m_notifiers.push_back(state.initialized.addNotifier(later));
  m_notifiers.push_back(state.pin.addNotifier(later));
  m_notifiers.push_back(m_ctx.stateGlobal().fullscreen.addNotifier(later));
  // These change just the place of the toolbar or its preview, and a drag changes them all the
  // time. relayout() runs at once and leaves the widgets alive, the grip under the pointer among
  // them.
  m_notifiers.push_back(m.fraction.addNotifier(move));
  m_notifiers.push_back(m.dragging.addNotifier(move));
  m_notifiers.push_back(m.previewEdge.addNotifier(move));
  m_notifiers.push_back(m.previewFraction.addNotifier(move));
  // The theme's colours are written into style sheets and pixmaps when the widgets are made, so a
  // new theme needs new widgets.
  connect(&m_ctx.theme(), &common::MyTheme::changed, this, [this] { rebuild(); });
  connect(ffi.recordingModel.get(), &models::RecordingModel::changed, this, [later] { later(); });
  m_notifiers.push_back(models::voiceCallModelOf(ffi).status.addNotifier(later));
  // Started after the notifiers are in place, so that changes the model makes from here on reach
  // them.
  m_model->start();
  m_scope.start([&] { return m_scale->load(); }, "CustomScale", "loading the scale");
  // An explicitly hidden child does not appear along with its parent. relayout() shows the toolbar
  // once it is built and the model says it is visible.
  hide();
}

RemoteToolbar::~RemoteToolbar() {
  m_model->dispose();
  // The page owns the preview, so it would stay on the page after the toolbar if it were not
  // deleted here.
  delete m_preview;
  if (m_page) m_page->removeEventFilter(this);
}

// The pointer is good until the next rebuild(), which deletes the handle and makes another.
QWidget* RemoteToolbar::handle() const {
  return m_handle;
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_page) {
    // A filter sees the event before the page handles it, so the placing waits one turn until the
    // page has dealt with its new size.
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { relayout(); });
    if (event->type() == QEvent::Enter) m_model->setCursorOverImage(true);
    if (event->type() == QEvent::Leave) m_model->setCursorOverImage(false);
  }
  return QWidget::eventFilter(watched, event);
}

// Moving from the page onto a child sends the page no Leave event, so the toolbar itself must
// report that the pointer is off the image.
void RemoteToolbar::enterEvent(QEnterEvent* event) {
  m_model->setCursorOverImage(false);
  QWidget::enterEvent(event);
}

void RemoteToolbar::leaveEvent(QEvent* event) {
  // For the same reason the page gets no Enter event when the pointer returns to it from the
  // toolbar. The test keeps the flag from being set when the pointer has left the page as well.
  if (m_page && m_page->underMouse()) m_model->setCursorOverImage(true);
  QWidget::leaveEvent(event);
}

QWidget* RemoteToolbar::menuButton(const QString& name, const QString& icon, const QString& tip,
                                   std::function<void()> press, QColor color, QColor hover) {
  return menuButton(name, common::icon(icon, Qt::white, 20), 32, tip, std::move(press), color, hover);
}

// Makes one button of the bar. The tip does two jobs: untranslated it is the key for the short
// label, and translated it is the tooltip. The given width counts just when there is no label.
QWidget* RemoteToolbar::menuButton(const QString& name, const QIcon& icon, int width, const QString& tip,
                                   std::function<void()> press, QColor color, QColor hover) {
  auto* b = new common::MenuButton(icon, common::translate(m_ctx, tip), std::move(press), color, hover);
  nameButton(b, QStringLiteral("toolbar_") + name, color, hover);
  b->setIconSize(logicalIconSize(icon));
  // The technician app shows a short label beside some icons.
  if (const std::optional<QString> label = toolbarLabel(m_ctx, tip)) {
    b->setText(*label);
    // The width is estimated from the number of characters at 7 points each, beside 32 for the
    // icon and 12 of free space: "Chat" gives 32 + 28 + 12 = 72.
    b->setFixedSize(32 + 7 * static_cast<int>(label->size()) + 12, 32);
    // Appended to the style nameButton() has set, because a new style sheet alone would lose the
    // background colours.
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton{color:white;font-size:11px;}"));
  } else {
    b->setFixedSize(width, 32);
  }
  return b;
}

// Adds the buttons in their order on the bar, choosing them by peer, permissions, options and call
// state as they are now. Nothing here is updated later: a change shows when rebuild() clears the
// bar and calls this again.
void RemoteToolbar::fillBar(QBoxLayout* line) {
  if (!m_ffi) return;
  models::FFI& ffi = *m_ffi;
  models::FfiModel& model = *ffi.ffiModel;
  const models::PeerInfo& pi = *model.peerInfo;
  auto& bind = ffi.bind();
  auto* privacyState = models::PeerPrivacyModeState::find(m_ctx.container(), m_peerId);
  const QString privacy = privacyState ? privacyState->value() : QString();
  // Decides for the cycling button as well as for the monitor buttons further down.
  const bool displaySwitchAllowed =
      privacy.isEmpty() || models::allowDisplaySwitchInPrivacyMode(m_ctx, pi, privacy);
  const bool isDefault = ffi.connType == models::ConnType::defaultConn;

  line->addWidget(menuButton(
      "pin", common::icon(QStringLiteral("push_pin"), Qt::white, 20), 32,
      m_state.pin ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar"),
      [this] { m_state.switchPin(); }, m_state.pin ? kButton : kInactive,
      m_state.pin ? kButtonHover : kInactiveHover));

  const int total = pi.displaysCount;
  if (displaySwitchAllowed && total >= 2 &&
      common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("allow-monitor-switch-main-toolbar"))) {
    const MonitorCycle cycle = monitorCycle(m_ctx, pi);
    line->addWidget(menuButton(
        "monitorSwitch", cycleIcon(cycle.label), 32, cycle.tooltip, [this] { cycleMonitor(); }, kButton,
        kButtonHover));
  }
  if (pi.platform == QLatin1String("Android") && m_dialogs) {
    const bool shown = m_dialogs->mobileActionsVisible;
    line->addWidget(menuButton(
        "mobile", "phone_android", "Mobile Actions",
        [this] {
          if (m_dialogs) m_dialogs->setMobileActionsOverlayVisible(!m_dialogs->mobileActionsVisible);
          // None of the constructor's notifiers watches this flag, so the handler asks for the
          // rebuild itself. It waits one turn, because the rebuild deletes the button whose click
          // is running.
          QTimer::singleShot(0, this, [this] { rebuild(); });
        },
        shown ? kButton : kInactive, shown ? kButtonHover : kInactiveHover));
  }
  if (displaySwitchAllowed && total >= 2) {
    // With this option each display gets a button of its own on the bar, followed by one for all
    // displays if the peer supports it. Otherwise a single button shows the map and opens the
    // monitor menu.
    if (bind.mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y")) {
      for (int i = 0; i < total; ++i) line->addWidget(monitorButton(i, false));
      if (pi.supportsMultiUiSession) line->addWidget(monitorButton(-1, false));
    } else {
      // The button behind the map is already blue, so the current display is marked with a
      // translucent black, 97 of 255 or about 38 percent.
      const MonitorMap map = globalMonitorsMap(model, QColor(0, 0, 0, 97), pi.currentDisplay);
      line->addWidget(menuButton(
          "monitor", QIcon(map.pixmap), std::max(32, map.width), "Select Monitor",
          [this] { openMenu("monitor"); }, kButton, kButtonHover));
    }
  }
  line->addWidget(menuButton(
      "control", "tune", "Control Actions", [this] { openMenu("control"); }, kButton, kButtonHover));
  line->addWidget(menuButton(
      "display", "display_settings", "Display Settings", [this] { openMenu("display"); }, kButton,
      kButtonHover));
  // The keyboard menu is left out for other kinds of connection and when the model reports no
  // keyboard control.
  if (isDefault && model.keyboard())
    line->addWidget(menuButton(
        "keyboard", "keyboard", "Keyboard Settings", [this] { openMenu("keyboard"); }, kButton,
        kButtonHover));
  line->addWidget(menuButton(
      "chat", "chat", "Chat", [this] { openMenu("chat"); }, kButton, kButtonHover));
  // While the other side has not answered, a press withdraws the call at once. During a call it
  // opens a menu instead, and in any other state there is no button, as a call is started from the
  // chat menu.
  switch (models::voiceCallModelOf(ffi).status.value()) {
    case models::VoiceCallStatus::waitingForResponse:
      line->addWidget(menuButton(
          "voiceCall", "phone_in_talk", "Waiting",
          [this] {
            if (m_ffi)
              m_scope.start([&] { return m_ffi->bind().sessionCloseVoiceCall(m_ffi->sessionId); }, "Toolbar",
                            "session_close_voice_call");
          },
          kRed, kRedHover));
      break;
    case models::VoiceCallStatus::connected:
      line->addWidget(menuButton(
          "voiceCall", "call", "Voice call", [this] { openMenu("voiceCall"); }, kButton, kButtonHover));
      break;
    default:
      break;
  }
  // The result is used as a state: true means a recording is running, which turns the button red
  // and its action into a stop.
  const bool recording = ffi.recordingModel->start();
  const auto perms = model.permissions();
  // A permission the peer did not mention counts as granted; it must be present and false to
  // refuse.
  const bool recordRefused = perms.contains("recording") && !perms.value("recording");
  // A running recording keeps its button even if the permission is refused meanwhile, so that it
  // can still be stopped. The local option hides the button in both cases.
  if (bind.mainGetLocalOption(QStringLiteral("hide-recording-button")) != QLatin1String("Y") &&
      (recording || !recordRefused))
    line->addWidget(menuButton(
        "record", "fiber_manual_record", recording ? "Stop session recording" : "Start session recording",
        [this] {
          if (m_ffi) m_scope.start([&] { return m_ffi->recordingModel->toggle(); }, "Toolbar", "recording");
        },
        recording ? kRed : kButton, recording ? kRedHover : kButtonHover));
  line->addWidget(menuButton(
      "close", "close", "Close",
      [this] {
        // A handler set by the owner replaces the whole closing sequence below, the question about
        // the note included.
        if (onClose) {
          onClose();
          return;
        }
        if (!m_ffi) return;
        // The note at the end of the connection may keep the session open.
        m_scope.start(
            [&] {
              // The values are passed as parameters and not captured, because a coroutine copies
              // its parameters into its own frame, while the captures of this temporary lambda
              // would be gone after the first suspension. The context is passed by reference and
              // must outlive the coroutine.
              return [](WindowContext& ctx, QPointer<models::FFI> ffi, QString peerId) -> QCoro::Task<void> {
                if (!ffi) co_return;
                auto ask = showConnEndAuditDialogCloseCanceled(*ffi);
                const bool cancelled = co_await std::move(ask);
                // Cancelling the dialog keeps the session open; any other answer closes the
                // connection.
                if (!cancelled) common::closeConnection(ctx, peerId);
              }(m_ctx, m_ffi, m_peerId);
            },
            "Toolbar", "closing the session");
      },
      kRed, kRedHover));
}

// Throws away the bar and the handle and makes them again for the present edge and collapse state,
// then places the result. Code that can run inside an event of one of these widgets must post this
// call, since it deletes them immediately.
void RemoteToolbar::rebuild() {
  // The grip holds the mouse during a drag, and deleting it would break the drag off.
  if (m_model->dragging) return;
  const ToolbarEdge edge = m_model->edge;
  const bool collapsed = m_state.collapse;
  {
    // Made afresh: the buttons follow the session as it is now.
    delete m_outer;
    // Direct children only: deleting a widget deletes its own children too, so a list that
    // included those would hold dangling pointers. The old layout went first because a widget
    // accepts a new layout only when it has none.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    // Stays null while the bar is collapsed, and the steps below test it for that reason.
    m_bar = nullptr;
    m_handle = nullptr;
    const bool horizontal = models::isHorizontal(edge);
    // The outer layout runs across the bar: on the top edge the bar is a row and the handle lies
    // below it.
    m_outer = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    m_outer->setSizeConstraint(QLayout::SetFixedSize);
    if (!collapsed) {
      m_bar = new QFrame(this);
      m_bar->setObjectName(QStringLiteral("remoteToolbarBar"));
      const auto& t = m_ctx.theme().tokens();
      // The rule names the frame, so the border and background do not spread to the buttons inside
      // it.
      m_bar->setStyleSheet(
          QStringLiteral("QFrame#remoteToolbarBar{background:%1;border:1px solid %2;border-radius:4px;}")
              .arg(t.menuBarBackground.name(QColor::HexArgb),
                   m_ctx.theme().color().border.name(QColor::HexArgb)));
      auto* shadow = new QGraphicsDropShadowEffect(m_bar);
      shadow->setBlurRadius(8);
      shadow->setOffset(0, 1);
      shadow->setColor(m_ctx.theme().color().shadow);
      m_bar->setGraphicsEffect(shadow);
      auto* line = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, m_bar);
      line->setContentsMargins(4, 4, 4, 4);
      line->setSpacing(4);
      fillBar(line);
    }
    m_handle = new ToolbarHandle(*this, edge);
    // The bar lies against the window edge and the handle on its inner side. On the top and left
    // edges the bar therefore comes first, on the bottom and right edges the handle.
    const bool barFirst = edge == ToolbarEdge::top || edge == ToolbarEdge::left;
    if (m_bar && barFirst) m_outer->addWidget(m_bar);
    m_outer->addWidget(m_handle, 0, Qt::AlignCenter);
    if (m_bar && !barFirst) m_outer->addWidget(m_bar);
    // Children made while the toolbar is shown stay hidden unless told.
    if (m_bar) m_bar->show();
    m_handle->show();
    m_built = true;
  }
  relayout();
}

// Turns an alignment from -1 to 1 into a position in the free space. With a page 1000 wide and a
// toolbar 200 wide, -1 gives x 0, 0 gives 400 and 1 gives 800, so the toolbar stays within a page
// that is larger than itself.
QRect RemoteToolbar::placeFor(ToolbarEdge edge, double fraction, QSize size) const {
  if (!m_page) return {};
  const QPointF a = models::alignmentForEdge(edge, fraction);
  const QSize area = m_page->size();
  const int x = static_cast<int>(std::lround((area.width() - size.width()) * (a.x() + 1) / 2));
  const int y = static_cast<int>(std::lround((area.height() - size.height()) * (a.y() + 1) / 2));
  return QRect(QPoint(x, y), size);
}

// Brings the toolbar and the preview in line with the model without making any widgets, so it is
// cheap enough for every step of a drag. Before the first rebuild() it does nothing.
void RemoteToolbar::relayout() {
  if (!m_page || !m_built) return;
  if (!m_model->visible()) {
    hide();
    m_preview->hide();
    return;
  }
  // Shown first: a hidden toolbar's layout has no size yet.
  show();
  raise();
  // The layout is worked out now and not on the next event, since the size is needed in the lines
  // that follow.
  if (m_outer) m_outer->activate();
  adjustSize();
  setGeometry(placeFor(m_model->edge, m_model->fraction, size()));
  // The measured size belongs to the docked toolbar and serves the preview during a drag, so it is
  // left alone until the drag ends. It is written only when it differs.
  if (!m_model->dragging) {
    if (m_model->measuredSize.value() != std::optional<QSizeF>(QSizeF(size())))
      m_model->measuredSize = QSizeF(size());
    // An expanded bar asks for its automatic hiding again after each placing; a collapsed one has
    // nothing to hide.
    if (!m_state.collapse) m_model->triggerAutoHide();
  }
  const auto pe = m_model->previewEdge.value();
  const auto pf = m_model->previewFraction.value();
  if (m_model->dragging && pe && pf) {
    // The preview takes the size for the edge of the drop, not for the edge where the toolbar is
    // now.
    const QSizeF s = models::toolbarSizeForEdge(*pe, m_model->measuredSize.value());
    m_preview->setGeometry(placeFor(*pe, *pf, s.toSize()));
    m_preview->show();
    // Stacking below works because both widgets are children of the page. It keeps the toolbar
    // visible over its drop place.
    m_preview->stackUnder(this);
  } else {
    m_preview->hide();
  }
}

// Closes the menu that is open, places the new one beside its button and remembers it in m_menu.
void RemoteToolbar::showEntries(const QString& name,
                                std::vector<std::shared_ptr<common::MenuEntryBase>> entries) {
  // openMenu() has already closed the earlier menu, but another may have opened while a coroutine
  // was still collecting these entries.
  if (m_menu) {
    m_menu->close();
    // An inline menu goes the way a popup does: later, as its entries may still be busy.
    if (inlineMenus) {
      m_menu->hide();
      m_menu->deleteLater();
    }
    m_menu = nullptr;
  }
  // The button is looked up now, as a rebuild may have replaced it since the press. If it is gone,
  // such as the voice call button after the call ended while the microphones were being read, no
  // menu appears.
  auto* button = findChild<QWidget*>(QStringLiteral("toolbar_") + name);
  if (!button || !m_page) return;
  QWidget* top = m_page->window();
  const QRect b(button->mapTo(top, QPoint(0, 0)), button->size());
  QPoint at;
  // The anchor lies 6 points from the button on the side facing the page. For the bottom and right
  // edges it marks the far side of the menu, which is shifted by its own size below.
  switch (m_model->edge.value()) {
    case ToolbarEdge::top:
      at = b.bottomLeft() + QPoint(0, 6);
      break;
    case ToolbarEdge::bottom:
      at = b.topLeft() - QPoint(0, 6);
      break;
    case ToolbarEdge::left:
      at = b.topRight() + QPoint(6, 0);
      break;
    case ToolbarEdge::right:
      at = b.topLeft() - QPoint(6, 0);
      break;
  }
  if (inlineMenus) {
    // Drawn in the page itself, where a screenshot of the page sees it.
    auto* menu = new common::PopupMenu(m_ctx, entries, common::kPageMenu, m_page);
    // The size is needed before the shift that follows and before the menu is placed.
    menu->adjustSize();
    QPoint local = m_page->mapFrom(top, at);
    // The menu grows upwards here: with the anchor at y 694 and a menu 200 high, its top goes to
    // 494.
    if (m_model->edge == ToolbarEdge::bottom) local.ry() -= menu->height();
    if (m_model->edge == ToolbarEdge::right) local.rx() -= menu->width();
    // The rectangle has one point in it, the anchor; placeMenu() also gets the page's area as
    // bounds.
    menu->move(common::placeMenu(QRect(local, local), menu->size(), m_page->rect()));
    menu->show();
    menu->raise();
    m_menu = menu;
    return;
  }
  common::PopupMenu* menu = common::showMenu(m_ctx, top, entries, QRect(at, at), common::kPageMenu);
  // A popup has its height and width only once it has been made, so it is moved after showMenu()
  // returns.
  if (m_model->edge == ToolbarEdge::bottom) menu->move(menu->pos() - QPoint(0, menu->height()));
  if (m_model->edge == ToolbarEdge::right) menu->move(menu->pos() - QPoint(menu->width(), 0));
  m_menu = menu;
}

// Filled from the members as they are at the time of the call, so the owner must set its callbacks
// before registerShortcuts() or a menu asks for the host.
ToolbarHost RemoteToolbar::host() const {
  ToolbarHost h;
  h.page = m_page;
  h.dialogs = m_dialogs;
  h.connect = connectOther;
  h.loginDialog = loginDialog;
  h.requestFileTransfer = requestFileTransfer;
  return h;
}

void RemoteToolbar::registerShortcuts() {
  if (m_ffi) registerToolbarShortcuts(host(), m_peerId, *m_ffi);
}

// Turns the toolbar's list of session controls into menu entries. The list is fetched on each
// opening, so the entries match the session at that time.
std::vector<std::shared_ptr<common::MenuEntryBase>> RemoteToolbar::controlEntries() {
  std::vector<std::shared_ptr<common::MenuEntryBase>> out;
  if (!m_ffi) return out;
  QPointer<models::FFI> guard(m_ffi);
  for (const models::TTextMenu& m : toolbarControls(host(), m_peerId, *m_ffi)) {
    if (m.divider) {
      out.push_back(std::make_shared<common::MenuEntryDivider>());
      continue;
    }
    // Stays empty for a control without an action, and the entry receives the empty function.
    std::function<void()> press;
    if (m.onPressed)
      press = [guard, run = m.onPressed] {
        // The pointer was moved to reach the menu, so the mouse position is refreshed before the
        // action runs. The action itself runs even when the session is gone.
        if (guard) guard->input().refreshMousePosition();
        run();
      };
    std::optional<QString> keys;
    // The shortcut is looked up when the menu is built; a control without an action id shows none.
    if (!m.actionId.isEmpty()) keys = common::ShortcutDisplay::formatFor(m_ctx, m.actionId);
    out.push_back(std::make_shared<MenuEntryAction>(m.label, press, keys, m.onTrailingPressed));
  }
  return out;
}

// The entry point for a button press, which starts the display menu with fresh submenu state.
void RemoteToolbar::openMenu(const QString& name) {
  openMenu(name, false);
}

// Here again tells that an open menu asks for its own rebuild, in which case the state of the
// resolution submenu is kept. The display, keyboard and voice call menus are shown later from a
// coroutine, the others before this returns.
void RemoteToolbar::openMenu(const QString& name, bool again) {
  if (!m_ffi) return;
  // One menu at a time.
  if (m_menu) {
    m_menu->close();
    // An inline menu goes the way a popup does: later, as its entries may still be busy.
    if (inlineMenus) {
      m_menu->hide();
      m_menu->deleteLater();
    }
    m_menu = nullptr;
  }
  models::FFI* ffi = m_ffi;
  if (name == QLatin1String("display") || name == QLatin1String("keyboard")) {
    // The menu may outlive the toolbar.
    auto rebuildMenu = m_scope.callback(
        [this, name] { QTimer::singleShot(0, this, [this, name] { openMenu(name, true); }); });
    const bool display = name == QLatin1String("display");
    // The resolution submenu keeps its state while the menu rebuilds itself.
    if (display && (!again || !m_resolutions)) m_resolutions = std::make_shared<ResolutionsState>();
    // The lambda holds its own shares of the adjustor and the resolution state, so a later opening
    // that replaces m_resolutions does not take them away from this one.
    m_scope.start(
        [this, ffi, rebuildMenu, display, name, adjustor = m_adjustor,
         resolutions = m_resolutions]() -> QCoro::Task<void> {
          // Two plain awaits: GCC 12 miscompiles co_await inside a conditional expression.
          std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
          if (display) {
            auto built = displayMenuEntries(ffi, m_peerId, m_scale.get(), rebuildMenu, m_dialogs, adjustor,
                                            resolutions);
            entries = co_await std::move(built);
          } else {
            auto built = keyboardMenuEntries(ffi, m_peerId, m_dialogs);
            entries = co_await std::move(built);
          }
          showEntries(name, std::move(entries));
        },
        "Toolbar", "opening a menu");
    return;
  }
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  // Taken by value, because the entries' handlers run later, when the session object may be gone.
  const QUuid sid = ffi->sessionId;
  QPointer<models::FFI> guard(ffi);
  if (name == QLatin1String("monitor")) {
    entries = monitorEntries();
  } else if (name == QLatin1String("control")) {
    entries = controlEntries();
  } else if (name == QLatin1String("chat")) {
    entries.push_back(std::make_shared<MenuEntryAction>(common::translate(m_ctx, "Text chat"), toggleChat));
    // The request runs on the scope of the session and not of the toolbar, so it can finish after
    // the toolbar has gone.
    entries.push_back(std::make_shared<MenuEntryAction>(common::translate(m_ctx, "Voice call"), [guard, sid] {
      if (guard)
        guard->scope().start([&] { return guard->bind().sessionRequestVoiceCall(sid); }, "Toolbar",
                             "session_request_voice_call");
    }));
  } else if (name == QLatin1String("voiceCall")) {
    // The microphones first: read from the core before the menu shows.
    m_scope.start(
        [this, f = guard]() -> QCoro::Task<void> {
          if (!f) co_return;
          WindowContext& ctx = f->context();
          const models::AudioInputs inputs = co_await models::voiceCallInputs(ctx);
          // Tested a second time, since the session may have ended while the microphones were
          // being read.
          if (!f) co_return;
          std::vector<std::shared_ptr<common::MenuEntryBase>> out;
          // Without microphones the menu consists of the divider and the entry that ends the call.
          if (!inputs.devices.isEmpty())
            out.push_back(std::make_shared<MenuEntryWidget>(
                [inputs, f](WindowContext& c, common::PopupMenu& menu) -> QWidget* {
                  return microphoneColumn(c, menu, inputs, f);
                }));
          out.push_back(std::make_shared<common::MenuEntryDivider>());
          const QUuid id = f->sessionId;
          out.push_back(std::make_shared<MenuEntryAction>(common::translate(ctx, "End call"), [f, id] {
            if (f)
              f->scope().start([&] { return f->bind().sessionCloseVoiceCall(id); }, "Toolbar",
                               "session_close_voice_call");
          }));
          showEntries(QStringLiteral("voiceCall"), std::move(out));
        },
        "Toolbar", "opening the voice call menu");
    return;
  }
  showEntries(name, std::move(entries));
}

// Moves on to the next display and wraps round at the end. Both the bar and the collapsed handle
// use it for their switcher.
void RemoteToolbar::cycleMonitor() {
  if (!m_ffi) return;
  const models::PeerInfo& pi = *m_ffi->ffiModel->peerInfo;
  const int total = pi.displaysCount;
  if (total <= 1) return;
  const int current = pi.currentDisplay;
  // With three displays, 0 leads to 1 and 2 leads back to 0. A current index outside the range
  // becomes -1, so the next display is the first.
  const int start = current >= 0 && current < total ? current : -1;
  const int next = (start + 1) % total;
  // If the session shows its displays as individual windows, the next one is opened in a tab or
  // window of its own and this view keeps its display.
  if (pi.supportsMultiUiSession &&
      m_ffi->bind().sessionGetDisplaysAsIndividualWindows(m_ffi->sessionId).value_or(QString()) ==
          QLatin1String("Y")) {
    common::openMonitorInNewTabOrWindow(m_ctx, next, m_peerId, total);
    return;
  }
  m_scope.start([&] { return m_ffi->ffiModel->openMonitorInTheSameTab(next, true, false); }, "Toolbar",
                "switching display");
}

// Switches to the display with this index, where -1 means all of them. The flag submenu tells a
// press in the monitor menu from one on the bar.
void RemoteToolbar::choseMonitor(int index, bool submenu) {
  if (!m_ffi) return;
  // Done before the test below, so choosing the display already shown still closes the menu.
  if (submenu) {
    if (m_menu) m_menu->close();
    m_ffi->input().refreshMousePosition();
  }
  const models::PeerInfo& pi = *m_ffi->ffiModel->peerInfo;
  if (index == pi.currentDisplay) return;
  if (pi.supportsMultiUiSession &&
      m_ffi->bind().sessionGetDisplaysAsIndividualWindows(m_ffi->sessionId).value_or(QString()) ==
          QLatin1String("Y")) {
    common::openMonitorInNewTabOrWindow(m_ctx, index, m_peerId, pi.displaysCount);
    return;
  }
  m_scope.start([&] { return m_ffi->ffiModel->openMonitorInTheSameTab(index, true, submenu); }, "Toolbar",
                "switching display");
}

// Makes the button for one display, or for all of them with index -1, for the bar and for the
// monitor menu. It reads the session without a test, so callers must have checked m_ffi.
QWidget* RemoteToolbar::monitorButton(int index, bool submenu) {
  const models::PeerInfo& pi = *m_ffi->ffiModel->peerInfo;
  const bool current = index == pi.currentDisplay;
  const QColor color = current ? kButton : kInactive;
  const QColor hover = current ? kButtonHover : kInactiveHover;
  QString tip;
  // Just the buttons in the menu get a tooltip; on the bar the tip stays empty. Index 0 gives the
  // translation key "#{1} monitor".
  if (submenu)
    tip = index == -1 ? QStringLiteral("All monitors")
                      : common::translate(m_ctx, QStringLiteral("#{") + QString::number(index + 1) +
                                                     QStringLiteral("} monitor"));
  QIcon icon;
  int width = 32;
  if (index == -1) {
    // This button is grey while a single display is current, so blue can mark that display on the
    // map. When all are current the index matches none and the button itself turns blue.
    const MonitorMap map = globalMonitorsMap(*m_ffi->ffiModel, kButton, pi.currentDisplay);
    icon = QIcon(map.pixmap);
    width = std::max(32, map.width);
  } else {
    icon = QIcon(screenIcon(index + 1, current ? kButton : kInactive));
  }
  auto* b = new common::MenuButton(
      icon, common::translate(m_ctx, tip), [this, index, submenu] { choseMonitor(index, submenu); }, color,
      hover);
  nameButton(
      b, QStringLiteral("toolbar_monitor_") + (index == -1 ? QStringLiteral("all") : QString::number(index)),
      color, hover);
  // Set after nameButton(), whose fixed 32 points would cut off a wider map.
  b->setFixedSize(width, 32);
  b->setIconSize(logicalIconSize(icon));
  return b;
}

// Builds the monitor menu: a row of display buttons and, where the peer supports it, the switch
// for individual windows.
std::vector<std::shared_ptr<common::MenuEntryBase>> RemoteToolbar::monitorEntries() {
  std::vector<std::shared_ptr<common::MenuEntryBase>> out;
  if (!m_ffi) return out;
  const models::PeerInfo& pi = *m_ffi->ffiModel->peerInfo;
  // The menu may build its rows after the toolbar went: it shows none then.
  QPointer<RemoteToolbar> self(this);
  out.push_back(std::make_shared<MenuEntryWidget>([self](WindowContext&, common::PopupMenu&) -> QWidget* {
    if (!self || !self->m_ffi) return nullptr;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("monitorList"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 6, 6, 6);
    h->setSpacing(12);
    // Read again when the row is made, so the buttons match the displays of that moment and not
    // those known when the entry was created.
    const models::PeerInfo& p = *self->m_ffi->ffiModel->peerInfo;
    for (int i = 0; i < p.displaysCount; ++i) h->addWidget(self->monitorButton(i, true));
    // With a single display a button for all of them would do the same as the first one, so it is
    // left out.
    if (p.supportsMultiUiSession && p.displaysCount > 1) h->addWidget(self->monitorButton(-1, true));
    return row;
  }));
  if (pi.supportsMultiUiSession) {
    out.push_back(std::make_shared<common::MenuEntryDivider>());
    const QUuid sid = m_ffi->sessionId;
    QPointer<models::FFI> guard(m_ffi);
    // The position of the switch is read once per opening; a missing value counts as off.
    const bool on =
        m_ffi->bind().sessionGetDisplaysAsIndividualWindows(sid).value_or(QString()) == QLatin1String("Y");
    auto windows = std::make_shared<common::MenuEntrySwitchSync>(
        common::translate(m_ctx, "Show displays as individual windows"), on,
        [guard, sid](bool v) -> QCoro::Task<> {
          const QString setting = v ? QStringLiteral("Y") : QStringLiteral("N");
          // The new setting is dropped if the session has ended before the switch is used.
          if (guard) co_await guard->bind().sessionSetDisplaysAsIndividualWindows(sid, setting);
        });
    // Its text where the other rows of the toolbar's menus start theirs.
    windows->padding = QMargins(12, 0, 0, 0);
    out.push_back(windows);
  }
  return out;
}

}  // namespace app::desktop::widgets
