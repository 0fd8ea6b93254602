// The update driver of one product: "technician" through the updater tool
// beside the running executable, "host" through the Host agent there. It asks
// the child process, prompts the user, shows the wait and, for the technician
// app, hands over to a detached copy of the tool in the stage and quits.
//
// Use: one per page, as the page's member; `check` starts a run in the
// driver's own scope (a second one while busy does nothing), `run` is the same
// for a caller that awaits it. When the driver goes, a run ends at once and
// closes its dialogs.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"

namespace app::updates {

// What the user sees of a run; the view makes them over the page's window.
struct UpdateDialogs {
  // A modal question with "Cancel" (false) and a filled button (true).
  std::function<QCoro::Task<bool>(const QString& title, const QString& text, const QString& button)> confirm;
  // A dialog with an indeterminate bar that only the driver closes; the
  // function returned closes it.
  std::function<std::function<void()>(const QString& title, const QString& text)> wait;
};

// The running program, as the hand-over needs it; tests put their own.
struct UpdateProcess {
  // Path of the running executable, inside Contents/MacOS of its bundle.
  QString executablePath;
  // Where the updater tool or agent lies; the executable's folder when empty.
  QString helperDirectory;
  qint64 processId = 0;
  // Ends the UI with this status once the runner has started.
  std::function<void(int status)> exit;
  // The running program's; the application's quit.
  static UpdateProcess current();
};

class GlimmersteadUpdates {
 public:
  GlimmersteadUpdates(models::Clock& clock, QString product, UpdateDialogs dialogs,
                      UpdateProcess process = UpdateProcess::current());
  ~GlimmersteadUpdates();
  GlimmersteadUpdates(const GlimmersteadUpdates&) = delete;
  GlimmersteadUpdates& operator=(const GlimmersteadUpdates&) = delete;

  const QString& product() const { return m_product; }
  bool busy() const { return m_busy; }
  bool declined() const { return m_declined; }

  // One check run in the driver's scope.
  void check(bool background = false, bool startup = false);
  // The same, for a caller that waits for its end; never fails but CallCancelled.
  QCoro::Task<void> run(bool background = false, bool startup = false);

  // The child executable: the updater tool or the Host agent.
  QString helper() const;

 private:
  QCoro::Task<void> checkRun(bool background, bool startup);
  QCoro::Task<QJsonObject> runAction(const char* action, qint64 deadline);
  QCoro::Task<QJsonObject> checkStep(bool quiet);
  QCoro::Task<QJsonObject> hostInstall();
  QCoro::Task<void> apply(const QJsonObject& answer);
  bool isHost() const;
  QString phrase() const;

  models::Clock& m_clock;
  QString m_product;
  UpdateDialogs m_dialogs;
  UpdateProcess m_process;
  bool m_busy = false;
  bool m_declined = false;
  models::CallScope m_scope;
};

}  // namespace app::updates
