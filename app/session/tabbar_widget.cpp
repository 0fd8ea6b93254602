/*
 * Draws a window's tab bar above a stack of pages and ties both to the window that holds them. The
 * controller holds the tab list; its change signal makes the strip anew and puts the selected page
 * on stage, so the widgets follow the controller. Scrolling, resizing or moving the strip
 * recomputes which tabs are hidden, and that set feeds the drop-down menu. Window events update
 * the shared window state and save the frame. Closing runs as a coroutine that saves the frame,
 * may ask the page, leaves full screen and then hides the window.
 */
#include "session/tabbar_widget.h"

#include <window_port/window_port.h>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "kit/widgets/session_dialog_kit.h"
#include "session/log.h"
#include "session/multi_window_manager.h"
#include "session/window_positions.h"

namespace app::desktop {

namespace {

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

WindowType windowTypeOf(DesktopTabType type) {
  switch (type) {
    case DesktopTabType::remoteScreen:
      return WindowType::RemoteDesktop;
    case DesktopTabType::fileTransfer:
      return WindowType::FileTransfer;
    case DesktopTabType::viewCamera:
      return WindowType::ViewCamera;
    case DesktopTabType::portForward:
      return WindowType::PortForward;
    case DesktopTabType::terminal:
      return WindowType::Terminal;
    default:
      return WindowType::Main;
  }
}

// One tab of the strip: icon, label, and a close button while hovered.
class TabButton : public QFrame {
 public:
  // Built for one state of the controller: selection and colours are read once here, and a change
  // is shown by `rebuildStrip` replacing the button. `index` must be a valid position in the tab
  // list.
  TabButton(WindowContext& ctx, DesktopTabController& controller, int index, const DesktopTabOptions& options)
      : m_ctx(ctx), m_controller(controller), m_index(index) {
    const auto& tab = *controller.tabs()[index];
    const bool selected = index == controller.selected();
    const common::TabbarTheme& theme = ctx.theme().tabbar();
    const bool mainType = controller.tabType() == DesktopTabType::main;
    setObjectName(QStringLiteral("tab"));
    setProperty("key", tab.key);
    setFixedHeight(mainType ? 27 : 28);
    setCursor(Qt::ArrowCursor);
    QString style =
        QStringLiteral("QFrame#tab{background:%1;border:none;%2}")
            .arg(selected ? rgba(theme.selectedTabBackgroundColor) : QStringLiteral("transparent"));
    style =
        style.arg(selected && options.selectedBorderColor
                      ? QStringLiteral("border-bottom:1px solid %1;").arg(rgba(*options.selectedBorderColor))
                      : QString());
    setStyleSheet(style);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 5, 0);
    row->setSpacing(0);
    QLabel* icon = nullptr;
    // An icon needs both names, since the selection decides which one is drawn; with either empty,
    // a tab builder receives a null icon.
    if (!tab.selectedIcon.isEmpty() && !tab.unselectedIcon.isEmpty()) {
      icon = new QLabel;
      icon->setObjectName(QStringLiteral("tabIcon"));
      icon->setPixmap(common::iconPixmap(selected ? tab.selectedIcon : tab.unselectedIcon,
                                         selected ? theme.selectedTabIconColor : theme.unselectedTabIconColor,
                                         18));
      if (!options.tabBuilder) {
        row->addWidget(icon);
        row->addSpacing(5);
      }
    }
    QString label = options.labelGetter ? options.labelGetter(tab.label) : tab.label;
    if (mainType) {
      label = common::translate(ctx, label);
    } else {
      setToolTip(label);
    }
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("tabLabel"));
    text->setText(text->fontMetrics().elidedText(label, Qt::ElideRight, options.maxLabelWidth));
    text->setStyleSheet(QStringLiteral("color:%1;background:transparent;")
                            .arg(rgba(selected ? theme.selectedTextColor : theme.unselectedTextColor)));
    if (options.tabBuilder) {
      row->addWidget(options.tabBuilder(tab.key, icon, text));
    } else {
      row->addWidget(text);
    }
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("tabClose"));
    m_close->setIcon(common::icon(QStringLiteral("close"),
                                  selected ? theme.selectedCloseIconColor : theme.unselectedCloseIconColor,
                                  18));
    m_close->setIconSize(QSize(14, 14));
    m_close->setFixedSize(18, 18);
    m_close->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:9px;background:transparent;}"
                                          "QToolButton:hover{background:%1;}")
                               .arg(rgba(theme.closeHoverColor)));
    row->addSpacing(10);
    row->addWidget(m_close);
    // The room stays when the button hides, so that tabs do not jump on hover.
    QSizePolicy keep = m_close->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_close->setSizePolicy(keep);
    m_close->setVisible(false);
    m_closable = tab.closable;
    if (options.tabMenuBuilder) {
      // Key and builder are copied, so the menu keeps referring to the same tab even when the
      // strip is made anew while it is open.
      m_menuBuilder = [builder = options.tabMenuBuilder, key = tab.key](std::function<void()> cancel) {
        return builder(key, std::move(cancel));
      };
    }
    connect(m_close, &QToolButton::clicked, this, [this] {
      const auto& tabs = m_controller.tabs();
      if (m_index >= int(tabs.size())) return;
      // A shared copy keeps the tab alive through its own close handler. Where a handler is set,
      // removal is left to it; only a tab without one is removed here.
      const auto tab = tabs[m_index];
      if (tab->onTabCloseButton) {
        tab->onTabCloseButton();
      } else {
        m_controller.remove(m_index);
      }
    });
  }

 protected:
  void enterEvent(QEnterEvent*) override { m_close->setVisible(m_closable); }
  void leaveEvent(QEvent*) override { m_close->setVisible(false); }
  void mousePressEvent(QMouseEvent* event) override {
    // A press on a tab never starts a window drag or a bar double click.
    event->accept();
    if (event->button() == Qt::RightButton && m_menuBuilder)
      showRightMenu(m_ctx, window(), m_menuBuilder, event->globalPosition().toPoint(), common::kTabMenu);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const auto& tabs = m_controller.tabs();
    if (m_index >= int(tabs.size())) return;
    // Choosing makes the strip anew: nothing of this button is read after it.
    const auto tab = tabs[m_index];
    m_controller.jumpTo(m_index);
    if (tab->onTap) tab->onTap();
  }

 private:
  WindowContext& m_ctx;
  DesktopTabController& m_controller;
  int m_index;
  QToolButton* m_close = nullptr;
  bool m_closable = true;
  std::function<MenuEntries(std::function<void()>)> m_menuBuilder;
};

// The strip's viewport: wheel turns scroll it sideways.
class StripArea : public QScrollArea {
 public:
  // Scrolling is left to the callback, because `DesktopTab` debounces and animates it. With
  // resizing off, the content keeps its own width and can be wider than the viewport.
  explicit StripArea(std::function<void(double)> onWheel) : m_onWheel(std::move(onWheel)) {
    setObjectName(QStringLiteral("tabStripArea"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStyleSheet(
        QStringLiteral("QScrollArea#tabStripArea{background:transparent;border:none;}"
                       "QWidget#qt_scrollarea_viewport,QWidget#tabStrip{background:transparent;}"));
    viewport()->setAutoFillBackground(false);
  }
  // As wide as its tabs; narrower only when the bar has no room.
  QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QSize(0, 0); }
  QSize minimumSizeHint() const override { return QSize(0, widget() ? widget()->sizeHint().height() : 0); }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    if (horizontalScrollBar()->maximum() <= 0) {
      event->ignore();
      return;
    }
    // A turn away from the user scrolls back, as in any vertical list.
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas are used as they are; otherwise the angle, given in eighths of a degree, is
    // divided by 8. A usual wheel step of 120 away from the user becomes -15, which the debounce
    // timer later multiplies by 2.5 to move the strip 37.5 pixels back.
    m_onWheel(!pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 8.0);
    event->accept();
  }

 private:
  std::function<void(double)> m_onWheel;
};

// One entry of the hidden-tabs menu; a close mark shows while hovered.
class HiddenTabEntry : public QWidget {
 public:
  HiddenTabEntry(const QString& text, std::function<void()> onChoose, std::function<void()> onClose)
      : m_onChoose(std::move(onChoose)) {
    setObjectName(QStringLiteral("hiddenTab"));
    setFixedHeight(32);
    setMinimumWidth(160);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("hiddenTabLabel"));
    row->addWidget(label, 1);
    if (onClose) {
      m_close = new QToolButton;
      m_close->setObjectName(QStringLiteral("hiddenTabClose"));
      m_close->setAutoRaise(true);
      m_close->setFixedSize(20, 20);
      m_close->setIconSize(QSize(16, 16));
      QIcon icon = common::icon(QStringLiteral("close"), palette().color(QPalette::WindowText), 16);
      icon.addPixmap(common::iconPixmap(QStringLiteral("close"), QColor(0xE0, 0x4F, 0x5F), 16),
                     QIcon::Active);
      m_close->setIcon(icon);
      m_close->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
      QSizePolicy keep = m_close->sizePolicy();
      keep.setRetainSizeWhenHidden(true);
      m_close->setSizePolicy(keep);
      m_close->setVisible(false);
      connect(m_close, &QToolButton::clicked, this, std::move(onClose));
      row->addWidget(m_close);
    }
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    if (m_close) m_close->setVisible(true);
  }
  void leaveEvent(QEvent*) override {
    if (m_close) m_close->setVisible(false);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onChoose();
  }

 private:
  std::function<void()> m_onChoose;
  QToolButton* m_close = nullptr;
};

// The bar's empty parts: a drag moves the window, a double click toggles
// maximise.
class Bar : public QWidget {
 public:
  Bar(std::function<void()> onClick, std::function<void()> onDragStart, std::function<void()> onDragEnd)
      : m_onClick(std::move(onClick)),
        m_onDragStart(std::move(onDragStart)),
        m_onDragEnd(std::move(onDragEnd)) {
    setAttribute(Qt::WA_StyledBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) m_press = event->globalPosition().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_press || m_dragging || !(event->buttons() & Qt::LeftButton)) return;
    // Jitter below the platform's drag distance still counts as a click: with a distance of 10, a
    // move of 4 across and 5 down gives 9 and starts nothing.
    if ((event->globalPosition().toPoint() - *m_press).manhattanLength() < QApplication::startDragDistance())
      return;
    m_dragging = true;
    m_onDragStart();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // The state is reset before the callbacks run. A gesture ends either as a drag or as a click,
    // which keeps a window move from counting towards a double click.
    const bool dragged = std::exchange(m_dragging, false);
    m_press.reset();
    if (dragged) {
      m_onDragEnd();
    } else if (m_onClick) {
      m_onClick();
    }
  }

 private:
  std::function<void()> m_onClick;
  std::function<void()> m_onDragStart;
  std::function<void()> m_onDragEnd;
  std::optional<QPoint> m_press;
  bool m_dragging = false;
};

}  // namespace

// Inside the bar the order is room for the system's buttons, strip, optional action widget,
// hidden-tabs arrow and tail. The first `rebuildStrip` and `syncPages` come after these widgets
// exist, since both use them unchecked. Context and controller are held by reference and must
// outlive this widget.
DesktopTab::DesktopTab(WindowContext& ctx, DesktopTabController& controller, DesktopTabOptions options,
                       QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_controller(controller), m_options(std::move(options)) {
  setObjectName(QStringLiteral("desktopTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Main and install windows get a 27 pixel bar plus a 1 pixel line, the others a 28 pixel bar, so
  // the pages start at the same height.
  const bool divided =
      controller.tabType() == DesktopTabType::main || controller.tabType() == DesktopTabType::install;
  std::function<void()> onClick;
  if (m_options.showMaximize) {
    // Double clicks are told by the time between two clicks that `Bar` reports. With an interval
    // of 500 ms, clicks at 1000 and 1300 toggle maximise; clicks at 1000 and 1600 do not.
    onClick = [this] {
      const qint64 now = QDateTime::currentMSecsSinceEpoch();
      int doubleClick = QApplication::styleHints()->mouseDoubleClickInterval();
      try {
        doubleClick = m_ctx.bind().getDoubleClickTime();
      } catch (const std::exception&) {
      }
      if (now - m_lastClick < doubleClick) toggleMaximize();
      m_lastClick = now;
    };
  }
  // The system moves the window; afterwards it may not move it by its frame.
  auto* bar = new Bar(
      onClick,
      [this] {
        if (runner::WindowPort* port = m_ctx.host()) (void)port->startDragging(windowId());
      },
      [this] {
        if (runner::WindowPort* port = m_ctx.host()) (void)port->setMovable(windowId(), false);
      });
  m_bar = bar;
  bar->setObjectName(QStringLiteral("tabBar"));
  bar->setFixedHeight(divided ? 27 : 28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(78);  // the system's window buttons
  m_stripContent = new QWidget;
  m_stripContent->setObjectName(QStringLiteral("tabStrip"));
  m_stripContent->setAttribute(Qt::WA_TranslucentBackground);
  m_strip = new QHBoxLayout(m_stripContent);
  m_strip->setContentsMargins(0, 0, 0, 0);
  m_strip->setSpacing(0);
  // The fixed-size constraint makes the content follow the total width of its tabs, which leaves
  // the scroll area something to scroll when the bar is narrower.
  m_strip->setSizeConstraint(QLayout::SetFixedSize);
  m_stripArea = new StripArea([this](double pixels) {
    // Only the last turn of a quick series counts.
    m_wheelPixels = pixels;
    m_wheelDebounce->start();
  });
  m_stripArea->setWidget(m_stripContent);
  m_stripArea->setFixedHeight(bar->height());
  m_stripContent->installEventFilter(this);
  m_stripArea->viewport()->installEventFilter(this);
  connect(m_stripArea->horizontalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { updateHiddenTabs(); });
  m_wheelDebounce = new QTimer(this);
  m_wheelDebounce->setSingleShot(true);
  m_wheelDebounce->setInterval(50);
  connect(m_wheelDebounce, &QTimer::timeout, this, [this] { scrollStripBy(2.5 * m_wheelPixels); });
  m_selectionScroll = new QTimer(this);
  m_selectionScroll->setSingleShot(true);
  // Further jumps within 100 ms restart this timer, so a quick run of them scrolls once, to the
  // tab selected at the end.
  m_selectionScroll->setInterval(100);
  connect(m_selectionScroll, &QTimer::timeout, this, [this] { scrollToSelected(); });
  m_stripScroll = new QVariantAnimation(this);
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  m_stripScroll->setEasingCurve(ease);
  connect(m_stripScroll, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { m_stripArea->horizontalScrollBar()->setValue(value.toInt()); });
  // With an action widget the strip takes only the width of its tabs, so the action sits right
  // behind the last one; without it the strip gets the free width.
  if (m_options.tabAction) {
    row->addWidget(m_stripArea);
    row->addWidget(m_options.tabAction);
    row->addStretch();
  } else {
    row->addWidget(m_stripArea, 1);
  }
  row->addSpacing(10);
  // The window action panel: the hidden tabs, then the tail.
  m_hiddenDropDown = new common::ActionIcon(
      ctx, QStringLiteral("arrow_drop_down"), QString(), [this] { showHiddenTabsMenu(m_dropDownPress); },
      false, 12, 27);
  m_hiddenDropDown->setAccessibleName(QStringLiteral("hiddenTabs"));
  m_hiddenDropDown->installEventFilter(this);
  m_hiddenDropDown->setVisible(false);
  row->addWidget(m_hiddenDropDown);
  if (m_options.tail) row->addWidget(m_options.tail);
  column->addWidget(bar);
  if (divided) {
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("tabBarDivider"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame#tabBarDivider{background:%1;border:none;}")
                            .arg(rgba(ctx.theme().tabbar().dividerColor)));
    column->addWidget(line);
  }
  m_pages = new QStackedWidget;
  m_pages->setObjectName(QStringLiteral("tabPages"));
  if (controller.tabType() == DesktopTabType::remoteScreen) {
    m_pages->setStyleSheet(QStringLiteral("QStackedWidget#tabPages{background:black;}"));
  }
  column->addWidget(m_pages, 1);

  connect(&controller, &DesktopTabController::changed, this, [this] {
    rebuildStrip();
    syncPages();
  });
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { rebuildStrip(); });
  rebuildStrip();
  syncPages();
  // The bar goes in full screen.
  bar->setVisible(ctx.stateGlobal().showTabBar);
  // The returned handle is stored because a Qt property notifier works only as long as its handle
  // lives; without it the bar would stop following the flag.
  m_showTabBar =
      ctx.stateGlobal().showTabBar.addNotifier([this] { m_bar->setVisible(m_ctx.stateGlobal().showTabBar); });
  // The events of the window it frames: its close, moves, resizes and
  // maximising. A frame outside the window's content (a tour's, a test's)
  // frames no window.
  QTimer::singleShot(0, this, [this] {
    // Runs on a later turn of the event loop, when the caller has had the chance to put this
    // widget into the window; during construction the ancestor check could still fail.
    runner::WindowPort* port = m_ctx.host();
    if (!port || !port->content() || !port->content()->isAncestorOf(this)) return;
    port->addWindowListener(this, [this](runner::WindowEvent event) { onWindowEvent(event); });
  });
}

DesktopTab::~DesktopTab() {
  // A pending full-screen wait holds a callback that captures this object, so it must not fire
  // after destruction.
  m_fullscreenWait.cancel();
}

// Decides how the window is addressed and closed: a true answer gives id 0 and keeps
// `onWindowClose` from reaching `closeSubWindow`.
bool DesktopTab::isMainWindow() const {
  const DesktopTabType t = m_controller.tabType();
  return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}

int DesktopTab::windowId() const {
  return isMainWindow() ? 0 : m_ctx.stateGlobal().windowId;
}

// Remakes the tabs from the controller's current list. The scroll to the selected tab starts only
// when the selection differs from the one last shown, so a mere theme change does not move the
// strip.
void DesktopTab::rebuildStrip() {
  // The strip keeps its place while its tabs are made anew.
  const int offset = m_stripArea->horizontalScrollBar()->value();
  // The old tabs go on a later turn: this may run inside one of their own
  // clicks, which Qt still delivers to them after it returns.
  while (QLayoutItem* item = m_strip->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Deferred deletion leaves the old tabs as children for a while; clearing the name keeps
      // `scrollToSelected` and `updateHiddenTabs`, which search for "tab", from finding them
      // beside the new ones.
      w->setObjectName(QString());
      w->deleteLater();
    }
    delete item;
  }
  const auto type = m_controller.tabType();
  // A main window with its Home tab alone, and the install page, show no tabs.
  if (type == DesktopTabType::install || (type == DesktopTabType::main && m_controller.length() == 1)) return;
  const int selected = m_controller.selected();
  for (int i = 0; i < m_controller.length(); ++i) {
    auto* tab = new TabButton(m_ctx, m_controller, i, m_options);
    m_strip->addWidget(tab);
    // Shown now, not on the next turn, so that the strip has its width at once.
    tab->setVisible(true);
    // The divider is hidden on the selected tab and the one before it.
    if (i != selected && i + 1 != selected) {
      auto* divider = new QFrame;
      divider->setFixedSize(1, 8);
      divider->setStyleSheet(QStringLiteral("background:%1;").arg(rgba(m_ctx.theme().tabbar().dividerColor)));
      m_strip->addWidget(divider);
      divider->setVisible(true);
    } else {
      // One pixel stands in for the missing divider, so tabs do not shift when the selection
      // moves. With four tabs and the third selected, lines follow the first and the fourth, and
      // gaps follow the second and third.
      m_strip->addSpacing(1);
    }
  }
  // Laying out now gives the content its new width, and with it the scroll bar its new range; an
  // offset restored earlier would be clamped to the old range.
  m_strip->activate();
  m_stripArea->updateGeometry();
  m_stripArea->horizontalScrollBar()->setValue(offset);
  updateHiddenTabs();
  if (selected != m_stripSelected) {
    m_stripSelected = selected;
    // Once the page has switched, the strip brings the chosen tab into view.
    m_selectionScroll->start();
  }
}

// Moves the strip by the least amount that shows the selected tab, and not at all when it is in
// view already.
void DesktopTab::scrollToSelected() {
  const int selected = m_controller.selected();
  const auto tabs = m_stripContent->findChildren<QWidget*>(QStringLiteral("tab"), Qt::FindDirectChildrenOnly);
  // The strip can be empty although a tab is selected, as with a lone Home tab, so the index is
  // checked against the buttons found and not against the controller.
  if (selected < 0 || selected >= int(tabs.size())) return;
  // Children are found in creation order, which is tab order.
  const QRect area = tabs[selected]->geometry();
  QScrollBar* bar = m_stripArea->horizontalScrollBar();
  const int width = m_stripArea->viewport()->width();
  int target = bar->value();
  if (area.left() < target) {
    target = area.left();
  } else if (area.right() + 1 > target + width) {
    // right() is the last pixel inside the tab, hence the + 1. At offset 200 with a 300 pixel
    // view, a tab covering 480 to 599 ends at 600, beyond 500, so the target becomes 300.
    target = area.right() + 1 - width;
  }
  if (target != bar->value()) animateStripTo(target, 300);
}

// Keeps the set of hidden keys and shows the drop-down for it. Keys of removed tabs go first;
// geometry is read only while the strip is visible, so otherwise the remaining keys keep their
// last result.
void DesktopTab::updateHiddenTabs() {
  const QStringList keys = m_controller.keys();
  m_hiddenKeys.removeIf([&](const QString& key) { return !keys.contains(key); });
  if (m_stripArea->isVisible()) {
    const QRect view = m_stripArea->viewport()->rect();
    for (QWidget* tab :
         m_stripContent->findChildren<QWidget*>(QStringLiteral("tab"), Qt::FindDirectChildrenOnly)) {
      const QRect area = tab->geometry().translated(m_stripContent->pos());
      if (area.width() <= 0) continue;
      const QString key = tab->property("key").toString();
      // A tab counts as hidden when less than three quarters of its width is in view: of 120
      // pixels, 89 visible hide it and 90 do not.
      if (double(area.intersected(view).width()) / area.width() < 0.75) {
        if (!m_hiddenKeys.contains(key)) m_hiddenKeys << key;
      } else {
        m_hiddenKeys.removeAll(key);
      }
    }
  }
  const DesktopTabType type = m_controller.tabType();
  const bool listsHidden = type == DesktopTabType::remoteScreen || type == DesktopTabType::fileTransfer ||
                           type == DesktopTabType::viewCamera || type == DesktopTabType::portForward ||
                           type == DesktopTabType::cm;
  m_hiddenDropDown->setVisible(listsHidden && m_controller.length() >= 2 && !m_hiddenKeys.isEmpty());
}

// Entries are numbered by their place in the whole strip, so a hidden third and fifth tab appear
// as 3 and 5. `popup` does not block, and the menu deletes itself once closed, so callers must not
// keep the returned pointer unguarded.
QMenu* DesktopTab::showHiddenTabsMenu(const QPoint& globalPos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("hiddenTabsMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QMenu> open(menu);
  const auto& tabs = m_controller.tabs();
  for (int i = 0; i < int(tabs.size()); ++i) {
    const auto& tab = tabs[i];
    if (!m_hiddenKeys.contains(tab->key)) continue;
    const QString label = m_options.labelGetter ? m_options.labelGetter(tab->key) : tab->label;
    const QString key = tab->key;
    // The key is captured rather than the index, which may have shifted while the menu was open. A
    // click on the entry's widget does not close the menu by itself, hence the explicit close.
    auto choose = [this, key, open] {
      if (open) open->close();
      m_controller.jumpToByKey(key);
    };
    std::function<void()> close;
    if (tab->onTabCloseButton) {
      close = [onClose = tab->onTabCloseButton, open] {
        if (open) open->close();
        onClose();
      };
    }
    auto* entry = new QWidgetAction(menu);
    entry->setDefaultWidget(
        new HiddenTabEntry(QStringLiteral("%1. %2").arg(i + 1).arg(label), choose, close));
    menu->addAction(entry);
  }
  menu->popup(globalPos);
  return menu;
}

void DesktopTab::scrollStripBy(double pixels) {
  // Rounds to whole pixels, as the scroll bar takes integers: from 100, a turn worth -37.5 aims at
  // 62.5 and so at 63.
  animateStripTo(int(std::lround(m_stripArea->horizontalScrollBar()->value() + pixels)), 200);
}

void DesktopTab::animateStripTo(int offset, int milliseconds) {
  QScrollBar* bar = m_stripArea->horizontalScrollBar();
  // Stopping first lets the new animation start from the position reached, with no older target
  // pulling the strip back.
  m_stripScroll->stop();
  m_stripScroll->setDuration(milliseconds);
  m_stripScroll->setStartValue(bar->value());
  m_stripScroll->setEndValue(std::clamp(offset, bar->minimum(), bar->maximum()));
  m_stripScroll->start();
}

void DesktopTab::syncPages() {
  // Pages stay built; only the selected one is on stage.
  for (const auto& tab : m_controller.tabs()) {
    // Pages already in the stack are skipped. A tab may have no page; selecting it leaves the
    // previous one showing.
    if (tab->page && m_pages->indexOf(tab->page) < 0) m_pages->addWidget(tab->page);
  }
  const int selected = m_controller.selected();
  if (selected >= 0 && selected < m_controller.length()) {
    if (QWidget* page = m_controller.tabs()[selected]->page) m_pages->setCurrentWidget(page);
  }
}

// A window that is not of the main kind is saved under its id, and a negative id skips the save,
// as there is nothing to store it under.
void DesktopTab::saveFrame(bool flush) {
  const WindowType type = windowTypeOf(m_controller.tabType());
  std::optional<int> id;
  if (type != WindowType::Main) {
    if (m_ctx.stateGlobal().windowId < 0) return;
    id = m_ctx.stateGlobal().windowId;
  }
  m_scope.start([&] { return common::saveWindowPosition(m_ctx, type, id, flush); }, "DesktopTab",
                "saving window position");
}

void DesktopTab::toggleMaximize() {
  runner::WindowPort* port = m_ctx.host();
  if (!port) return;
  // An unknown state counts as not maximised, so the toggle then maximises. The shared flag is set
  // at once, without waiting for the window's own event.
  const bool maximized = port->isMaximized(windowId()).value_or(false);
  (void)port->setMaximized(windowId(), !maximized);
  m_ctx.stateGlobal().setMaximized(!maximized);
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_hiddenDropDown) {
    if (event->type() == QEvent::MouseButtonPress)
      m_dropDownPress = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    return false;
  }
  if (watched == m_stripContent || watched == m_stripArea->viewport()) {
    // The bar keeps the area's old width until told that its tabs changed.
    if (watched == m_stripContent && event->type() == QEvent::Resize) m_stripArea->updateGeometry();
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show)
      updateHiddenTabs();
    return false;
  }
  return false;
}

// Carries window events into the shared state and the saved frame. Minimising saves nothing, so
// the stored frame is not replaced by that of a minimised window.
void DesktopTab::onWindowEvent(runner::WindowEvent event) {
  using runner::WindowEvent;
  models::StateGlobal& state = m_ctx.stateGlobal();
  runner::WindowPort* port = m_ctx.host();
  switch (event) {
    case WindowEvent::CloseRequested:
      // The window is hidden for reuse, never closed from its own button.
      m_scope.start([this] { return onWindowClose(); }, "DesktopTab", "closing the window");
      break;
    case WindowEvent::Move:
    case WindowEvent::Resize:
      // Moves and resizes of a hidden window are not stored, and an unknown visibility counts as
      // hidden.
      if (port && port->isVisible(windowId()).value_or(false)) saveFrame();
      break;
    case WindowEvent::Maximize:
    case WindowEvent::Unmaximize:
      state.minimized = false;
      state.setMaximized(event == WindowEvent::Maximize);
      saveFrame();
      break;
    case WindowEvent::Minimize:
      state.minimized = true;
      state.setMaximized(false);
      break;
    case WindowEvent::Restore:
      state.minimized = false;
      // Restoring can lead back to a maximised window, so the window is asked instead of assuming
      // its normal size; no answer counts as not maximised.
      state.setMaximized(port && port->isMaximized(windowId()).value_or(false));
      saveFrame();
      break;
    case WindowEvent::EnterFullScreen:
    case WindowEvent::LeaveFullScreen:
      saveFrame();
      break;
    case WindowEvent::Focus:
      state.isFocused = true;
      break;
    case WindowEvent::Blur:
      state.isFocused = false;
      break;
    case WindowEvent::Closing:
      break;
  }
}

// The window's own answer wins; the shared flag serves only when there is no host or the host
// gives none.
bool DesktopTab::stillFullscreen() const {
  if (runner::WindowPort* port = m_ctx.host()) {
    if (auto fullscreen = port->isFullscreen(windowId())) return *fullscreen;
  }
  return m_ctx.stateGlobal().fullscreen;
}

// Calls `then` later, not directly, even if full screen has ended already. The count restarts
// here, so each wait gets its full number of polls.
void DesktopTab::waitForFullscreenExit(std::function<void()> then) {
  m_fullscreenPolls = 0;
  pollFullscreen(std::move(then));
}

void DesktopTab::pollFullscreen(std::function<void()> then) {
  using std::chrono::milliseconds;
  m_fullscreenWait = m_ctx.clock().oneShot(milliseconds(30), [this, then] {
    ++m_fullscreenPolls;
    // Polls every 30 ms and gives up at the 30th, so a window that keeps reporting full screen
    // holds the close up for about 900 ms. With the pause that follows, `then` runs after roughly
    // 730 ms to 1.6 seconds.
    if (stillFullscreen() && m_fullscreenPolls <= 29) {
      pollFullscreen(then);
      return;
    }
    // The system's leaving animation must end before the window goes.
    m_fullscreenWait = m_ctx.clock().oneShot(milliseconds(700), then);
  });
}

// Ends in one of three ways: the cm page decides, a main-type window is hidden, or another window
// asks its handler and is then emptied and hidden. `m_closing` drops repeated requests while one
// is under way; in the full-screen cases it is cleared only after the wait.
QCoro::Task<> DesktopTab::onWindowClose() {
  if (m_closing) co_return;
  m_closing = true;
  WindowContext& ctx = m_ctx;
  runner::WindowPort* port = ctx.host();
  // The frame is saved first, before full screen is left or the window is hidden.
  saveFrame(true);
  // The connection manager's page decides and closes the window itself.
  if (m_controller.tabType() == DesktopTabType::cm && m_options.onWindowCloseButton) {
    (void)co_await models::cancellable(m_options.onWindowCloseButton());
    m_closing = false;
    co_return;
  }
  if (isMainWindow()) {
    if (ctx.winManager().activeWindows.count(0))
      co_await models::cancellable(ctx.winManager().unregisterActiveWindow(0));
    // Serves the direct and the delayed path. The delayed one runs after the coroutine has
    // returned, so it captures by value and refers to no local.
    auto hide = [this, port] {
      if (port) (void)port->hide(0);
      m_closing = false;
    };
    if (stillFullscreen()) {
      if (port) (void)port->setFullscreen(0, false);
      ctx.stateGlobal().setFullscreen(false, false);
      waitForFullscreenExit(hide);
    } else {
      hide();
    }
    co_return;
  }
  if (m_options.onWindowCloseButton) {
    const bool go = co_await models::cancellable(m_options.onWindowCloseButton());
    // A false answer keeps the window open, and clearing the flag lets the next close request ask
    // again.
    if (!go) {
      m_closing = false;
      co_return;
    }
  }
  if (stillFullscreen()) {
    if (port) (void)port->setFullscreen(windowId(), false);
    ctx.stateGlobal().setFullscreen(false, false);
    waitForFullscreenExit([this] { closeSubWindow(); });
  } else {
    closeSubWindow();
  }
}

// Remaining tabs are cleared before hiding, so the window does not come back with them. The id
// names the window both for the hide and in the message to the main window.
void DesktopTab::closeSubWindow() {
  if (m_controller.length() > 0) {
    qCDebug(lcSession).noquote() << "close not empty multiwindow from taskbar";
    m_controller.clear();
  }
  const int id = m_ctx.stateGlobal().windowId;
  if (runner::WindowPort* port = m_ctx.host()) (void)port->hide(id);
  // The window lives on, so without this reset a later close request would return at once.
  m_closing = false;
  m_ctx.winManager().call(WindowType::Main, QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), id}});
}

// The caller gets a button without a parent and has to place it. The click handler keeps `ctx` by
// reference, so the context must outlive the button.
QWidget* addButton(WindowContext& ctx) {
  auto* button = new QPushButton(common::icon(QStringLiteral("add"), ctx.theme().tokens().primary, 18),
                                 QStringLiteral("New Connection"));
  button->setObjectName(QStringLiteral("new-connection"));
  QColor fill = ctx.theme().tokens().primary;
  fill.setAlphaF(0.1);
  button->setStyleSheet(
      QStringLiteral("QPushButton#new-connection{font-size:12px;font-weight:600;min-height:22px;"
                     "padding:0 10px;margin:2px 6px;border:none;border-radius:4px;"
                     "background:%1;color:%2;}")
          .arg(rgba(fill), rgba(ctx.theme().tokens().primary)));
  QObject::connect(button, &QPushButton::clicked, button, [&ctx] {
    ctx.winManager().call(WindowType::Main, QStringLiteral("main_window_on_top"), QString());
  });
  return button;
}

// Waits for the answer: true after OK, false after Cancel. The checkbox is stored on OK alone, so
// cancelling leaves the option as it was. A store that throws a standard exception is logged and
// the answer is still true, so it does not hold up the close.
QCoro::Task<bool> closeConfirmDialog(WindowContext& ctx) {
  const QString key = QStringLiteral("enable-confirm-closing-tabs");
  common::OverlayDialogManager::Builder builder = [&ctx,
                                                   key](const common::OverlayDialogManager::Close& close) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* question = new QLabel(common::translate(ctx, QStringLiteral("Disconnect all devices?")));
    question->setWordWrap(true);
    column->addWidget(question);
    auto* again =
        new QCheckBox(common::translate(ctx, QStringLiteral("Confirm before closing multiple tabs")));
    again->setObjectName(QStringLiteral("confirmClosingTabs"));
    again->setChecked(true);
    column->addWidget(again);
    QPointer<QCheckBox> ask(again);
    auto submit = [&ctx, key, ask, close] {
      // A checkbox that is already gone counts as ticked, which keeps the confirmation on.
      const bool on = !ask || ask->isChecked();
      // Closed once stored, so the next close already reads the choice.
      ctx.scope().start(
          [&ctx, key, on, close]() -> QCoro::Task<void> {
            try {
              auto store = ctx.bind().mainSetLocalOption(key, common::bool2option(ctx, key, on));
              co_await std::move(store);
            } catch (const std::exception& e) {
              qCDebug(lcSession).noquote()
                  << "[DesktopTab] Failed to store " + key + ": " + QString::fromUtf8(e.what());
            }
            close(QVariant(true));
          },
          "DesktopTab", "storing enable-confirm-closing-tabs");
    };
    auto cancel = [close] { close(std::nullopt); };
    common::CustomAlertDialog::Options o;
    o.title = widgets::dialogIconTitle(QStringLiteral("warning"), QColor(0xFF, 0xA0, 0x00),
                                       common::translate(ctx, QStringLiteral("Warning")), 28, 10);
    o.content = content;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), submit)};
    o.onSubmit = submit;
    o.onCancel = cancel;
    return static_cast<QWidget*>(new common::CustomAlertDialog(ctx, std::move(o)));
  };
  auto shown = ctx.dialogManager().show(std::move(builder));
  const common::OverlayDialogManager::Result answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

common::PopupMenu* showRightMenu(WindowContext& ctx, QWidget* window,
                                 const std::function<MenuEntries(std::function<void()> cancel)>& entries,
                                 QPoint globalPos, const common::MenuConfig& config) {
  // The entries need `cancel` before the menu exists, so both share a pointer that is filled in
  // afterwards. It turns null when the menu is destroyed, and a late `cancel` then does nothing.
  auto menu = std::make_shared<QPointer<common::PopupMenu>>();
  auto cancel = [menu] {
    if (*menu) (*menu)->close();
  };
  const QPoint at = window->mapFromGlobal(globalPos);
  *menu = common::showMenu(ctx, window, entries(cancel), QRect(at, at), config);
  // Closes a forgotten menu after five minutes. With the menu as the timer's context, the call is
  // dropped if the menu is destroyed earlier.
  QTimer::singleShot(std::chrono::seconds(300), *menu, cancel);
  return *menu;
}

}  // namespace app::desktop
