/*
 * Keeps each open window in a map by id and reaches it by looking that id up, so a call on a
 * closed window answers with an error instead of touching it. Opening builds the frame at once,
 * while the window's program starts on a later turn of the event loop. Closing takes the window
 * out of the map at once and destroys it on a later turn. A call runs through post(), which queues
 * it, then deliver(), which records it with its target, and answerWith(), which runs the handler
 * and queues the answer. Window events pass from the event filter to notify() and on to the
 * listeners.
 */
#include "window_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <exception>

#include "runner_log.h"

namespace runner {

// All that the host holds for one window. It stays at one address while its owner moves from
// windows_ to closing_, so the port handed to the program stays valid until the window is
// destroyed.
struct WindowHost::Window {
  int id = 0;
  std::unique_ptr<Port> port;
  std::unique_ptr<QMainWindow> frame;
  // Empty until the queued start in open() has run, and for good if the window closes before that.
  std::shared_ptr<void> engineState;
  // Empty until the window's program sets it; calls that arrive earlier are answered with
  // kNotImplemented.
  Handler methodHandler;
  std::map<QString, Handler> channelHandlers;
  // Calls waiting for this window's answer, and this window's own calls.
  std::vector<Pending<Reply>> inbound;
  std::vector<Pending<Reply>> outbound;
  // The owner is watched, not owned: once it is destroyed its listener is skipped, and the next
  // notify() removes it.
  struct Listener {
    QPointer<QObject> owner;
    WindowListener listener;
  };
  std::vector<Listener> listeners;
  // Read by requestClose() alone; close() goes ahead whatever it says.
  bool preventClose = false;
  // Kept beside the frame's size limits because setFrame() must know whether to move those limits
  // along.
  bool resizable = true;
  // Only a state here: the frame keeps the system's title bar, which moves it.
  bool movable = true;
  // Set as close() begins and not taken back. It turns away a second close, a queued close request
  // and further frame events while listeners are still hearing of the first.
  bool closing = false;
};

namespace {

// The frame leaves every close to the host, which may keep it open.
class Frame final : public QMainWindow {
 public:
  explicit Frame(std::function<void()> onCloseAsked) : onCloseAsked_(std::move(onCloseAsked)) {}

 protected:
  // Ignoring the event keeps Qt from hiding the frame by itself; the callback queues a close
  // request, and the host decides.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    onCloseAsked_();
  }

 private:
  std::function<void()> onCloseAsked_;
};

}  // namespace

// Moves a window with the pointer where the system cannot (no window manager,
// or one that refuses the request), until the button is let go.
class WindowHost::PointerFollower final : public QObject {
 public:
  // Both start points are in screen coordinates and stay fixed for the whole drag. With the frame
  // at (100, 50) and the pointer at (300, 200), a move to (310, 205) puts the frame at (110, 55).
  PointerFollower(QMainWindow& frame, QPoint cursor, std::function<void()> finished)
      : frame_(&frame), cursor_(cursor), origin_(frame.pos()), finished_(std::move(finished)) {
    // Installed on the application, since mouse events go to whichever widget is under the pointer
    // and not to the frame itself.
    qApp->installEventFilter(this);
  }
  ~PointerFollower() override { qApp->removeEventFilter(this); }
  bool following(const QMainWindow* frame) const { return frame_ == frame; }

 protected:
  // Returns false throughout, so the events still reach their receivers. Once finished_ is empty
  // the follower does nothing more, though it stays installed until the host deletes it on a later
  // turn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (!finished_ || !frame_) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
      // The exchange empties finished_ before the callback runs, so the same release, seen again
      // on its way through other objects, can't end the drag twice.
      std::exchange(finished_, {})();
    } else if (event->type() == QEvent::MouseMove) {
      const auto* move = static_cast<QMouseEvent*>(event);
      // The release can happen where this program doesn't see it. A move without the left button
      // held then ends the drag, and the window no longer sticks to the pointer.
      if (!(move->buttons() & Qt::LeftButton)) {
        std::exchange(finished_, {})();
      } else {
        // From where the drag began: a move seen twice (by the window, then by
        // its widget) lands on the same place.
        frame_->move(origin_ + move->globalPosition().toPoint() - cursor_);
      }
    }
    return false;
  }

 private:
  QPointer<QMainWindow> frame_;
  QPoint cursor_;
  QPoint origin_;
  std::function<void()> finished_;
};

// A window's own view of the host. The window operations take an id, so one window can act on
// another; the content, listeners, handlers and outgoing calls are tied to id_.
class WindowHost::Port final : public WindowPort {
 public:
  Port(WindowHost& host, int id) : host_(host), id_(id) {}

  int windowId() const override { return id_; }
  // Null once the window has left the map, even though its frame lives on until the queued
  // teardown.
  QWidget* content() override { return host_.frame(id_) ? host_.frame(id_)->centralWidget() : nullptr; }
  int createWindow(const QString& json) override { return host_.createWindow(json); }
  QList<int> windowIds() const override { return host_.windowIds(); }
  Done show(int id) override { return host_.show(id); }
  Done hide(int id) override { return host_.hide(id); }
  Done focus(int id) override { return host_.focus(id); }
  Done close(int id) override { return host_.close(id); }
  Done setTitle(int id, const QString& title) override { return host_.setTitle(id, title); }
  Done setFrame(int id, const QRect& frame) override { return host_.setFrame(id, frame); }
  Done center(int id) override { return host_.center(id); }
  Done setFullscreen(int id, bool fullscreen) override { return host_.setFullscreen(id, fullscreen); }
  tl::expected<QRect, ChannelError> frameOf(int id) const override { return host_.frameOf(id); }
  tl::expected<bool, ChannelError> isMaximized(int id) const override { return host_.isMaximized(id); }
  tl::expected<bool, ChannelError> isFullscreen(int id) const override { return host_.isFullscreen(id); }
  Done setMaximized(int id, bool maximized) override { return host_.setMaximized(id, maximized); }
  tl::expected<bool, ChannelError> isVisible(int id) const override { return host_.isVisible(id); }
  Done setOpacity(int id, double opacity) override { return host_.setOpacity(id, opacity); }
  tl::expected<double, ChannelError> opacityOf(int id) const override { return host_.opacityOf(id); }
  Done minimize(int id) override { return host_.minimize(id); }
  Done restore(int id) override { return host_.restore(id); }
  tl::expected<bool, ChannelError> isMinimized(int id) const override { return host_.isMinimized(id); }
  Done setAlwaysOnTop(int id, bool onTop) override { return host_.setAlwaysOnTop(id, onTop); }
  tl::expected<bool, ChannelError> isAlwaysOnTop(int id) const override { return host_.isAlwaysOnTop(id); }
  Done setResizable(int id, bool resizable) override { return host_.setResizable(id, resizable); }
  tl::expected<bool, ChannelError> isResizable(int id) const override { return host_.isResizable(id); }
  Done setMovable(int id, bool movable) override { return host_.setMovable(id, movable); }
  tl::expected<bool, ChannelError> isMovable(int id) const override { return host_.isMovable(id); }
  Done startDragging(int id) override { return host_.startDragging(id); }
  Done setPreventClose(int id, bool prevent) override { return host_.setPreventClose(id, prevent); }
  tl::expected<bool, ChannelError> isPreventClose(int id) const override { return host_.isPreventClose(id); }
  Done requestClose(int id) override { return host_.requestClose(id); }
  void addWindowListener(QObject* owner, WindowListener listener) override {
    host_.addWindowListener(id_, owner, std::move(listener));
  }
  // The caller is taken from id_ and not from an argument, so the receiving handler learns which
  // window is really asking.
  QCoro::Task<Reply> invokeMethod(int target, const QString& method, const QVariant& arg) override {
    return host_.call(id_, target, method, arg);
  }
  void setMethodHandler(Handler handler) override {
    // Replaces the earlier handler. From a window that has already closed it is dropped without an
    // error.
    if (auto* w = host_.find(id_)) w->methodHandler = std::move(handler);
  }
  QCoro::Task<Reply> invokeChannel(const QString& channel, const QString& method,
                                   const QVariant& arg) override {
    return host_.callChannel(id_, channel, method, arg);
  }
  void setChannelHandler(const QString& channel, Handler handler) override {
    if (auto* w = host_.find(id_)) w->channelHandlers[channel] = std::move(handler);
  }

 private:
  WindowHost& host_;
  int id_;
};

namespace {

// Run whenever a call is added to a list, so that answered calls don't pile up over a long
// session.
template <typename T>
void dropSettled(std::vector<Pending<T>>& list) {
  std::erase_if(list, [](const Pending<T>& p) { return p.settled(); });
}

// The message carries only the name that wasn't found: the channel or the method.
ChannelError missing(const char* code, const QString& what) {
  return {code, what, {}};
}

}  // namespace

WindowHost::WindowHost(Engine engine, QObject* parent) : QObject(parent), engine_(std::move(engine)) {}

WindowHost::~WindowHost() {
  // Comes first, because handlers may still finish while the windows are taken down, and their
  // callers must not be resumed into a host that is going.
  for (const auto& answer : answering_) answer.abandon();
  // Takes its event filter off the application while the frame it moves still exists.
  follower_.reset();
  // Frames going tell nobody: the host goes with them.
  for (auto& [id, w] : windows_) w->frame->removeEventFilter(this);
  for (auto& w : closing_) w->frame->removeEventFilter(this);
  for (auto& [id, w] : windows_) tearDown(*w);
  for (auto& w : closing_) tearDown(*w);
}

void WindowHost::tearDown(Window& w) {
  // The widgets first, while the program's state they use is whole; then the
  // state, whose own pending work ends before the rest of it goes.
  w.frame.reset();
  w.engineState.reset();
}

ChannelError WindowHost::gone(int id) {
  return {kWindowGone, QStringLiteral("window gone"), id};
}

// Id 0 belongs to this window alone, as nextId_ starts at 1. The returned port is owned by the
// window and ends with it.
WindowPort& WindowHost::openMainWindow(const QStringList& args) {
  return *open(0, args).port;
}

// The first window made here gets id 1 and starts with the arguments "multi_window", "1" and the
// JSON text, which is passed on unread.
int WindowHost::createWindow(const QString& json) {
  const int id = nextId_++;
  open(id, {QStringLiteral("multi_window"), QString::number(id), json});
  return id;
}

// On return the window is in the map, not yet shown and without its program. The creator can
// therefore give it a title, a size or listeners before any of the program's code runs.
WindowHost::Window& WindowHost::open(int id, const QStringList& args) {
  auto w = std::make_unique<Window>();
  w->id = id;
  w->port = std::make_unique<Port>(*this, id);
  // Holds the id and not the window, so a close asked for late finds nothing rather than a
  // dangling pointer.
  w->frame = std::make_unique<Frame>([this, id] { (void)requestClose(id); });
  w->frame->setCentralWidget(new QWidget);
  // The size a window has until its program gives it one, as on the Mac.
  w->frame->resize(800, 600);
  w->frame->installEventFilter(this);
  Window& ref = *w;
  windows_[id] = std::move(w);
  // Like a window of its own, the program starts after the creator's turn.
  QTimer::singleShot(0, this, [this, id, args] {
    // Looked up again because the window may have closed since open() returned; its program is
    // then not started at all.
    if (Window* w = find(id)) w->engineState = engine_(*w->port, args);
  });
  // The window can already be found by its id here, but its program has not started.
  emit windowCreated(id);
  return ref;
}

WindowHost::Window* WindowHost::find(int id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Searches open windows only. Events from a frame waiting in closing_ match nothing, so they reach
// no listener.
WindowHost::Window* WindowHost::findFrame(const QObject* frame) const {
  for (const auto& [id, w] : windows_) {
    if (w->frame.get() == frame) return w.get();
  }
  return nullptr;
}

WindowPort* WindowHost::port(int id) const {
  Window* w = find(id);
  return w ? w->port.get() : nullptr;
}

QMainWindow* WindowHost::frame(int id) const {
  Window* w = find(id);
  return w ? w->frame.get() : nullptr;
}

QList<int> WindowHost::windowIds() const {
  QList<int> ids;
  for (const auto& [id, w] : windows_) ids.append(id);
  return ids;
}

// Runs the action only on a window that is still open. The action has no result of its own, so a
// found window means success.
Done WindowHost::withFrame(int id, const std::function<void(QMainWindow&)>& action) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  action(*w->frame);
  return {};
}

// The reading counterpart of withFrame(), for values kept in the window's own state as well as in
// its frame.
template <typename T>
tl::expected<T, ChannelError> WindowHost::read(int id, const std::function<T(const Window&)>& value) const {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  return value(*w);
}

Done WindowHost::show(int id) {
  return withFrame(id, [](QMainWindow& f) { f.show(); });
}

Done WindowHost::hide(int id) {
  return withFrame(id, [](QMainWindow& f) { f.hide(); });
}

Done WindowHost::focus(int id) {
  return withFrame(id, [](QMainWindow& f) {
    f.raise();
    f.activateWindow();
  });
}

Done WindowHost::setTitle(int id, const QString& title) {
  return withFrame(id, [&](QMainWindow& f) { f.setWindowTitle(title); });
}

// For a window that isn't resizable the fixed size changes first. If it is fixed at 800 by 600 and
// 1024 by 768 is asked for, setGeometry() alone would be held to the old size.
Done WindowHost::setFrame(int id, const QRect& frame) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  // Only the user may not resize it.
  if (!w->resizable) w->frame->setFixedSize(frame.size());
  w->frame->setGeometry(frame);
  return {};
}

// Measures with the title bar included, since move() places the outer frame too. On a free area of
// 1920 by 1040 from (0, 0), an outer frame of 800 by 600 goes to (560, 220). The available area
// leaves out panels and docks.
Done WindowHost::center(int id) {
  return withFrame(id, [](QMainWindow& f) {
    if (QScreen* screen = f.screen()) {
      QRect r = f.frameGeometry();
      r.moveCenter(screen->availableGeometry().center());
      f.move(r.topLeft());
    }
  });
}

// Leaving is acted on only when the window is in full screen; showNormal() would otherwise undo a
// maximised state or show a hidden window.
Done WindowHost::setFullscreen(int id, bool fullscreen) {
  return withFrame(id, [fullscreen](QMainWindow& f) {
    if (fullscreen) {
      f.showFullScreen();
    } else if (f.isFullScreen()) {
      f.showNormal();
    }
  });
}

// The area without the title bar, the same one setFrame() sets, so a saved value can be given back
// without the window creeping.
tl::expected<QRect, ChannelError> WindowHost::frameOf(int id) const {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  return w->frame->geometry();
}

tl::expected<bool, ChannelError> WindowHost::isMaximized(int id) const {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  return w->frame->isMaximized();
}

tl::expected<bool, ChannelError> WindowHost::isFullscreen(int id) const {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  return w->frame->isFullScreen();
}

// As with full screen, turning it off touches only a window that is maximised, so a hidden one
// isn't shown by accident.
Done WindowHost::setMaximized(int id, bool maximized) {
  return withFrame(id, [maximized](QMainWindow& f) {
    if (maximized) {
      f.showMaximized();
    } else if (f.isMaximized()) {
      f.showNormal();
    }
  });
}

tl::expected<bool, ChannelError> WindowHost::isVisible(int id) const {
  return read<bool>(id, [](const Window& w) { return w.frame->isVisible(); });
}

// Out of range values are pulled to the nearest end: 1.7 becomes 1.0 and -0.2 becomes 0.0.
Done WindowHost::setOpacity(int id, double opacity) {
  return withFrame(id, [opacity](QMainWindow& f) { f.setWindowOpacity(std::clamp(opacity, 0.0, 1.0)); });
}

tl::expected<double, ChannelError> WindowHost::opacityOf(int id) const {
  return read<double>(id, [](const Window& w) { return w.frame->windowOpacity(); });
}

Done WindowHost::minimize(int id) {
  // A hidden window shows minimised when it is shown.
  return withFrame(id, [](QMainWindow& f) { f.setWindowState(f.windowState() | Qt::WindowMinimized); });
}

// Clears the minimised bit alone, so a window that was maximised before comes back maximised.
Done WindowHost::restore(int id) {
  return withFrame(id, [](QMainWindow& f) { f.setWindowState(f.windowState() & ~Qt::WindowMinimized); });
}

tl::expected<bool, ChannelError> WindowHost::isMinimized(int id) const {
  return read<bool>(id, [](const Window& w) { return w.frame->isMinimized(); });
}

Done WindowHost::setAlwaysOnTop(int id, bool onTop) {
  return withFrame(id, [onTop](QMainWindow& f) {
    // Without this, setting the state it already has would hide and show the window for nothing.
    if (f.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = f.isVisible();
    f.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) f.show();  // new flags hide a shown window
  });
}

tl::expected<bool, ChannelError> WindowHost::isAlwaysOnTop(int id) const {
  return read<bool>(
      id, [](const Window& w) { return w.frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
}

// Not resizable means that the smallest and largest size are both the present one. Making it
// resizable must therefore lift both limits, the upper one back to Qt's own maximum.
Done WindowHost::setResizable(int id, bool resizable) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  w->resizable = resizable;
  if (resizable) {
    w->frame->setMinimumSize(0, 0);
    w->frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    w->frame->setFixedSize(w->frame->size());
  }
  return {};
}

tl::expected<bool, ChannelError> WindowHost::isResizable(int id) const {
  return read<bool>(id, [](const Window& w) { return w.resizable; });
}

Done WindowHost::setMovable(int id, bool movable) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  w->movable = movable;
  return {};
}

tl::expected<bool, ChannelError> WindowHost::isMovable(int id) const {
  return read<bool>(id, [](const Window& w) { return w.movable; });
}

// Asks the window system first, which needs a visible window with a native handle. If that is
// refused the host follows the pointer itself. A hidden window is not moved, and the answer is
// still success.
Done WindowHost::startDragging(int id) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  QWindow* handle = w->frame->windowHandle();
  if (w->frame->isVisible() && handle && handle->startSystemMove()) return {};
  followPointer(id);
  return {};
}

// There is one follower for the whole host, so a new drag replaces one that is still going on.
void WindowHost::followPointer(int id) {
  Window* w = find(id);
  if (!w || !w->frame->isVisible()) return;
  follower_ = std::make_unique<PointerFollower>(*w->frame, QCursor::pos(), [this] {
    // It is on the stack now: it goes on a turn of its own.
    QTimer::singleShot(0, this, [this, done = follower_.get()] {
      // Another drag may have begun before this turn came. The comparison leaves that newer
      // follower in place.
      if (follower_.get() == done) follower_.reset();
    });
  });
}

Done WindowHost::setPreventClose(int id, bool prevent) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  w->preventClose = prevent;
  return {};
}

tl::expected<bool, ChannelError> WindowHost::isPreventClose(int id) const {
  return read<bool>(id, [](const Window& w) { return w.preventClose; });
}

// Success means the request was queued, not that the window has closed. When closing is prevented,
// the window stays until someone calls close().
Done WindowHost::requestClose(int id) {
  if (!find(id)) return tl::unexpected(gone(id));
  // Whoever asked (the system's close button among them) is on the stack now.
  QTimer::singleShot(0, this, [this, id] {
    Window* w = find(id);
    // Two quick clicks queue two requests. By the second one the window may be gone or closing,
    // and nothing is left to do.
    if (!w || w->closing) return;
    if (w->preventClose) {
      notify(*w, WindowEvent::CloseRequested);
    } else {
      (void)close(id);
    }
  });
  return {};
}

// Without an open window, an owner or a function there is nothing to register, and the caller
// isn't told.
void WindowHost::addWindowListener(int id, QObject* owner, WindowListener listener) {
  Window* w = find(id);
  if (!w || !owner || !listener) return;
  w->listeners.push_back({owner, std::move(listener)});
}

// Calls the listeners in the order they were added. One that is added during the round sits in the
// window's list but not in the copy, so it first hears the next event.
void WindowHost::notify(Window& w, WindowEvent event) {
  std::erase_if(w.listeners, [](const Window::Listener& l) { return !l.owner; });
  // A listener may add others, or take its owner away, while it runs.
  const std::vector<Window::Listener> listeners = w.listeners;
  for (const auto& l : listeners) {
    // Checked again for each listener, because one called earlier in this round may have destroyed
    // this owner.
    if (!l.owner) continue;
    // A listener that throws is logged and the round goes on, so the others still hear the event
    // and nothing is thrown through Qt's event handling.
    try {
      l.listener(event);
    } catch (const std::exception& e) {
      qCWarning(lcRunner).noquote() << "[Velmoran] listener of window" << w.id << "failed:" << e.what();
    }
  }
}

// Only watches: it returns false in every case, so the frame handles its events as usual.
bool WindowHost::eventFilter(QObject* watched, QEvent* event) {
  Window* w = nullptr;
  // Sorts out the few event types of interest before the search through the windows, as a frame
  // gets many others, such as paints and mouse moves.
  switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      w = findFrame(watched);
      break;
    default:
      return false;
  }
  // Once closing has begun no further frame event is passed on to the listeners.
  if (!w || w->closing) return false;
  switch (event->type()) {
    case QEvent::WindowActivate:
      notify(*w, WindowEvent::Focus);
      break;
    case QEvent::WindowDeactivate:
      notify(*w, WindowEvent::Blur);
      break;
    case QEvent::Move:
      notify(*w, WindowEvent::Move);
      break;
    case QEvent::Resize:
      notify(*w, WindowEvent::Resize);
      break;
    default: {
      // The event carries only the old state, so the new one is read from the frame, once, before
      // any listener can change it.
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = w->frame->windowState();
      auto changed = [&](Qt::WindowState flag) { return before.testFlag(flag) != now.testFlag(flag); };
      // Copied now, because the window behind the pointer may be gone after the first listener has
      // run.
      const int id = w->id;
      // One change can flip several flags, and each gets its own event in this order. From
      // maximised only to full screen only, listeners hear EnterFullScreen and then Unmaximize.
      const struct {
        Qt::WindowState flag;
        WindowEvent on, off;
      } flags[] = {
          {Qt::WindowMinimized, WindowEvent::Minimize, WindowEvent::Restore},
          {Qt::WindowFullScreen, WindowEvent::EnterFullScreen, WindowEvent::LeaveFullScreen},
          {Qt::WindowMaximized, WindowEvent::Maximize, WindowEvent::Unmaximize},
      };
      for (const auto& f : flags) {
        // A listener may close the window.
        w = find(id);
        if (!w || w->closing) break;
        if (changed(f.flag)) notify(*w, now.testFlag(f.flag) ? f.on : f.off);
      }
      break;
    }
  }
  return false;
}

// Works on a copy of the ids, since close() removes entries from the map. Ids 0, 2 and 5 close as
// 5, 2, 0, so the main window is last.
void WindowHost::closeAll() {
  QList<int> ids = windowIds();
  std::sort(ids.begin(), ids.end(), std::greater<int>());
  for (int id : ids) (void)close(id);
}

Done WindowHost::close(int id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return tl::unexpected(gone(id));
  // A listener of the Closing event may call close() itself; that inner call succeeds without
  // starting over.
  if (it->second->closing) return {};
  it->second->closing = true;
  // The page hears it while all of the window is still there.
  notify(*it->second, WindowEvent::Closing);
  it = windows_.find(id);
  if (it == windows_.end()) return {};
  std::unique_ptr<Window> w = std::move(it->second);
  // From here on the id can't be found, so calls still queued for this window are answered as gone
  // when their turn comes.
  windows_.erase(it);
  // A drag of another window is left running.
  if (follower_ && follower_->following(w->frame.get())) follower_.reset();
  w->frame->hide();
  // Everyone waiting learns of it on a turn of their own, like any answer: the
  // window's own code first, while its state is still there.
  QTimer::singleShot(0, this, [outbound = std::move(w->outbound), inbound = std::move(w->inbound), id] {
    for (const auto& call : outbound) call.resolve(tl::unexpected(gone(id)));
    for (const auto& call : inbound) call.resolve(tl::unexpected(gone(id)));
  });
  // The window's own code may be on the stack right now: it goes on the next turn.
  closing_.push_back(std::move(w));
  QTimer::singleShot(0, this, [this] {
    for (auto& c : closing_) tearDown(*c);
    closing_.clear();
  });
  // Slots see the host without this window: its id is no longer listed and its port is null.
  emit windowClosed(id);
  return {};
}

// The task starts running as soon as it is called, so the answer is recorded and the delivery
// queued before the caller awaits anything. Recording it with the caller lets close() answer it if
// the caller goes first. A caller of -1 is the runner, which has no window to record it in.
QCoro::Task<Reply> WindowHost::post(int caller, Pending<Reply> answer, std::function<void()> delivery) {
  if (Window* from = find(caller)) {
    dropSettled(from->outbound);
    from->outbound.push_back(answer);
  } else if (caller >= 0) {
    // A closed window's code calling on: it is never resumed, so none of it
    // runs against the window's torn-down state.
    answer.abandon();
  }
  // Queued even when a window calls itself, so a handler doesn't run in the middle of its caller's
  // code.
  QTimer::singleShot(0, this, std::move(delivery));
  co_return co_await answer;
}

QCoro::Task<Reply> WindowHost::call(int caller, int target, QString method, QVariant arg) {
  Pending<Reply> answer;
  // Copies all arguments, as call() has long returned when the delivery runs. The target too is
  // looked up only then: if window 2 closes in between, the caller gets the "window gone" error
  // with id 2.
  return post(caller, answer, [=, this] {
    // An answer settled before its turn, for instance because the caller closed, needs no handler
    // run.
    if (answer.settled()) return;
    Window* to = find(target);
    if (!to) return answer.resolve(tl::unexpected(gone(target)));
    deliver(to, to->methodHandler, method, arg, caller, answer);
  });
}

// A later handler for the same channel replaces the earlier one. Calls already queued use
// whichever is there when they are delivered.
void WindowHost::serveChannel(const QString& channel, Handler handler) {
  channels_[channel] = std::move(handler);
}

QCoro::Task<Reply> WindowHost::callChannel(int caller, QString channel, QString method, QVariant arg) {
  Pending<Reply> answer;
  return post(caller, answer, [=, this] {
    if (answer.settled()) return;
    auto it = channels_.find(channel);
    // An unknown channel is reported by the channel's name, apart from a known channel whose
    // handler doesn't take the method.
    if (it == channels_.end()) return answer.resolve(tl::unexpected(missing(kMissingChannel, channel)));
    // No target window here: the runner serves the call, so it is recorded with the caller and in
    // answering_ alone.
    deliver(nullptr, it->second, method, arg, caller, answer);
  });
}

QCoro::Task<Reply> WindowHost::callWindow(int target, QString channel, QString method, QVariant arg) {
  Pending<Reply> answer;
  return post(-1, answer, [=, this] {
    if (answer.settled()) return;
    Window* to = find(target);
    if (!to) return answer.resolve(tl::unexpected(gone(target)));
    auto it = to->channelHandlers.find(channel);
    // A channel the window hasn't set up goes on as an empty handler, so the runner gets
    // kNotImplemented with the method's name.
    deliver(to, it == to->channelHandlers.end() ? Handler{} : it->second, method, arg, -1, answer);
  });
}

// Records the answer before the handler starts, because the handler runs at once and may close the
// very window it belongs to; close() then finds the call and answers it.
void WindowHost::deliver(Window* target, const Handler& handler, const QString& method, const QVariant& arg,
                         int caller, Pending<Reply> answer) {
  if (!handler) return answer.resolve(tl::unexpected(missing(kNotImplemented, method)));
  if (target) {
    dropSettled(target->inbound);
    target->inbound.push_back(answer);
  }
  dropSettled(answering_);
  answering_.push_back(answer);
  // The task isn't kept; the coroutine runs on by itself and holds its own copy of the handler, so
  // replacing or closing the original doesn't disturb it.
  answerWith(handler, method, arg, caller, answer);
}

// Static and with every argument by value, since it can outlast both the window and the host while
// the handler is waiting.
QCoro::Task<> WindowHost::answerWith(Handler handler, QString method, QVariant arg, int caller,
                                     Pending<Reply> answer) {
  Reply reply;
  try {
    reply = co_await handler(method, arg, caller);
  } catch (const std::exception& e) {
    qCWarning(lcRunner).noquote() << "[Velmoran] handler of" << method << "failed:" << e.what();
    // A thrown exception becomes an ordinary failed answer: std::runtime_error("disk full")
    // reaches the caller as code "error" with the message "disk full".
    reply = tl::unexpected(ChannelError{QStringLiteral("error"), QString::fromUtf8(e.what()), {}});
  }
  // The host may have gone meanwhile: then the answer was abandoned and resumes nobody.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [answer, reply = std::move(reply)] { answer.resolve(reply); });
}

}  // namespace runner
