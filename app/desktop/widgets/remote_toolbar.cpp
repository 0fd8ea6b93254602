/*
 * Puts a floating toolbar over a session page: a bar of buttons plus a small handle that collapses
 * it or drags it to another edge. Notifiers on the model and the shared state either rebuild all
 * child widgets on the next turn of the event loop or only move them. Both ways end in relayout(),
 * which alone decides on visibility, position and the drag preview. The handle feeds mouse
 * positions into the model and leaves the moving to those notifiers. Button presses start detached
 * tasks on the session or open a popup menu next to the pressed button.
 */
#include "desktop/widgets/remote_toolbar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "common/icons.h"
#include "common/msgbox.h"
#include "common/option_helpers.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/audit_note_dialog.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/screenshot_dialog.h"
#include "generated_bridge/velmoran_impl.h"
#include "models/custom_scale.h"
#include "models/detached_task.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_menus.h"
#include "models/session_models.h"
#include "window_context.h"

namespace app::desktop::widgets {

using models::ToolbarEdge;

namespace {

const QColor kButton(0x2C, 0x8C, 0xFF);
const QColor kButtonHover(0x00, 0x71, 0xFF);
// Manhattan distance in pixels from the press at which a click turns into a drag. A shift of 2
// across and 1 down sums to 3 and still counts as a click; 2 and 2 makes 4 and starts the drag.
constexpr int kDragStart = 4;

// The kit's icon button under a name of its own, keeping its colours.
void nameButton(QPushButton* b, const QString& name, QColor color, QColor hover) {
  b->setObjectName(name);
  // HexArgb keeps the alpha part. The unpinned pin button relies on it for its transparent fill
  // and its faint hover colour, which a plain #rrggbb name would turn solid.
  b->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:8px;padding:4px;}"
                                  "QPushButton:hover{background:%2;}")
                       .arg(color.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
  b->setFixedSize(32, 32);
  b->setIconSize(QSize(20, 20));
}

// The drop place of a dragged toolbar, drawn under it.
class ToolbarPreview : public QWidget {
 public:
  // A child of the page, not of the toolbar: it has to lie where the toolbar is not yet, and it
  // must survive rebuild(), which deletes the toolbar's direct children.
  ToolbarPreview(WindowContext& ctx, QWidget* page) : QWidget(page), m_ctx(ctx) {
    setObjectName(QStringLiteral("toolbarPreview"));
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
    // The pen is 1.5 wide and centred on the outline, so the rectangle is drawn in by half of
    // that, 0.75, on each side. Otherwise the outer half of the stroke would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }

 private:
  WindowContext& m_ctx;
};

}  // namespace

// The small tab beside the bar: a click collapses or expands the toolbar, a
// drag moves it.
class ToolbarHandle : public QWidget {
 public:
  // The edge is fixed for the life of a handle. When the model's edge changes, rebuild() makes a
  // new handle instead of turning this one.
  ToolbarHandle(RemoteToolbar& toolbar, ToolbarEdge edge)
      : QWidget(&toolbar), m_toolbar(toolbar), m_edge(edge) {
    setObjectName(QStringLiteral("toolbarHandle"));
    setCursor(Qt::PointingHandCursor);
    // The long side runs along the bar: 56 by 16 on a horizontal edge, 16 by 56 on a vertical one.
    if (models::isHorizontal(edge))
      setFixedSize(56, 16);
    else
      setFixedSize(16, 56);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = m_toolbar.m_ctx.theme().tokens();
    // Rounded on the side away from the window edge.
    const QRectF r = rect();
    const double k = 5;
    QPainterPath path;
    const bool top = m_edge == ToolbarEdge::top, right = m_edge == ToolbarEdge::right,
               bottom = m_edge == ToolbarEdge::bottom, left = m_edge == ToolbarEdge::left;
    auto radius = [&](bool round) { return round ? k : 0.0; };
    // For the top edge this gives tl = tr = 0 and br = bl = 5, so the two lower corners are round
    // and the upper ones stay square against the bar. With a radius of 0 the curve shrinks to the
    // corner point itself, so one path serves all four edges.
    const double tl = radius(right || bottom), tr = radius(bottom || left), br = radius(top || left),
                 bl = radius(top || right);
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
    // The arrow points where the bar goes on a click.
    const bool collapsed = m_toolbar.m_state.collapse;
    QString arrow;
    if (top) arrow = collapsed ? "expand_more" : "expand_less";
    if (bottom) arrow = collapsed ? "expand_less" : "expand_more";
    if (left) arrow = collapsed ? "chevron_right" : "chevron_left";
    if (right) arrow = collapsed ? "chevron_left" : "chevron_right";
    const QPixmap icon = common::iconPixmap(arrow, t.hintColor, 16, devicePixelRatioF());
    // The target is in logical units and the source in the pixmap's own pixels, so a pixmap made
    // larger for a dense screen still fills just 16 by 16.
    p.drawPixmap(QRectF(r.center() - QPointF(8, 8), QSizeF(16, 16)), icon, QRectF(icon.rect()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Kept in global coordinates, because the handle itself travels during a drag and a local
    // position would shift with it.
    m_pressAt = e->globalPosition();
    m_moved = false;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton) || !m_toolbar.m_page) return;
    QWidget* page = m_toolbar.m_page;
    auto& model = m_toolbar.model();
    const QPointF at = page->mapFromGlobal(e->globalPosition());
    if (!m_moved) {
      if ((e->globalPosition() - m_pressAt).manhattanLength() < kDragStart) return;
      m_moved = true;
      // The drag starts from the press point, not from the current one, so the pixels spent on
      // reaching the threshold are not lost. Both arguments are in page coordinates, as the
      // toolbar is a child of the page.
      model.beginDrag(page->mapFromGlobal(m_pressAt), m_toolbar.pos());
    }
    // Nothing is moved here. The constructor ties relayout() to the model's fraction, dragging and
    // preview properties, and changes to those place the widgets.
    model.updateDrag(at, page->size());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    auto& model = m_toolbar.model();
    // A press that never reached the threshold is a click and flips the collapsed state. A
    // finished drag only commits, so letting go of the handle does not also collapse the bar.
    if (m_moved) {
      model.commitDrag();
    } else if (m_toolbar.m_ffi) {
      m_toolbar.m_state.switchCollapse(m_toolbar.m_ffi->sessionId);
    }
    m_moved = false;
  }

 private:
  RemoteToolbar& m_toolbar;
  ToolbarEdge m_edge;
  QPointF m_pressAt;
  bool m_moved = false;
};

// The model and the scale controls are owned here; the session, state, dialogs and page belong to
// others. The toolbar starts without buttons or handle and stays hidden until a first rebuild()
// has run and the model reports it visible.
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
  setObjectName(QStringLiteral("remoteToolbar"));
  // Made before any notifier is registered, since relayout() uses the preview without testing it
  // for null.
  m_preview = new ToolbarPreview(m_ctx, page);
  page->installEventFilter(this);
  // Made again on the next turn (never under the handle's own event); moved at once.
  auto later = [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); };
  auto move = [this] { relayout(); };
  auto& m = *m_model;
  // These properties decide which widgets exist or how they look, so each change asks for new
  // ones. Two changes in the same turn queue two rebuilds; the second starts from nothing again
  // and ends with the same bar.
  m_notifiers.push_back(m.edge.addNotifier(later));
  m_notifiers.push_back(m.dockingReady.addNotifier(later));
  m_notifiers.push_back(state.collapse.addNotifier(later));
  m_notifiers.push_back(state.hide.addNotifier(later));
  m_notifiers.push_back(state.initialized.addNotifier(later));
  m_notifiers.push_back(state.pin.addNotifier(later));
  // These only affect geometry. A rebuild here would be wrong during a drag, as it would replace
  // the handle that is receiving the mouse moves.
  m_notifiers.push_back(m.fraction.addNotifier(move));
  m_notifiers.push_back(m.dragging.addNotifier(move));
  m_notifiers.push_back(m.previewEdge.addNotifier(move));
  m_notifiers.push_back(m.previewFraction.addNotifier(move));
  connect(&m_ctx.theme(), &common::MyTheme::changed, this, [this] { rebuild(); });
  connect(ffi.recordingModel.get(), &models::RecordingModel::changed, this, [later] { later(); });
  // Started after the notifiers are in place, so that property changes made by start() already
  // reach them.
  m_model->start();
  models::detachLogged(m_scale->load(), "CustomScale", "loading the scale");
  hide();
}

RemoteToolbar::~RemoteToolbar() {
  m_model->dispose();
  // The page is its parent, so destroying the toolbar alone would leave the preview behind.
  delete m_preview;
  if (m_page) m_page->removeEventFilter(this);
}

QWidget* RemoteToolbar::handle() const {
  return m_handle;
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_page) {
    // The filter runs before the page has handled its own resize, so placing waits one turn until
    // the page has dealt with it.
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { relayout(); });
    if (event->type() == QEvent::Enter) m_model->setCursorOverImage(true);
    if (event->type() == QEvent::Leave) m_model->setCursorOverImage(false);
  }
  return QWidget::eventFilter(watched, event);
}

void RemoteToolbar::enterEvent(QEnterEvent* event) {
  // Qt sends a parent no Leave event when the pointer moves onto one of its children, so
  // eventFilter() would still hold the pointer to be over the image. The toolbar corrects that
  // itself.
  m_model->setCursorOverImage(false);
  QWidget::enterEvent(event);
}

void RemoteToolbar::leaveEvent(QEvent* event) {
  // The page still counts as under the mouse when the pointer goes back from the toolbar to the
  // image. If it left both, the page's own Leave event resets the flag in eventFilter().
  if (m_page && m_page->underMouse()) m_model->setCursorOverImage(true);
  QWidget::leaveEvent(event);
}

QWidget* RemoteToolbar::menuButton(const QString& name, const QString& icon, const QString& tip,
                                   std::function<void()> press) {
  auto* b = new common::MenuButton(common::icon(icon, Qt::white, 20), common::translate(m_ctx, tip),
                                   std::move(press), kButton, kButtonHover);
  nameButton(b, QStringLiteral("toolbar_") + name, kButton, kButtonHover);
  return b;
}

// Reads the session once, at building time. What is shown here changes only with the next
// rebuild(); without a session the bar stays empty.
void RemoteToolbar::fillBar(QBoxLayout* line) {
  if (!m_ffi) return;
  models::FFI& ffi = *m_ffi;
  models::FfiModel& model = *ffi.ffiModel;
  const models::PeerInfo& pi = *model.peerInfo;
  auto* privacyState = models::PeerPrivacyModeState::find(m_ctx.container(), m_peerId);
  // A peer without a stored privacy state is treated like one with privacy mode off: the string is
  // empty and the display buttons are allowed.
  const QString privacy = privacyState ? privacyState->value() : QString();
  const bool displaySwitchAllowed =
      privacy.isEmpty() || models::allowDisplaySwitchInPrivacyMode(m_ctx, pi, privacy);

  // Pinned: filled; not pinned: only the outline of the pin.
  auto* pin = new common::MenuButton(
      common::icon(QStringLiteral("push_pin"), m_state.pin ? Qt::white : kButton, 20),
      common::translate(m_ctx, m_state.pin ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar")),
      [this] { m_state.switchPin(); }, m_state.pin ? kButton : QColor(Qt::transparent), kButtonHover);
  // Unpinned, the hover fill is the button blue at alpha 40 of 255, faint enough for the blue pin
  // icon to stay visible on it.
  nameButton(pin, QStringLiteral("toolbar_pin"), m_state.pin ? kButton : QColor(Qt::transparent),
             m_state.pin ? kButtonHover : QColor(0x2C, 0x8C, 0xFF, 40));
  line->addWidget(pin);

  if (displaySwitchAllowed && pi.displaysCount > 1 &&
      common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("allow-monitor-switch-main-toolbar"))) {
    line->addWidget(menuButton("monitorSwitch", "switch_video", "Switch display", [this] {
      if (!m_ffi) return;
      // Read at the press and not taken from the build, because the current display may have
      // changed since.
      const auto& p = *m_ffi->ffiModel->peerInfo;
      // Walks the displays in a ring: with 3 displays and index 2 shown, (2 + 1) % 3 gives 0. The
      // index -1, used for all displays, is first raised to 0, so the step from there leads to 1.
      // The inner max keeps the divisor from being 0.
      const int next = (std::max(p.currentDisplay, 0) + 1) % std::max(1, p.displaysCount.value());
      models::detachLogged(m_ffi->ffiModel->openMonitorInTheSameTab(next), "Toolbar", "switching display");
    }));
  }
  if (displaySwitchAllowed && pi.displaysCount >= 2)
    line->addWidget(menuButton("monitor", "desktop_windows", "Display", [this] { openMenu("monitor"); }));
  // The first argument serves twice, as the end of the button's object name and as the key for
  // openMenu(). showEntries() finds the button through that key, so the two must be the same word.
  line->addWidget(menuButton("control", "tune", "Control Actions", [this] { openMenu("control"); }));
  line->addWidget(
      menuButton("display", "display_settings", "Display Settings", [this] { openMenu("display"); }));
  // Icon and tip show the recording state at building time. The recording model's changed signal
  // queues a rebuild, which swaps them after a toggle.
  line->addWidget(
      menuButton("record", ffi.recordingModel->start() ? "stop_circle" : "fiber_manual_record",
                 ffi.recordingModel->start() ? "Stop session recording" : "Start session recording", [this] {
                   if (m_ffi) models::detachLogged(m_ffi->recordingModel->toggle(), "Toolbar", "recording");
                 }));
  auto* close = new common::MenuButton(
      common::icon(QStringLiteral("close"), Qt::white, 20), common::translate(m_ctx, QStringLiteral("Close")),
      [this] {
        // A handler set from outside takes over the whole close, the question for a note included.
        if (onClose) {
          onClose();
          return;
        }
        if (!m_ffi) return;
        // The note at the end of the connection may keep the session open.
        models::detachLogged(
            [](WindowContext& ctx, QPointer<models::FFI> ffi, QString peerId) -> QCoro::Task<void> {
              // The lambda captures nothing and gets its data as parameters, which live in the
              // coroutine's frame. The lambda object is a temporary that is gone once the call
              // returns, so captures would not last until the dialog is answered.
              auto ask = showConnEndAuditDialogCloseCanceled(*ffi);
              const bool cancelled = co_await std::move(ask);
              if (!cancelled) common::closeConnection(ctx, peerId);
            }(m_ctx, m_ffi, m_peerId),
            "Toolbar", "closing the session");
      },
      QColor(0xC8, 0x3C, 0x3C), QColor(0xB0, 0x20, 0x20));
  nameButton(close, QStringLiteral("toolbar_close"), QColor(0xC8, 0x3C, 0x3C), QColor(0xB0, 0x20, 0x20));
  line->addWidget(close);
}

void RemoteToolbar::rebuild() {
  // The handle being dragged is among the children deleted below, and the drag would lose the
  // widget that receives its events.
  if (m_model->dragging) return;
  const ToolbarEdge edge = m_model->edge;
  const bool collapsed = m_state.collapse;
  {
    // Made afresh: the buttons follow the session as it is now.
    delete m_outer;
    // Only direct children are listed: deleting the bar takes its buttons with it, and a recursive
    // list would then hold pointers to widgets already freed. The old layout had to go first,
    // because Qt does not accept a second layout on a widget that still has one.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    m_bar = nullptr;
    m_handle = nullptr;
    const bool horizontal = models::isHorizontal(edge);
    // The outer layout runs across the edge and the bar's own line along it. For the top edge the
    // bar and handle are stacked downwards while the buttons go from left to right.
    m_outer = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    // Ties the widget's size to the layout's size hint, so the toolbar shrinks by itself when the
    // bar is left out on collapse.
    m_outer->setSizeConstraint(QLayout::SetFixedSize);
    if (!collapsed) {
      m_bar = new QFrame(this);
      m_bar->setObjectName(QStringLiteral("remoteToolbarBar"));
      const auto& t = m_ctx.theme().tokens();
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
    // The bar lies against the window edge and the handle on the inner side. At the right edge,
    // for example, the order from the left is handle, then bar.
    const bool barFirst = edge == ToolbarEdge::top || edge == ToolbarEdge::left;
    if (m_bar && barFirst) m_outer->addWidget(m_bar);
    m_outer->addWidget(m_handle, 0, Qt::AlignCenter);
    if (m_bar && !barFirst) m_outer->addWidget(m_bar);
    // Children made while the toolbar is shown stay hidden unless told.
    if (m_bar) m_bar->show();
    m_handle->show();
    // Lets relayout() past its guard; before the first build it would show an empty widget.
    m_built = true;
  }
  relayout();
}

// Turns an alignment from -1 to 1 on each axis into a position in the page. With a page 1000 wide
// and a toolbar 400 wide, 600 pixels are free: -1 gives x = 0, 0 gives 300 and 1 gives 600.
// Without a page the result is an empty rectangle.
QRect RemoteToolbar::placeFor(ToolbarEdge edge, double fraction, QSize size) const {
  if (!m_page) return {};
  const QPointF a = models::alignmentForEdge(edge, fraction);
  const QSize area = m_page->size();
  const int x = static_cast<int>(std::lround((area.width() - size.width()) * (a.x() + 1) / 2));
  const int y = static_cast<int>(std::lround((area.height() - size.height()) * (a.y() + 1) / 2));
  return QRect(QPoint(x, y), size);
}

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
  // Carries out the pending layout at once. Only then does adjustSize() yield the real size that
  // the placing and measuredSize below depend on.
  if (m_outer) m_outer->activate();
  adjustSize();
  setGeometry(placeFor(m_model->edge, m_model->fraction, size()));
  if (!m_model->dragging) {
    // Measured only outside a drag, and written only when the value differs, so that a mere move
    // does not touch the property.
    if (m_model->measuredSize.value() != std::optional<QSizeF>(QSizeF(size())))
      m_model->measuredSize = QSizeF(size());
    if (!m_state.collapse) m_model->triggerAutoHide();
  }
  const auto pe = m_model->previewEdge.value();
  const auto pf = m_model->previewFraction.value();
  if (m_model->dragging && pe && pf) {
    // The preview gets the size the bar would take at the target edge, derived from the last
    // measured size, since the bar may lie along the page there and stand upright here.
    const QSizeF s = models::toolbarSizeForEdge(*pe, m_model->measuredSize.value());
    m_preview->setGeometry(placeFor(*pe, *pf, s.toSize()));
    m_preview->show();
    // Stacking works only between siblings, which is met because both widgets are children of the
    // page.
    m_preview->stackUnder(this);
  } else {
    m_preview->hide();
  }
}

void RemoteToolbar::showEntries(const QString& name,
                                std::vector<std::shared_ptr<common::MenuEntryBase>> entries) {
  if (m_menu) m_menu->close();
  // Looked up now and not handed in, because a rebuild() may have replaced the button while the
  // display entries were being awaited. A collapsed toolbar has no such button, and then no menu
  // opens.
  auto* button = findChild<QWidget*>(QStringLiteral("toolbar_") + name);
  if (!button || !m_page) return;
  QWidget* top = m_page->window();
  const QRect b(button->mapTo(top, QPoint(0, 0)), button->size());
  QPoint at;
  // The anchor lies 6 pixels from the button on its inner side. For the bottom and right edges the
  // menu must end there, not begin, so its height or width is taken off later: with the anchor at
  // y = 694, a menu 200 high starts at 494.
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
    menu->adjustSize();
    // The anchor was worked out in window coordinates, but this menu is a child of the page and is
    // placed in the page's own.
    QPoint local = m_page->mapFrom(top, at);
    if (m_model->edge == ToolbarEdge::bottom) local.ry() -= menu->height();
    if (m_model->edge == ToolbarEdge::right) local.rx() -= menu->width();
    menu->move(common::placeMenu(QRect(local, local), menu->size(), m_page->rect()));
    menu->show();
    menu->raise();
    m_menu = menu;
    return;
  }
  common::PopupMenu* menu = common::showMenu(m_ctx, top, entries, QRect(at, at), common::kPageMenu);
  // The shift comes after the call, as the menu's size can only be read from the menu it returns.
  if (m_model->edge == ToolbarEdge::bottom) menu->move(menu->pos() - QPoint(0, menu->height()));
  if (m_model->edge == ToolbarEdge::right) menu->move(menu->pos() - QPoint(menu->width(), 0));
  m_menu = menu;
}

void RemoteToolbar::openMenu(const QString& name) {
  if (!m_ffi) return;
  QPointer<RemoteToolbar> self(this);
  models::FFI* ffi = m_ffi;
  if (name == QLatin1String("display")) {
    models::detachLogged(
        [](QPointer<RemoteToolbar> t, models::FFI* f, QString peer,
           models::CustomScaleControls* scale) -> QCoro::Task<void> {
          auto entries = co_await displayMenuEntries(f, peer, scale);
          // The toolbar may have been destroyed while the entries were awaited; the guarded
          // pointer is null then and the entries are dropped.
          if (t) t->showEntries("display", std::move(entries));
        }(self, ffi, m_peerId, m_scale.get()),
        "Toolbar", "opening the display menu");
    return;
  }
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  models::FfiModel& model = *ffi->ffiModel;
  const models::PeerInfo& pi = *model.peerInfo;
  const QUuid sid = ffi->sessionId;
  // The session can end while the menu is still open. The display, refresh and screenshot entries
  // test this pointer when they are chosen.
  QPointer<models::FFI> guard(ffi);
  auto& bind = ffi->bind();
  if (name == QLatin1String("monitor")) {
    // Labels count from 1 and the session's displays from 0, so the entry reading 1 opens index 0.
    for (int i = 0; i < pi.displaysCount; ++i)
      entries.push_back(std::make_shared<MenuEntryRadio>(
          common::translate(m_ctx, "Display") + " " + QString::number(i + 1), pi.currentDisplay == i,
          [guard, i] {
            if (guard)
              models::detachLogged(guard->ffiModel->openMonitorInTheSameTab(i), "Toolbar",
                                   "switching display");
          }));
    // The index -1 stands for all displays, both as the current value and as the one to open.
    if (pi.supportsMultiUiSession || pi.displaysCount > 1)
      entries.push_back(std::make_shared<MenuEntryRadio>("All displays", pi.currentDisplay == -1, [guard] {
        if (guard)
          models::detachLogged(guard->ffiModel->openMonitorInTheSameTab(-1), "Toolbar", "all displays");
      }));
  } else if (name == QLatin1String("control")) {
    // The two insert entries need the keyboard and a session that is not view-only. Refresh,
    // further down, needs neither.
    if (model.keyboard() && !model.viewOnly) {
      if (pi.platform == QLatin1String("Linux") || pi.sasEnabled)
        entries.push_back(std::make_shared<common::MenuEntryButton>("Insert Ctrl + Alt + Del", [&bind, sid] {
          models::detachLogged(bind.sessionCtrlAltDel(sid), "Toolbar", "session_ctrl_alt_del");
        }));
      entries.push_back(std::make_shared<common::MenuEntryButton>("Insert Lock", [&bind, sid] {
        models::detachLogged(bind.sessionLockScreen(sid), "Toolbar", "session_lock_screen");
      }));
    }
    entries.push_back(std::make_shared<common::MenuEntryButton>("Refresh", [guard, sid] {
      if (guard)
        models::detachLogged(models::sessionRefreshVideo(guard->bind(), sid, *guard->ffiModel->peerInfo),
                             "Toolbar", "session_refresh");
    }));
    if (ffi->connType == models::ConnType::defaultConn)
      entries.push_back(std::make_shared<common::MenuEntryButton>("Take screenshot", [guard, this] {
        if (guard && m_dialogs) takeScreenshot(*guard, *m_dialogs);
      }));
  }
  // A name other than the three handled above arrives with no entries; showEntries() still closes
  // the menu that was open.
  showEntries(name, std::move(entries));
}

}  // namespace app::desktop::widgets
