// The links the system hands the app: the one it was launched with and those
// delivered while it runs. The runner serves them on the channel
// "glimmerstead/links" and holds links back until a window listens; a runner
// that does not serve it has no links to give.
//
// Use: `DeepLinks::of(ctx)`, one per window, made on first use; tests put
// links of their own (testing/fake_deep_links.h) into the window's container first.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include <window_port/channels.h>

namespace runner {
class WindowPort;
}

namespace app {
class WindowContext;
}

namespace app::utils {

class DeepLinks : public QObject {
  Q_OBJECT

 public:
  static DeepLinks& of(WindowContext& ctx);
  // None when the app was not launched by a link.
  virtual QCoro::Task<std::optional<QString>> initialLink() = 0;
  // Someone takes `received` now: links held back may come.
  virtual void listen() {}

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
  void listen() override;

 private:
  runner::WindowPort* m_port;
};

}  // namespace app::utils
