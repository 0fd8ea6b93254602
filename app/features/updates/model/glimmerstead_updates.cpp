/*
 * Runs an update by starting a helper program with one action word at a time and reading the JSON
 * object it prints; the `phase` in that answer decides the next step. checkRun drives it all:
 * checkStep asks for the state, the user is prompted, and then the two products part. For the
 * host, the helper installs and restarts. Otherwise the helper stages the update, and apply hands
 * over to a copy of the helper and exits the app. Failures are thrown as UpdateFailure and caught
 * in checkRun. Only one run is active at a time, guarded by m_busy.
 */
#include "features/updates/model/glimmerstead_updates.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <algorithm>
#include <stdexcept>

#include "core/child_process.h"
#include "features/updates/log.h"

namespace app::updates {

namespace {

using namespace std::chrono_literals;

// The time budget for a whole check with a dialog, shared by the first call, the sleeps and the
// status calls.
constexpr auto kCheckStep = 45s;
constexpr int kStatusRepeats = 30;
// With a sleep of one second before each poll, this waits at least 25 minutes, plus the time the
// status calls take.
constexpr int kInstallPolls = 1500;

// Ends a run; the user sees the one failure prompt when errors are shown.
struct UpdateFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Closes a wait dialog however the frame leaves.
struct CloseOnExit {
  std::function<void()> close;
  ~CloseOnExit() { done(); }
  void done() {
    // The callback is taken out before it is called, so an early done() followed by the destructor
    // closes the dialog once.
    if (auto c = std::exchange(close, {})) c();
  }
};

// Frees the busy flag on each way out of the run, including early returns and exceptions.
struct BusyReset {
  bool& busy;
  ~BusyReset() { busy = false; }
};

// A missing or non-text phase gives an empty string, which matches no known phase and so ends in a
// failure.
QString phaseOf(const QJsonObject& answer) {
  return answer.value(QStringLiteral("phase")).toString();
}
QString versionOf(const QJsonObject& answer) {
  return answer.value(QStringLiteral("version")).toString();
}

// The answer object of a child's whole output, else a failure.
QJsonObject answerOf(const ChildResult& result, const char* action) {
  if (!result.succeeded())
    throw UpdateFailure(std::string(action) + " did not succeed (exit " + std::to_string(result.exitCode) +
                        ")");
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(result.output.trimmed(), &error);
  // Covers broken JSON and empty output as well as a valid array, since none of them yields an
  // object.
  if (!doc.isObject()) throw UpdateFailure(std::string(action) + " answered no JSON object");
  return doc.object();
}

// The `.app` folder the running executable sits in (Contents/MacOS/<name>).
QString bundleOf(const QString& executable) {
  QString path = QDir::cleanPath(QFileInfo(executable).absoluteFilePath());
  // Each step drops one path part: /Applications/X.app/Contents/MacOS/X becomes .../MacOS, then
  // .../Contents, then /Applications/X.app.
  for (int i = 0; i < 3; ++i) path = QFileInfo(path).path();
  return path;
}

}  // namespace

// The helper directory is left empty, which makes helper() look beside the executable.
UpdateProcess UpdateProcess::current() {
  return {QCoreApplication::applicationFilePath(), {}, QCoreApplication::applicationPid(), [](int status) {
            QCoreApplication::exit(status);
          }};
}

GlimmersteadUpdates::GlimmersteadUpdates(models::Clock& clock, QString product, UpdateDialogs dialogs,
                                         UpdateProcess process)
    : m_clock(clock),
      m_product(std::move(product)),
      m_dialogs(std::move(dialogs)),
      m_process(std::move(process)),
      m_scope(clock) {}

GlimmersteadUpdates::~GlimmersteadUpdates() = default;

// Any product other than "host" takes the Viewer's path.
bool GlimmersteadUpdates::isHost() const {
  return m_product == QLatin1String("host");
}

QString GlimmersteadUpdates::phrase() const {
  return isHost() ? QStringLiteral("Host") : QStringLiteral("Viewer");
}

QString GlimmersteadUpdates::helper() const {
  const QString dir = m_process.helperDirectory.isEmpty() ? QFileInfo(m_process.executablePath).absolutePath()
                                                          : m_process.helperDirectory;
  return dir + (isHost() ? QStringLiteral("/ostlerwick-agent") : QStringLiteral("/glimmerstead-update"));
}

// Starts the run in the scope and returns at once; run() hands the caller a task to await instead.
void GlimmersteadUpdates::check(bool background, bool startup) {
  m_scope.start([this, background, startup] { return checkRun(background, startup); }, "Updates", "check");
}

QCoro::Task<void> GlimmersteadUpdates::run(bool background, bool startup) {
  return m_scope.run([this, background, startup] { return checkRun(background, startup); });
}

// Runs the helper once and returns its answer, or throws UpdateFailure on a timeout, a bad exit or
// bad output. `deadline` is a steady clock time in milliseconds, and 0 means that only the
// action's own limit applies.
QCoro::Task<QJsonObject> GlimmersteadUpdates::runAction(const char* action, qint64 deadline) {
  const QString word = QString::fromLatin1(action);
  ChildRequest request;
  request.program = helper();
  PastLimit past = PastLimit::kill;
  if (isHost()) {
    request.arguments = {QStringLiteral("update"), word};
    const bool longRun = word == QLatin1String("install") || word == QLatin1String("restart");
    request.limit = longRun ? 1500s : 15s;
    // Only the long runs are left to finish; a hung short one is ended.
    past = longRun ? PastLimit::leaveRunning : PastLimit::kill;
  } else {
    request.arguments = {word, QStringLiteral("technician")};
    request.limit = 1500s;
  }
  if (deadline > 0) {
    const qint64 left = deadline - m_clock.steadyMilliseconds();
    if (left <= 0) throw UpdateFailure("the check took too long");
    // The deadline can only shorten the limit: with 5 seconds left, a host status call gets 5
    // seconds instead of 15.
    request.limit = std::min(request.limit, std::chrono::milliseconds(left));
  }
  auto running = runChild(m_clock, std::move(request), past);
  const ChildResult result = co_await std::move(running);
  if (result.outcome == ChildResult::Outcome::timedOut)
    throw UpdateFailure(std::string(action) + " did not answer in time");
  co_return answerOf(result, action);
}

QCoro::Task<QJsonObject> GlimmersteadUpdates::checkStep(bool quiet) {
  // A quiet Viewer check shows no dialog, has no deadline and returns the first answer without
  // polling. A host check takes the longer way even when quiet.
  if (quiet && !isHost()) {
    auto checking = runAction("check", 0);
    co_return co_await std::move(checking);
  }
  CloseOnExit dialog{m_dialogs.wait(
      QStringLiteral("Checking for updates…"),
      QStringLiteral("Checking for a newer approved ") + phrase() + QStringLiteral(" release."))};
  const qint64 deadline = m_clock.steadyMilliseconds() + std::chrono::milliseconds(kCheckStep).count();
  auto first = runAction("check", deadline);
  QJsonObject answer = co_await std::move(first);
  for (int repeat = 0; repeat < kStatusRepeats && phaseOf(answer) == QLatin1String("checking"); ++repeat) {
    // The coming one second sleep is counted in, so with the 45 second budget this gives up once
    // 44 seconds have gone.
    if (m_clock.steadyMilliseconds() + 1000 >= deadline) throw UpdateFailure("the check took too long");
    co_await m_scope.sleep(1s);
    auto status = runAction("status", deadline);
    answer = co_await std::move(status);
  }
  // May still say "checking" after the last repeat; checkRun then fails it as an unexpected phase.
  co_return answer;
}

// Starts the install and polls until the phase leaves the waiting set. If the polls run out, the
// last answer is returned as it is and checkRun judges it.
QCoro::Task<QJsonObject> GlimmersteadUpdates::hostInstall() {
  auto install = runAction("install", 0);
  QJsonObject answer = co_await std::move(install);
  auto waiting = [](const QString& phase) {
    return phase == QLatin1String("downloading") || phase == QLatin1String("checking") ||
           phase == QLatin1String("ready");
  };
  for (int poll = 0; poll < kInstallPolls && waiting(phaseOf(answer)); ++poll) {
    co_await m_scope.sleep(1s);
    auto status = runAction("status", 0);
    answer = co_await std::move(status);
  }
  co_return answer;
}

// Checks the stage and the bundle before touching any file, then starts the runner and leaves the
// app. `answer` is a reference into checkRun's frame, which stays alive while this is awaited.
QCoro::Task<void> GlimmersteadUpdates::apply(const QJsonObject& answer) {
  const QJsonValue stageValue = answer.value(QStringLiteral("stage"));
  const QString stage = stageValue.toString();
  const QFileInfo stageInfo(stage);
  if (!stageValue.isString() || stage.isEmpty() || QDir::isRelativePath(stage))
    throw UpdateFailure("the answer names no absolute stage");
  // The runner is copied into it and started: only a real folder will do.
  if (stageInfo.isSymLink() || !stageInfo.isDir()) throw UpdateFailure("the stage is no folder");
  const QString bundle = bundleOf(m_process.executablePath);
  if (!bundle.endsWith(QLatin1String(".app")) || !QFileInfo(bundle).isDir())
    throw UpdateFailure("the running app is not inside an .app folder");
  const QString runner = QDir(stage).filePath(QStringLiteral("update-runner"));
  // QFile::copy does not overwrite, so a runner left by an earlier attempt would make the copy
  // fail.
  QFile::remove(runner);
  if (!QFile::copy(helper(), runner)) throw UpdateFailure("the updater could not be copied into the stage");
  ChildRequest chmod{QStringLiteral("/bin/chmod"), {QStringLiteral("700"), runner}, 15s, {}};
  auto changing = runChild(m_clock, std::move(chmod));
  const ChildResult changed = co_await std::move(changing);
  if (!changed.succeeded()) throw UpdateFailure("chmod of the runner failed");

  QProcess detached;
  detached.setProgram(runner);
  // The runner gets the staged update, the bundle of the running app and this process's id.
  detached.setArguments({QStringLiteral("apply"), QStringLiteral("technician"), stage, bundle,
                         QString::number(m_process.processId)});
  detached.setStandardInputFile(QProcess::nullDevice());
  detached.setStandardOutputFile(QProcess::nullDevice());
  detached.setStandardErrorFile(QProcess::nullDevice());
  // Outlives the UI: a session of its own, away from the UI's terminal.
  detached.setChildProcessModifier([] { ::setsid(); });
  if (!detached.startDetached()) throw UpdateFailure("the runner did not start");
  qCInfo(lcUpdates).noquote() << "[Updates] Handed over to the update runner in" << stage;
  // Exits only after the runner has started; if any earlier step throws, the app keeps running.
  if (m_process.exit) m_process.exit(0);
}

QCoro::Task<void> GlimmersteadUpdates::checkRun(bool background, bool startup) {
  // A second request during a run is dropped without a message, even one made by the user.
  if (m_busy) co_return;
  // A refusal holds until the next startup check; an ordinary check does not clear it.
  if (startup) m_declined = false;
  m_busy = true;
  BusyReset reset{m_busy};
  const bool quiet = startup || background;
  // Quiet runs begin with errors hidden. Once the user has agreed to a step, the later failures
  // are shown.
  bool showErrors = !quiet;
  bool failed = false;
  std::string reason;
  try {
    auto checking = checkStep(quiet);
    QJsonObject answer = co_await std::move(checking);
    QString phase = phaseOf(answer);
    if (phase == QLatin1String("failed")) {
      // An earlier update that failed is reported at startup too, and stays hidden only in
      // background runs.
      showErrors = !background;
      throw UpdateFailure("the last update did not finish");
    }
    if (phase == QLatin1String("current")) {
      if (!quiet) {
        auto told = m_dialogs.confirm(
            QStringLiteral("Glimmerstead ") + phrase() + QStringLiteral(" is up to date"),
            QStringLiteral("No newer approved release is available for this app and operating system. Host "
                           "and Viewer updates are checked separately."),
            QStringLiteral("OK"));
        co_await std::move(told);
      }
      co_return;
    }
    if (phase != QLatin1String("available") && phase != QLatin1String("ready"))
      throw UpdateFailure("unexpected phase " + phase.toStdString());
    // After a refusal, background checks of the Viewer stop asking, both for the download and for
    // the restart.
    if (!isHost() && background && m_declined) co_return;
    // Taken before `phase` is overwritten below. An update already staged at startup is applied
    // without asking, while one staged during this run still needs the restart prompt.
    const bool startupReady = startup && phase == QLatin1String("ready");
    if (phase == QLatin1String("available")) {
      const QString text =
          isHost()
              ? QStringLiteral("Install version ") + versionOf(answer) +
                    QStringLiteral(
                        " automatically? Host will briefly disconnect and restart. Your "
                        "computer will stay on.")
              : QStringLiteral("Version ") + versionOf(answer) +
                    QStringLiteral(" is ready to download. Cancel to be reminded next time Viewer starts.");
      auto asking =
          m_dialogs.confirm(QStringLiteral("Glimmerstead update available"), text, QStringLiteral("Update"));
      const bool go = co_await std::move(asking);
      if (!go) {
        if (!isHost()) m_declined = true;
        co_return;
      }
      showErrors = true;
      CloseOnExit working{m_dialogs.wait(QStringLiteral("Updating Glimmerstead"),
                                         QStringLiteral("Downloading and verifying the signed update…"))};
      if (isHost()) {
        auto installing = hostInstall();
        answer = co_await std::move(installing);
      } else {
        auto staging = runAction("stage", 0);
        answer = co_await std::move(staging);
      }
      // Closes the progress dialog before a further prompt can open.
      working.done();
      phase = phaseOf(answer);
      // The helper is carrying out the install or has finished it, so no restart question follows.
      if (isHost() && (phase == QLatin1String("installing") || phase == QLatin1String("completed")))
        co_return;
    }
    if (phase != QLatin1String("ready")) throw UpdateFailure("unexpected phase " + phase.toStdString());
    if (isHost()) {
      auto asking = m_dialogs.confirm(QStringLiteral("Host update ready"),
                                      QStringLiteral("Install version ") + versionOf(answer) +
                                          QStringLiteral(" and restart Host automatically? Your computer "
                                                         "will stay on."),
                                      QStringLiteral("Update"));
      const bool go = co_await std::move(asking);
      if (!go) co_return;
      showErrors = true;
      auto restarting = runAction("restart", 0);
      // The answer is not examined, but a failed or timed out restart still throws.
      co_await std::move(restarting);
      co_return;
    }
    if (!startupReady) {
      auto asking = m_dialogs.confirm(QStringLiteral("Update ready"),
                                      QStringLiteral("Restart Viewer to use version ") + versionOf(answer) +
                                          QStringLiteral(". Cancel to finish automatically the next time you "
                                                         "open Viewer."),
                                      QStringLiteral("Restart Viewer"));
      const bool go = co_await std::move(asking);
      if (!go) {
        m_declined = true;
        co_return;
      }
    }
    showErrors = true;
    auto applying = apply(answer);
    co_await std::move(applying);
  } catch (const UpdateFailure& e) {
    failed = true;
    reason = e.what();
  }
  if (!failed) co_return;
  // Logged even when the user is shown nothing.
  qCInfo(lcUpdates).noquote() << "[Updates] The" << m_product << "update did not finish:" << reason.c_str();
  if (!showErrors) co_return;
  auto telling =
      m_dialogs.confirm(QStringLiteral("Update could not finish"),
                        QStringLiteral("The update could not be securely completed. Check your "
                                       "connection and try again. Your PC has not been restarted."),
                        QStringLiteral("OK"));
  // m_busy stays set until this prompt is closed, so no new run starts behind it.
  co_await std::move(telling);
}

}  // namespace app::updates
