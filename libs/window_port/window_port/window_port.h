// What one window of the UI program sees of the runner that hosts it: its own
// id and content area, the other windows (create, show, hide, focus, close,
// method calls), and the runner's named channels. The runner owns the windows;
// the UI program only ever holds the port of its own window.
#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <tl/expected.hpp>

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
