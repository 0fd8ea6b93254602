// A child process run for one answer: started by absolute path with an
// argument vector (no shell), its standard input written and closed, both
// outputs kept, and awaited with a time limit on the caller's clock. A child
// that outlives its limit, or whose waiting frame goes, is killed and reaped,
// unless the request leaves it running.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace app::models {
class Clock;
}

namespace app {

struct ChildRequest {
  QString program;
  QStringList arguments;
  std::chrono::milliseconds limit{5000};
  // Written, then the input is closed; without it the input is closed at once.
  std::optional<QByteArray> input;
};

// What becomes of a child past its limit, or whose waiting frame goes.
enum class PastLimit { kill, leaveRunning };

struct ChildResult {
  enum class Outcome { exited, failedToStart, crashed, timedOut };
  Outcome outcome = Outcome::failedToStart;
  int exitCode = -1;
  QByteArray output;
  QByteArray errorOutput;

  bool succeeded() const { return outcome == Outcome::exited && exitCode == 0; }
};

// Never throws for the child's own failures: they are in the outcome. The
// caller's scopes may end the wait (CallCancelled), which kills the child.
// With PastLimit::leaveRunning the child runs on and is reaped when it ends.
QCoro::Task<ChildResult> runChild(models::Clock& clock, ChildRequest request,
                                  PastLimit past = PastLimit::kill);

}  // namespace app
