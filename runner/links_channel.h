// "glimmerstead/links", served to every window: the links the system hands the
// app while it runs go to the main window once it listens ("listen"); until
// then they wait. A launch link comes among the launch arguments here, so
// "initialLink" has none to give.
#pragma once

#include <QObject>
#include <deque>

#include "window_port/window_port.h"

namespace runner {

class WindowHost;

class LinksChannel : public QObject {
 public:
  explicit LinksChannel(WindowHost& host);

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);
  // A link delivered while the app runs.
  void deliver(const QString& link);

 private:
  void flush();

  WindowHost& host_;
  bool listening_ = false;
  std::deque<QString> waiting_;
};

}  // namespace runner
