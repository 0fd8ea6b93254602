/*
 * Queues links until the main window says it listens, then passes them on in the order they came.
 * Every link goes through the queue, which flush() empties either at once or on the main window's
 * "listen" call. When window 0 closes, new links wait again until the next "listen".
 */
#include "links_channel.h"

#include <QDebug>

#include "runner_log.h"
#include "window_host.h"
#include "window_port/channels.h"

namespace runner {

namespace {

// Links kept for a main window that does not listen yet; older ones give way.
constexpr size_t kMaxWaiting = 16;

// Takes the link by value, because flush() removes the queue's copy while this coroutine may still
// be awaiting the window's answer.
QCoro::Task<> send(WindowHost& host, QString link) {
  const Reply reply =
      co_await host.callWindow(0, QString::fromLatin1(kLinksChannel), QStringLiteral("link"), link);
  if (!reply)
    qCWarning(lcRunner).noquote() << "[Velmoran] the main window did not take a link:"
                                  << reply.error().message;
}

}  // namespace

LinksChannel::LinksChannel(WindowHost& host) : host_(host) {
  connect(&host_, &WindowHost::windowClosed, this, [this](int id) {
    if (id == 0) listening_ = false;
  });
}

QCoro::Task<Reply> LinksChannel::handle(QString method, QVariant, int caller) {
  if (method == QLatin1String("initialLink")) co_return QVariant();
  if (method == QLatin1String("listen")) {
    // Only the main window opens sessions.
    if (caller == 0) {
      listening_ = true;
      flush();
    }
    co_return QVariant();
  }
  co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
}

void LinksChannel::deliver(const QString& link) {
  // A 17th link pushes out the oldest of the 16 waiting.
  if (waiting_.size() == kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(link);
  if (listening_) flush();
}

void LinksChannel::flush() {
  while (!waiting_.empty()) {
    send(host_, waiting_.front());
    waiting_.pop_front();
  }
}

}  // namespace runner
