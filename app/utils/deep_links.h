// The links the system hands the app: the one it was launched with and those
// delivered while it runs. The runner serves them on the channel
// "glimmerstead/links"; a runner that does not serve it has no links to give.
//
// Use: `DeepLinks::of(ctx)`, one per window, made on first use; tests put a
// FakeDeepLinks into the window's container first.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace runner {
class WindowPort;
}

namespace app {
class WindowContext;
}

namespace app::utils {

inline constexpr char kLinksChannel[] = "glimmerstead/links";

class DeepLinks : public QObject {
  Q_OBJECT

 public:
  static DeepLinks& of(WindowContext& ctx);
  // None when the app was not launched by a link.
  virtual QCoro::Task<std::optional<QString>> initialLink() = 0;

 signals:
  // A null text: the system delivered an empty link.
  void received(const QString& link);
  void failed(const QString& error);
};

// Asks the runner ("initialLink") and takes its "link" calls.
class RunnerDeepLinks : public DeepLinks {
  Q_OBJECT

 public:
  explicit RunnerDeepLinks(runner::WindowPort* port);
  ~RunnerDeepLinks() override;
  QCoro::Task<std::optional<QString>> initialLink() override;

 private:
  runner::WindowPort* m_port;
};

class FakeDeepLinks : public DeepLinks {
  Q_OBJECT

 public:
  std::optional<QString> launchLink;
  QCoro::Task<std::optional<QString>> initialLink() override { co_return launchLink; }
  void deliver(const QString& link) { emit received(link); }
};

}  // namespace app::utils
