/*
 * Draws a window's tab bar and pages and links the window's events to the shared state. The
 * controller holds the tabs and the selection: tab buttons call into it, and its changed signal
 * makes the strip anew and then brings the pages in line. An event filter, installed on the
 * top-level window one turn after construction, saves the frame, mirrors the minimised, maximised
 * and focused states, and turns a close into an asynchronous hide. The free functions at the end
 * supply a button for new connections, a confirmation before closing and a context menu.
 */
#include "desktop/widgets/tabbar_widget.h"

#include <runner_port/window_port.h>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/icons.h"
#include "common/option_helpers.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/widgets/overlay.h"
#include "common/widgets/popup_menu.h"
#include "common/window_positions.h"
#include "desktop/widgets/session_dialog_kit.h"
#include "generated_bridge/velmoran_impl.h"
#include "models/detached_task.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

namespace app::desktop {

namespace {

QString rgba(const QColor& c) {
  // Carries the alpha along, which QColor::name() drops by default.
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
    // Tab types without a window kind of their own count as main, for which saveFrame() passes no
    // window id.
    default:
      return WindowType::Main;
  }
}

// One tab of the strip: icon, label, and a close button while hovered.
class TabButton : public QFrame {
 public:
  // A snapshot of one tab: selection, colours and label are read here once. DesktopTab makes new
  // buttons when the controller or the theme changes, so nothing in here is updated later.
  TabButton(WindowContext& ctx, DesktopTabController& controller, int index, const DesktopTabOptions& options)
      : m_controller(controller), m_index(index) {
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
    // arg() fills the lowest marker left, which is now %2. The border text is completed
    // beforehand, so it brings no marker of its own into the style.
    style =
        style.arg(selected && options.selectedBorderColor
                      ? QStringLiteral("border-bottom:1px solid %1;").arg(rgba(*options.selectedBorderColor))
                      : QString());
    setStyleSheet(style);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 5, 0);
    row->setSpacing(0);
    QLabel* icon = nullptr;
    // Both icons are required; a tab with only one of them is shown without any, and a tabBuilder
    // then receives a null icon.
    if (!tab.selectedIcon.isEmpty() && !tab.unselectedIcon.isEmpty()) {
      icon = new QLabel;
      icon->setObjectName(QStringLiteral("tabIcon"));
      icon->setPixmap(common::iconPixmap(selected ? tab.selectedIcon : tab.unselectedIcon,
                                         selected ? theme.selectedTabIconColor : theme.unselectedTabIconColor,
                                         18));
      // A tabBuilder gets the icon and the label and arranges them itself, so the icon must not be
      // put into the row here as well.
      if (!options.tabBuilder) {
        row->addWidget(icon);
        row->addSpacing(5);
      }
    }
    QString label = options.labelGetter ? options.labelGetter(tab.label) : tab.label;
    if (mainType) {
      label = common::translate(ctx, label);
    } else {
      // Labels outside the main window are shown untranslated, and since they may be cut to fit,
      // the tooltip carries the full text.
      setToolTip(label);
    }
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("tabLabel"));
    // A label wider than maxLabelWidth pixels is shortened and ends in an ellipsis.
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
    connect(m_close, &QToolButton::clicked, this, [this] {
      const auto& tabs = m_controller.tabs();
      // The index dates from when the button was made, so it is checked against the list as it is
      // now.
      if (m_index >= int(tabs.size())) return;
      // Copied out of the list, because the handler called next may change that list.
      const auto tab = tabs[m_index];
      // A handler of the tab's own takes over the whole close, removal included. The controller
      // removes the tab here only when there is none.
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
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the tab cancels the click, as with a push button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const auto tabs = m_controller.tabs();
    if (m_index >= int(tabs.size())) return;
    m_controller.jumpTo(m_index);
    if (tabs[m_index]->onTap) tabs[m_index]->onTap();
  }

 private:
  DesktopTabController& m_controller;
  // Position in the controller's list at building time; it means this tab only until the list
  // changes.
  int m_index;
  QToolButton* m_close = nullptr;
  bool m_closable = true;
};

// The bar's empty parts: a double click toggles maximise.
class Bar : public QWidget {
 public:
  explicit Bar(std::function<void()> onClick) : m_onClick(std::move(onClick)) {
    // A plain QWidget subclass paints the background of a style sheet only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Every left release is reported. Whether two of them form a double click is worked out by the
    // callback from their times.
    if (event->button() == Qt::LeftButton && m_onClick) m_onClick();
  }

 private:
  std::function<void()> m_onClick;
};

}  // namespace

DesktopTab::DesktopTab(WindowContext& ctx, DesktopTabController& controller, DesktopTabOptions options,
                       QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_controller(controller), m_options(std::move(options)) {
  setObjectName(QStringLiteral("desktopTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const bool divided =
      controller.tabType() == DesktopTabType::main || controller.tabType() == DesktopTabType::install;
  std::function<void()> onClick;
  // Without this option the callback stays empty, and the bar takes no notice of clicks.
  if (m_options.showMaximize) {
    onClick = [this] {
      const qint64 now = QDateTime::currentMSecsSinceEpoch();
      // Qt's interval is the fallback that remains in place when the call over the bridge throws.
      int doubleClick = QApplication::styleHints()->mouseDoubleClickInterval();
      try {
        doubleClick = m_ctx.bind().getDoubleClickTime();
      } catch (const std::exception&) {
      }
      // With an interval of 500 ms, releases at 1000 and 1300 are 300 apart and toggle. One at
      // 1900 comes 600 after the last and only starts a new pair.
      if (now - m_lastClick < doubleClick) toggleMaximize();
      m_lastClick = now;
    };
  }
  auto* bar = new Bar(onClick);
  m_bar = bar;
  bar->setObjectName(QStringLiteral("tabBar"));
  // A divided bar is 27 high and gets a line of 1 below it, which adds up to the 28 of an
  // undivided one.
  bar->setFixedHeight(divided ? 27 : 28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(78);  // the system's window buttons
  auto* strip = new QWidget;
  strip->setObjectName(QStringLiteral("tabStrip"));
  m_strip = new QHBoxLayout(strip);
  m_strip->setContentsMargins(0, 0, 0, 0);
  m_strip->setSpacing(0);
  row->addWidget(strip);
  if (m_options.tabAction) row->addWidget(m_options.tabAction);
  row->addStretch();
  row->addSpacing(10);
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
  // Tab colours are written into the style sheets when the buttons are made, so a new theme needs
  // new buttons. The pages are not affected.
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { rebuildStrip(); });
  rebuildStrip();
  syncPages();
  // The bar goes in full screen.
  bar->setVisible(ctx.stateGlobal().showTabBar);
  // Kept in a member because the subscription ends when the notifier object is destroyed.
  m_showTabBar =
      ctx.stateGlobal().showTabBar.addNotifier([this] { m_bar->setVisible(m_ctx.stateGlobal().showTabBar); });
  // The window's own events: its close, moves, resizes and maximising.
  QTimer::singleShot(0, this, [this] {
    // While the constructor runs, the widget may not yet sit in its final window, so window() is
    // asked one turn later. If the tab is itself the top-level widget, no filter is installed.
    m_window = window();
    if (m_window && m_window != this) m_window->installEventFilter(this);
  });
}

DesktopTab::~DesktopTab() {
  if (m_window) m_window->removeEventFilter(this);
}

bool DesktopTab::isMainWindow() const {
  const DesktopTabType t = m_controller.tabType();
  // The cm and install types count as main here too: they use window id 0 and take the short way
  // through onWindowClose().
  return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}

int DesktopTab::windowId() const {
  return isMainWindow() ? 0 : m_ctx.stateGlobal().windowId;
}

void DesktopTab::rebuildStrip() {
  // takeAt() hands over only the layout item, and its widget would stay in the strip, so both are
  // deleted. Spacing items have no widget, and deleting null does nothing.
  while (QLayoutItem* item = m_strip->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto type = m_controller.tabType();
  // A main window with its Home tab alone, and the install page, show no tabs.
  if (type == DesktopTabType::install || (type == DesktopTabType::main && m_controller.length() == 1)) return;
  const int selected = m_controller.selected();
  for (int i = 0; i < m_controller.length(); ++i) {
    m_strip->addWidget(new TabButton(m_ctx, m_controller, i, m_options));
    // The divider is hidden on the selected tab and the one before it.
    if (i != selected && i + 1 != selected) {
      // With four tabs and index 2 selected, dividers follow tabs 0 and 3 only; 1 lies before the
      // selected tab and 2 is the selected one.
      auto* divider = new QFrame;
      divider->setFixedSize(1, 8);
      divider->setStyleSheet(QStringLiteral("background:%1;").arg(rgba(m_ctx.theme().tabbar().dividerColor)));
      m_strip->addWidget(divider);
    } else {
      // As wide as the divider it replaces, so the tabs keep their places when the selection
      // moves.
      m_strip->addSpacing(1);
    }
  }
}

void DesktopTab::syncPages() {
  // Pages stay built; only the selected one is on stage.
  for (const auto& tab : m_controller.tabs()) {
    // indexOf() returns -1 for a page that is not in the stack yet, so repeated calls add each
    // page just once.
    if (tab->page && m_pages->indexOf(tab->page) < 0) m_pages->addWidget(tab->page);
  }
  const int selected = m_controller.selected();
  // The selection is tested against the list because it may point at no tab, as when the list is
  // empty.
  if (selected >= 0 && selected < m_controller.length()) {
    if (QWidget* page = m_controller.tabs()[selected]->page) m_pages->setCurrentWidget(page);
  }
}

void DesktopTab::saveFrame(bool flush) {
  const WindowType type = windowTypeOf(m_controller.tabType());
  std::optional<int> id;
  if (type != WindowType::Main) {
    // A negative id means this window has none yet, so there is no entry to save its frame under.
    if (m_ctx.stateGlobal().windowId < 0) return;
    id = m_ctx.stateGlobal().windowId;
  }
  models::detachLogged(common::saveWindowPosition(m_ctx, type, id, flush), "DesktopTab",
                       "saving window position");
}

void DesktopTab::toggleMaximize() {
  runner::WindowPort* port = m_ctx.host();
  if (!port) return;
  // If the port gives no answer, the window counts as not maximised, and the toggle maximises it.
  const bool maximized = port->isMaximized(windowId()).value_or(false);
  (void)port->setMaximized(windowId(), !maximized);
  // The shared state is set at once, without waiting for the window's state change event, which
  // sets it again from the real state.
  m_ctx.stateGlobal().setMaximized(!maximized);
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  // Returning false lets the event go on to its receiver. Of the watched window's events, only the
  // close is held back.
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Close:
      // The window is hidden for reuse, never closed from its own button.
      event->ignore();
      // Started but not awaited: the filter has to answer immediately, while the coroutine may
      // still wait for a handler that asks the user.
      onWindowClose();
      return true;
    case QEvent::Move:
    case QEvent::Resize:
      // Moves and resizes that reach a hidden window are not saved, so they do not overwrite the
      // frame it had on screen.
      if (m_window->isVisible()) saveFrame();
      break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates state = m_window->windowState();
      m_ctx.stateGlobal().minimized = state.testFlag(Qt::WindowMinimized);
      // While the window is minimised, the maximised state is left alone, so the last known value
      // still holds when the window comes back.
      if (!state.testFlag(Qt::WindowMinimized))
        m_ctx.stateGlobal().setMaximized(state.testFlag(Qt::WindowMaximized));
      saveFrame();
      break;
    }
    case QEvent::WindowActivate:
      m_ctx.stateGlobal().isFocused = true;
      break;
    case QEvent::WindowDeactivate:
      m_ctx.stateGlobal().isFocused = false;
      break;
    default:
      break;
  }
  return false;
}

QCoro::Task<> DesktopTab::onWindowClose() {
  // A second close that arrives while the first is still waiting is dropped. The paths below that
  // go on using this object clear the flag, so the window can be closed again after a refusal or
  // when it is reused.
  if (m_closing) co_return;
  m_closing = true;
  // This object may be deleted during a co_await. The pointer tells afterwards, and the context
  // and port are held in locals so that they can be reached without it.
  QPointer<DesktopTab> self(this);
  WindowContext& ctx = m_ctx;
  runner::WindowPort* port = ctx.host();
  // Saved first, before leaving full screen and hiding can change the frame.
  saveFrame(true);
  if (isMainWindow()) {
    // The main window is registered under id 0 and is only hidden. Its tabs stay as they are,
    // unlike those of the other windows below.
    if (ctx.winManager().activeWindows.count(0)) co_await ctx.winManager().unregisterActiveWindow(0);
    if (self) {
      if (ctx.stateGlobal().fullscreen) ctx.stateGlobal().setFullscreen(false);
      if (port) (void)port->hide(0);
      m_closing = false;
    }
    co_return;
  }
  if (m_options.onWindowCloseButton) {
    const bool go = co_await m_options.onWindowCloseButton();
    if (!self) co_return;
    // The handler can refuse the close by returning false; tabs and window then stay untouched.
    if (!go) {
      m_closing = false;
      co_return;
    }
  }
  if (ctx.stateGlobal().fullscreen) ctx.stateGlobal().setFullscreen(false, true);
  if (m_controller.length() > 0) {
    qDebug().noquote() << "close not empty multiwindow from taskbar";
    // The window is kept for reuse, so tabs still open are removed now and the next use starts
    // with an empty bar.
    m_controller.clear();
  }
  const int id = ctx.stateGlobal().windowId;
  if (port) (void)port->hide(id);
  m_closing = false;
  // Sent last, when the window is already hidden, so that the main window learns the id of one
  // that is really out of use.
  ctx.winManager().call(WindowType::Main, QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), id}});
}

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
  // The button is also the context object, so the connection ends with it. The context is captured
  // by reference and must outlive the button.
  QObject::connect(button, &QPushButton::clicked, button, [&ctx] {
    ctx.winManager().call(WindowType::Main, QStringLiteral("main_window_on_top"), QString());
  });
  return button;
}

// Waits until the dialog is closed. OK closes it with true; cancelling closes it without a value,
// which the last line turns into false.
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
      // If the check box no longer exists, the choice counts as on and the question will be asked
      // again next time.
      const bool on = !ask || ask->isChecked();
      // Closed once stored, so the next close already reads the choice.
      models::detachLogged(
          [](WindowContext& ctx, QString key, bool on,
             common::OverlayDialogManager::Close close) -> QCoro::Task<void> {
            // Key, choice and close function are parameters and so live in the coroutine's frame
            // while the storing is awaited, even if the dialog's own lambdas are gone by then.
            auto store = ctx.bind().mainSetLocalOption(key, common::bool2option(ctx, key, on));
            co_await std::move(store);
            close(QVariant(true));
          }(ctx, key, on, close),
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
  // The entries need a cancel function before the menu exists. It therefore holds a shared slot
  // that is filled below, and the guarded pointer in the slot turns null when the menu is deleted,
  // so a late call does nothing.
  auto menu = std::make_shared<QPointer<common::PopupMenu>>();
  auto cancel = [menu] {
    if (*menu) (*menu)->close();
  };
  // The menu is placed in the window's coordinates, and an empty rectangle at this point serves as
  // its anchor.
  const QPoint at = window->mapFromGlobal(globalPos);
  *menu = common::showMenu(ctx, window, entries(cancel), QRect(at, at), config);
  // A menu left open closes by itself after 300 seconds. The menu is the timer's context object,
  // so the timer lapses if the menu is deleted earlier.
  QTimer::singleShot(std::chrono::seconds(300), *menu, cancel);
  return *menu;
}

}  // namespace app::desktop
