// The runner's windows: each is a frame with a content area in which one copy
// of the UI program runs, reached through the window's port. Calls between
// windows and to the runner's channels pass through here, always queued.
#pragma once

#include <QObject>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "pending.h"
#include "window_port/window_port.h"

class QMainWindow;

namespace runner {

class WindowHost : public QObject {
  Q_OBJECT

 public:
  // Starts the UI program in a window. What it answers is the window's own
  // state: it lives until the window closes and goes before the frame does.
  using Engine = std::function<std::shared_ptr<void>(WindowPort& port, const QStringList& args)>;

  explicit WindowHost(Engine engine, QObject* parent = nullptr);
  ~WindowHost() override;

  // Window 0, started with the program's arguments.
  WindowPort& openMainWindow(const QStringList& args);
  int createWindow(const QString& json);

  // Null once the window has closed.
  WindowPort* port(int id) const;
  QMainWindow* frame(int id) const;
  QList<int> windowIds() const;

  Done show(int id);
  Done hide(int id);
  Done focus(int id);
  Done close(int id);
  Done setTitle(int id, const QString& title);
  Done setFrame(int id, const QRect& frame);
  Done center(int id);
  Done setFullscreen(int id, bool fullscreen);
  tl::expected<QRect, ChannelError> frameOf(int id) const;
  tl::expected<bool, ChannelError> isMaximized(int id) const;
  tl::expected<bool, ChannelError> isFullscreen(int id) const;
  Done setMaximized(int id, bool maximized);
  tl::expected<bool, ChannelError> isVisible(int id) const;
  Done setOpacity(int id, double opacity);
  tl::expected<double, ChannelError> opacityOf(int id) const;
  Done minimize(int id);
  Done restore(int id);
  tl::expected<bool, ChannelError> isMinimized(int id) const;
  Done setAlwaysOnTop(int id, bool onTop);
  tl::expected<bool, ChannelError> isAlwaysOnTop(int id) const;
  Done setResizable(int id, bool resizable);
  tl::expected<bool, ChannelError> isResizable(int id) const;
  Done setMovable(int id, bool movable);
  tl::expected<bool, ChannelError> isMovable(int id) const;
  Done startDragging(int id);
  Done setPreventClose(int id, bool prevent);
  tl::expected<bool, ChannelError> isPreventClose(int id) const;
  // As the window's close button: a prevented close only tells its listeners.
  Done requestClose(int id);
  // Every window, the sub-windows first (the runner quitting).
  void closeAll();
  void addWindowListener(int id, QObject* owner, WindowListener listener);

  // Window to window (`caller` -1 is the runner itself).
  QCoro::Task<Reply> call(int caller, int target, QString method, QVariant arg);
  // Window to the runner: `handler` serves every call on `channel`.
  void serveChannel(const QString& channel, Handler handler);
  QCoro::Task<Reply> callChannel(int caller, QString channel, QString method, QVariant arg);
  // The runner to a window, on one of that window's channel handlers.
  QCoro::Task<Reply> callWindow(int target, QString channel, QString method, QVariant arg);

  static ChannelError gone(int id);

 signals:
  void windowCreated(int id);
  void windowClosed(int id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Window;
  class Port;
  class PointerFollower;

  Window& open(int id, const QStringList& args);
  static void tearDown(Window& w);
  Window* find(int id) const;
  Window* findFrame(const QObject* frame) const;
  Done withFrame(int id, const std::function<void(QMainWindow&)>& action);
  template <typename T>
  tl::expected<T, ChannelError> read(int id, const std::function<T(const Window&)>& value) const;
  void notify(Window& w, WindowEvent event);
  void followPointer(int id);
  QCoro::Task<Reply> post(int caller, Pending<Reply> answer, std::function<void()> delivery);
  void deliver(Window* target, const Handler& handler, const QString& method, const QVariant& arg, int caller,
               Pending<Reply> answer);
  static QCoro::Task<> answerWith(Handler handler, QString method, QVariant arg, int caller,
                                  Pending<Reply> answer);

  Engine engine_;
  std::map<int, std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> closing_;
  std::map<QString, Handler> channels_;
  // Answers a handler is still working out: abandoned when the host goes, so
  // that no caller is resumed after it.
  std::vector<Pending<Reply>> answering_;
  std::unique_ptr<PointerFollower> follower_;
  int nextId_ = 1;
};

}  // namespace runner
