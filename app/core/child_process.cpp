#include "core/child_process.h"

#include <QProcess>
#include <memory>

#include "core/call_scope.h"
#include "core/clock.h"
#include "core/scoped_task.h"

namespace app {

namespace {

struct LaterDelete {
  void operator()(QProcess* p) const { p->deleteLater(); }
};

struct ChildRun {
  // Deleted later: the last owner may let go inside one of its signals.
  std::unique_ptr<QProcess, LaterDelete> owned{new QProcess};
  QProcess& process = *owned;
  models::ScopedWaiter waiter;
  models::Timer limit;
  std::optional<ChildResult> result;
  bool leaveRunning = false;

  void settle(ChildResult r) {
    if (result) return;
    limit.cancel();
    result = std::move(r);
    waiter.resume();
  }
  // Kills a child still running and waits for its end, so none is left behind
  // as a zombie or running on unseen.
  void stop() {
    limit.cancel();
    if (process.state() == QProcess::NotRunning) return;
    if (leaveRunning) {
      // Kept until it ends, then reaped by Qt.
      QProcess* left = owned.release();
      QObject::disconnect(left, nullptr, nullptr, nullptr);
      QObject::connect(left, &QProcess::finished, left, &QObject::deleteLater);
      return;
    }
    process.kill();
    process.waitForFinished(5000);
  }
};

// Ends the child when the awaiting frame unwinds before it did.
struct StopOnExit {
  std::shared_ptr<ChildRun> run;
  ~StopOnExit() { run->stop(); }
};

}  // namespace

QCoro::Task<ChildResult> runChild(models::Clock& clock, ChildRequest request, PastLimit past) {
  auto run = std::make_shared<ChildRun>();
  run->leaveRunning = past == PastLimit::leaveRunning;
  StopOnExit guard{run};
  std::weak_ptr<ChildRun> weak = run;
  QProcess& p = run->process;
  QObject::connect(&p, &QProcess::finished, &p, [weak](int code, QProcess::ExitStatus status) {
    auto r = weak.lock();
    if (!r) return;
    ChildResult result;
    result.outcome =
        status == QProcess::NormalExit ? ChildResult::Outcome::exited : ChildResult::Outcome::crashed;
    result.exitCode = code;
    result.output = r->process.readAllStandardOutput();
    result.errorOutput = r->process.readAllStandardError();
    r->settle(std::move(result));
  });
  QObject::connect(&p, &QProcess::errorOccurred, &p, [weak](QProcess::ProcessError error) {
    auto r = weak.lock();
    if (!r || error != QProcess::FailedToStart) return;
    r->settle(ChildResult{});
  });
  run->limit = clock.oneShot(request.limit, [weak] {
    auto r = weak.lock();
    if (!r || r->result) return;
    ChildResult result;
    result.outcome = ChildResult::Outcome::timedOut;
    r->settle(std::move(result));
  });
  p.setProgram(request.program);
  p.setArguments(request.arguments);
  p.start(QIODevice::ReadWrite);
  if (p.state() != QProcess::NotRunning) {
    if (request.input) p.write(*request.input);
    p.closeWriteChannel();
  }
  co_await models::detail::AwaitSlot{run->waiter, run->result.has_value()};
  co_return std::move(*run->result);
}

}  // namespace app
