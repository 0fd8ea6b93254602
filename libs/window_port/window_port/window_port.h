// What one window of the UI program sees of the runner that hosts it: its own
// id and content area, the other windows (create, show, hide, focus, close,
// their frames' state, method calls), its own window's events, and the
// runner's named channels. The runner owns the windows and their frames; the
// UI program only ever holds the port of its own window and reaches frames
// through it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <tl/expected.hpp>

class QObject;
class QWidget;

namespace runner {

// A failed call, as the caller sees it: a code, a message and optional details.
struct ChannelError {
  QString code;
  QString message;
  QVariant details;
};

// Error codes of the host itself; channels add their own.
inline constexpr char kWindowGone[] = "window_gone";          // the target window has closed
inline constexpr char kNotImplemented[] = "not_implemented";  // no handler for that method
inline constexpr char kMissingChannel[] = "missing_channel";  // nobody serves that channel here

// Values are those of a standard method codec: null (an invalid QVariant), bool,
// integer, double, text, bytes, lists and maps of them.
using Reply = tl::expected<QVariant, ChannelError>;
using Done = tl::expected<void, ChannelError>;

// Answers one call: the method, its argument and the id of the calling window.
using Handler = std::function<QCoro::Task<Reply>(const QString& method, const QVariant& arg, int caller)>;

// What happens to a window, as its listeners hear it. The state itself is read
// from the port (isMaximized, isMinimized, ...).
enum class WindowEvent {
  Focus,
  Blur,
  Maximize,
  Unmaximize,
  Minimize,
  Restore,  // out of the minimised state
  EnterFullScreen,
  LeaveFullScreen,
  Move,
  Resize,
  // The user asked to close a window whose close is prevented: it stays open.
  CloseRequested,
  // The window closes, whatever the cause: its last event.
  Closing,
};
using WindowListener = std::function<void(WindowEvent)>;

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // 0 for the main window; sub-windows count up from 1 and ids are never reused.
  virtual int windowId() const = 0;
  // The area the UI program fills; the runner owns the frame around it.
  virtual QWidget* content() = 0;

  // A new hidden window whose UI program starts, on a later turn of the event
  // loop, with the arguments "multi_window", its id and `json`.
  virtual int createWindow(const QString& json) = 0;
  // Ids of the windows that are open, in creation order.
  virtual QList<int> windowIds() const = 0;
  virtual Done show(int id) = 0;
  virtual Done hide(int id) = 0;
  virtual Done focus(int id) = 0;
  // Closes the window now, prevented or not; its listeners hear Closing first.
  virtual Done close(int id) = 0;
  virtual Done setTitle(int id, const QString& title) = 0;
  virtual Done setFrame(int id, const QRect& frame) = 0;
  virtual Done center(int id) = 0;
  virtual Done setFullscreen(int id, bool fullscreen) = 0;
  // The window's frame (its content's geometry on the screen) and its maximised
  // state; a host without them answers kNotImplemented.
  virtual tl::expected<QRect, ChannelError> frameOf(int id) const {
    return tl::unexpected(ChannelError{kNotImplemented, QStringLiteral("frameOf"), id});
  }
  virtual tl::expected<bool, ChannelError> isMaximized(int id) const {
    return tl::unexpected(ChannelError{kNotImplemented, QStringLiteral("isMaximized"), id});
  }
  virtual tl::expected<bool, ChannelError> isFullscreen(int id) const {
    return tl::unexpected(ChannelError{kNotImplemented, QStringLiteral("isFullscreen"), id});
  }
  virtual Done setMaximized(int id, bool maximized) {
    return tl::unexpected(
        ChannelError{kNotImplemented, QStringLiteral("setMaximized"), QVariantList{id, maximized}});
  }
  virtual tl::expected<bool, ChannelError> isVisible(int id) const = 0;

  // 0 (transparent) to 1 (opaque).
  virtual Done setOpacity(int id, double opacity) = 0;
  virtual tl::expected<double, ChannelError> opacityOf(int id) const = 0;
  // Minimise puts the window in the Dock; restore brings it back as it was.
  virtual Done minimize(int id) = 0;
  virtual Done restore(int id) = 0;
  virtual tl::expected<bool, ChannelError> isMinimized(int id) const = 0;
  virtual Done setAlwaysOnTop(int id, bool onTop) = 0;
  virtual tl::expected<bool, ChannelError> isAlwaysOnTop(int id) const = 0;
  // A window that is not resizable keeps the size the program gives it.
  virtual Done setResizable(int id, bool resizable) = 0;
  virtual tl::expected<bool, ChannelError> isResizable(int id) const = 0;
  // Whether the system may move the window by its frame; the window's own bar
  // moves it with startDragging.
  virtual Done setMovable(int id, bool movable) = 0;
  virtual tl::expected<bool, ChannelError> isMovable(int id) const = 0;
  // Lets the system move the window with the pointer whose button is held now.
  virtual Done startDragging(int id) = 0;
  // A prevented close only reaches the window's listeners (CloseRequested);
  // close() still closes it.
  virtual Done setPreventClose(int id, bool prevent) = 0;
  virtual tl::expected<bool, ChannelError> isPreventClose(int id) const = 0;
  // Closes the window as its close button does: prevented closes only ask.
  virtual Done requestClose(int id) = 0;

  // Events of this port's own window, heard while `owner` lives.
  virtual void addWindowListener(QObject* owner, WindowListener listener) = 0;

  // Calls `method` in window `target`. Always delivered on a later turn of the
  // event loop, never inline; fails with kWindowGone when the target is closed
  // or closes before it answers.
  virtual QCoro::Task<Reply> invokeMethod(int target, const QString& method, const QVariant& arg) = 0;
  // The handler of calls from other windows; replaces the previous one.
  virtual void setMethodHandler(Handler handler) = 0;

  // Calls a method of a channel that the runner serves, queued like window calls.
  virtual QCoro::Task<Reply> invokeChannel(const QString& channel, const QString& method,
                                           const QVariant& arg) = 0;
  // The handler of the runner's calls to this window on `channel`.
  virtual void setChannelHandler(const QString& channel, Handler handler) = 0;
};

}  // namespace runner
