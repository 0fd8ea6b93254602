#include "window_host.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "runner_log.h"

namespace runner {

struct WindowHost::Window {
  int id = 0;
  std::unique_ptr<Port> port;
  std::unique_ptr<QMainWindow> frame;
  std::shared_ptr<void> engineState;
  Handler methodHandler;
  std::map<QString, Handler> channelHandlers;
  // Calls waiting for this window's answer, and this window's own calls.
  std::vector<Pending<Reply>> inbound;
  std::vector<Pending<Reply>> outbound;
};

namespace {

// The frame tells the host when the user closes it.
class Frame final : public QMainWindow {
 public:
  explicit Frame(std::function<void()> onClosed) : onClosed_(std::move(onClosed)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) onClosed_();
  }

 private:
  std::function<void()> onClosed_;
};

}  // namespace

class WindowHost::Port final : public WindowPort {
 public:
  Port(WindowHost& host, int id) : host_(host), id_(id) {}

  int windowId() const override { return id_; }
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
  QCoro::Task<Reply> invokeMethod(int target, const QString& method, const QVariant& arg) override {
    return host_.call(id_, target, method, arg);
  }
  void setMethodHandler(Handler handler) override {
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

template <typename T>
void dropSettled(std::vector<Pending<T>>& list) {
  std::erase_if(list, [](const Pending<T>& p) { return p.settled(); });
}

ChannelError missing(const char* code, const QString& what) {
  return {code, what, {}};
}

}  // namespace

WindowHost::WindowHost(Engine engine, QObject* parent) : QObject(parent), engine_(std::move(engine)) {}

WindowHost::~WindowHost() {
  // The UI program's state goes before the widgets it may point at.
  for (auto& [id, w] : windows_) w->engineState.reset();
  for (auto& w : closing_) w->engineState.reset();
}

ChannelError WindowHost::gone(int id) {
  return {kWindowGone, QStringLiteral("window gone"), id};
}

WindowPort& WindowHost::openMainWindow(const QStringList& args) {
  return *open(0, args).port;
}

int WindowHost::createWindow(const QString& json) {
  const int id = nextId_++;
  open(id, {QStringLiteral("multi_window"), QString::number(id), json});
  return id;
}

WindowHost::Window& WindowHost::open(int id, const QStringList& args) {
  auto w = std::make_unique<Window>();
  w->id = id;
  w->port = std::make_unique<Port>(*this, id);
  w->frame =
      std::make_unique<Frame>([this, id] { QTimer::singleShot(0, this, [this, id] { (void)close(id); }); });
  w->frame->setCentralWidget(new QWidget);
  Window& ref = *w;
  windows_[id] = std::move(w);
  // Like a window of its own, the program starts after the creator's turn.
  QTimer::singleShot(0, this, [this, id, args] {
    if (Window* w = find(id)) w->engineState = engine_(*w->port, args);
  });
  emit windowCreated(id);
  return ref;
}

WindowHost::Window* WindowHost::find(int id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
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

Done WindowHost::withFrame(int id, const std::function<void(QMainWindow&)>& action) {
  Window* w = find(id);
  if (!w) return tl::unexpected(gone(id));
  action(*w->frame);
  return {};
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

Done WindowHost::setFrame(int id, const QRect& frame) {
  return withFrame(id, [&](QMainWindow& f) { f.setGeometry(frame); });
}

Done WindowHost::center(int id) {
  return withFrame(id, [](QMainWindow& f) {
    if (QScreen* screen = f.screen()) {
      QRect r = f.frameGeometry();
      r.moveCenter(screen->availableGeometry().center());
      f.move(r.topLeft());
    }
  });
}

Done WindowHost::setFullscreen(int id, bool fullscreen) {
  return withFrame(id, [fullscreen](QMainWindow& f) {
    if (fullscreen) {
      f.showFullScreen();
    } else if (f.isFullScreen()) {
      f.showNormal();
    }
  });
}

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

Done WindowHost::setMaximized(int id, bool maximized) {
  return withFrame(id, [maximized](QMainWindow& f) {
    if (maximized) {
      f.showMaximized();
    } else if (f.isMaximized()) {
      f.showNormal();
    }
  });
}

Done WindowHost::close(int id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return tl::unexpected(gone(id));
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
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
    for (auto& c : closing_) c->engineState.reset();
    closing_.clear();
  });
  emit windowClosed(id);
  return {};
}

QCoro::Task<Reply> WindowHost::post(int caller, Pending<Reply> answer, std::function<void()> delivery) {
  if (Window* from = find(caller)) {
    dropSettled(from->outbound);
    from->outbound.push_back(answer);
  } else if (caller >= 0) {
    // A closed window's code calling on: it is never resumed, so none of it
    // runs against the window's torn-down state.
    answer.abandon();
  }
  QTimer::singleShot(0, this, std::move(delivery));
  co_return co_await answer;
}

QCoro::Task<Reply> WindowHost::call(int caller, int target, QString method, QVariant arg) {
  Pending<Reply> answer;
  return post(caller, answer, [=, this] {
    if (answer.settled()) return;
    Window* to = find(target);
    if (!to) return answer.resolve(tl::unexpected(gone(target)));
    deliver(to, to->methodHandler, method, arg, caller, answer);
  });
}

void WindowHost::serveChannel(const QString& channel, Handler handler) {
  channels_[channel] = std::move(handler);
}

QCoro::Task<Reply> WindowHost::callChannel(int caller, QString channel, QString method, QVariant arg) {
  Pending<Reply> answer;
  return post(caller, answer, [=, this] {
    if (answer.settled()) return;
    auto it = channels_.find(channel);
    if (it == channels_.end()) return answer.resolve(tl::unexpected(missing(kMissingChannel, channel)));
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
    deliver(to, it == to->channelHandlers.end() ? Handler{} : it->second, method, arg, -1, answer);
  });
}

void WindowHost::deliver(Window* target, const Handler& handler, const QString& method, const QVariant& arg,
                         int caller, Pending<Reply> answer) {
  if (!handler) return answer.resolve(tl::unexpected(missing(kNotImplemented, method)));
  if (target) {
    dropSettled(target->inbound);
    target->inbound.push_back(answer);
  }
  answerWith(handler, method, arg, caller, answer);
}

QCoro::Task<> WindowHost::answerWith(Handler handler, QString method, QVariant arg, int caller,
                                     Pending<Reply> answer) {
  Reply reply;
  try {
    reply = co_await handler(method, arg, caller);
  } catch (const std::exception& e) {
    qCWarning(lcRunner).noquote() << "[Velmoran] handler of" << method << "failed:" << e.what();
    reply = tl::unexpected(ChannelError{QStringLiteral("error"), QString::fromUtf8(e.what()), {}});
  }
  QTimer::singleShot(0, this, [answer, reply = std::move(reply)] { answer.resolve(reply); });
}

}  // namespace runner
