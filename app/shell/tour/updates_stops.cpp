// The updates and the Host page in the tour: the update driver's checking and
// working dialogs and each of its prompts; the progress dialog verifying,
// downloading, its ready box and its failed download; the Host page not set up, enrolled, paused, with an
// error, and its "Host permissions"; phone setup pending with its QR code, with an invitation, approved, to
// retry and finishing. Stand-in agents and tools are scripts written into a folder of the stop's own.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/updates/model/glimmerstead_updates.h"
#include "features/updates/view/mac_host_page.h"
#include "features/updates/view/phone_setup_dialog.h"
#include "features/updates/view/update_dialogs.h"
#include "features/updates/view/update_progress.h"
#include "kit/widgets/overlay.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// The window size shared by the update, host and phone setup stops.
constexpr QSize kSize{900, 720};

// Pumps events until `done` holds or 10 s have passed, then returns either way without saying
// which. A state that does not arrive therefore gives a shot of whatever is up, and callers still
// check their pointers for null afterwards.
template <class Pred>
void waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A folder of scripts that lives as long as the shot.
struct Scripts {
  // The folder and its scripts are deleted with this object, so it has to outlive whatever may
  // still run them; the stops put it into `keep` for that.
  QTemporaryDir dir;
  // Writes `body` as a shell script and returns its full path. The file is closed before it
  // becomes executable, so the whole text is on disk by the time anything can start it.
  QString put(const QString& name, const QByteArray& body) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
};

// The stand-in core's answers, while the shot lasts (when the core in this
// process has its test control).
struct CoreAnswers {
  // Sends the answers as one JSON message if the loaded core has the control function, and does
  // nothing otherwise, so a stop also runs against a core without it.
  explicit CoreAnswers(const QJsonObject& answers) {
    using Configure = bool (*)(const char*);
    const QByteArray json = QJsonDocument(QJsonObject{{"answers", answers}}).toJson(QJsonDocument::Compact);
    if (auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure")))
      configure(json.constData());
  }
  ~CoreAnswers() {
    using Reset = void (*)();
    if (auto reset = reinterpret_cast<Reset>(dlsym(RTLD_DEFAULT, "standin_reset"))) reset();
  }
  // A copy would call the reset when it goes, while the other object still needs its answers;
  // stops share one through a shared_ptr instead.
  CoreAnswers(const CoreAnswers&) = delete;
  CoreAnswers& operator=(const CoreAnswers&) = delete;
};

// A script body that prints `answer` as one line of JSON. The quotes around EOF stop the shell
// from expanding a dollar sign or backtick in the text.
QByteArray answering(const QJsonObject& answer) {
  return "cat <<'EOF'\n" + QJsonDocument(answer).toJson(QJsonDocument::Compact) + "\nEOF\n";
}

// The driver of `product` whose child answers `check` (and everything else)
// so, once the dialog named `shown` is up.
void driverStop(TourStop& stop, const char* product, const QByteArray& body,
                const char* shown = "updatePrompt") {
  auto scripts = std::make_shared<Scripts>();
  const bool host = QByteArray(product) == "host";
  // The product decides which program the script stands in for: "host" gives the agent, another
  // product the update tool.
  scripts->put(host ? QStringLiteral("ostlerwick-agent") : QStringLiteral("glimmerstead-update"), body);
  updates::UpdateProcess process;
  // Points into the folder of scripts, so that the child looked for beside the executable is the
  // script; no file of this name is written there.
  process.executablePath = scripts->dir.path() + "/Velmoran";
  // Does nothing, so a driver that asks to quit does not end the tour.
  process.exit = [](int) {};
  auto driver = std::make_shared<updates::GlimmersteadUpdates>(stop.ctx.clock(), QString::fromLatin1(product),
                                                               updates::updateDialogs(stop.ctx), process);
  driver->check();
  // Found is not enough, the dialog must be visible too. It is searched for again at each test,
  // because it appears some time after check() has started the child.
  waitFor([&] {
    auto* w = stop.content->findChild<QWidget*>(QString::fromLatin1(shown));
    return w && w->isVisible();
  });
  // The pair destroys its second member first, so the driver goes before the folder with the
  // script it runs.
  stop.keep =
      std::make_shared<std::pair<std::shared_ptr<Scripts>, std::shared_ptr<updates::GlimmersteadUpdates>>>(
          scripts, driver);
}

updates::GlimmersteadMacHostPage* hostPage(TourStop& stop, const QJsonObject& status,
                                           const std::optional<QJsonObject>& agent,
                                           const QString& refusal = {}) {
  auto scripts = std::make_shared<Scripts>();
  // With an answer, "host-status" prints it and "update" prints the phase "current", both ending
  // with success, and another command exits with 1. `exec` replaces the shell, so the lines after
  // it are not reached. Without an answer the agent fails at whatever it is asked.
  scripts->put(QStringLiteral("ostlerwick-agent"),
               agent ? "[ \"$1\" = host-status ] && exec " + QByteArray("cat <<'EOF'\n") +
                           QJsonDocument(*agent).toJson(QJsonDocument::Compact) +
                           "\nEOF\n[ \"$1\" = update ] && echo '{\"phase\":\"current\"}' && exit 0\nexit 1\n"
                     : QByteArray("exit 1\n"));
  updates::MacHostOptions o;
  o.executablePath = scripts->dir.path() + "/GlimmersteadHost";
  // Answers within this process. `status` and `refusal` are captured by value, because the page
  // calls this after hostPage() has returned.
  o.channel = [status, refusal](const QString& method) -> QCoro::Task<runner::Reply> {
    if (method == QLatin1String("status")) co_return QVariant(status.toVariantMap());
    if (!refusal.isEmpty())
      co_return tl::unexpected(runner::ChannelError{QStringLiteral("location"), refusal, {}});
    co_return QVariant();
  };
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new updates::GlimmersteadMacHostPage(stop.ctx, o);
  layout->addWidget(page);
  // Not refreshing is also true before the first refresh begins, so the wait asks for a status
  // that has arrived as well.
  waitFor([page] { return !page->state().refreshing() && !page->state().runnerStatus().isEmpty(); });
  waitFor([page] { return !page->state().refreshing(); });
  // The page can run the agent again while it is shown, so the script has to stay until the shot
  // is taken.
  stop.keep = scripts;
  return page;
}

// The runner's status with the service on and both permissions given; the stops differ in what the
// agent adds to it.
const QJsonObject kAllowed{
    {"service", "enabled"}, {"screen", true}, {"accessibility", true}, {"version", "3.2.1"}};

// The agent's answer for a computer that is set up; the enrolled and paused stops differ in
// `paused` alone.
QJsonObject enrolled(bool paused) {
  return {{"enrolled", true},    {"paused", paused},          {"version", "3.2.1"},
          {"name", "Reception"}, {"pcName", "reception-mac"}, {"groups", QJsonArray{"Front desk"}}};
}

// The phone setup dialog whose agent answers start (and status) so.
void phoneStop(TourStop& stop, const QJsonObject& start, std::function<void(QWidget*)> then = {}) {
  auto scripts = std::make_shared<Scripts>();
  // The script reads its whole request from standard input. One that mentions host-pair-invitation
  // gets the invitation phase, and `exec` ends the script there; other requests fall through to
  // the answer in `start`.
  const QString agent =
      scripts->put(QStringLiteral("ostlerwick-agent"),
                   "req=$(cat)\ncase \"$req\" in\n*host-pair-invitation*) exec cat <<'EOF'\n"
                   R"({"phase":"invitation","groupName":"Front desk"})"
                   "\nEOF\n;;\nesac\n" +
                       answering(start));
  // The dialog's task runs in the context's scope and is not waited for here, so this function can
  // go on to look at the dialog while it is open.
  stop.ctx.scope().start(
      [&ctx = stop.ctx, agent]() -> QCoro::Task<void> {
        auto showing = updates::showPhoneSetup(ctx, agent);
        co_await std::move(showing);
      },
      "Tour", "phone setup");
  // Looked up once, right after the task has started. If there is no dialog, the wait below runs
  // out its 10 s and `then` is not called.
  QWidget* dialog = stop.ctx.dialogManager().dialogOf(QString::fromLatin1(updates::kPhoneSetupTag));
  waitFor([&] {
    // The agent's answer has arrived when this widget exists and the start button is hidden.
    // isVisibleTo() asks about the button within the dialog, whether or not the dialog itself is
    // on screen.
    auto* title = dialog ? dialog->findChild<QWidget*>(QStringLiteral("phoneSetupFinish")) : nullptr;
    return title && !dialog->findChild<QPushButton*>(QStringLiteral("startRequest"))->isVisibleTo(dialog);
  });
  // Runs after the first answer is showing, so it can press buttons that belong to that state.
  if (then && dialog) then(dialog);
  stop.keep = scripts;
}

QJsonArray qrRows() {
  // A symbol-like pattern of 25 modules: three finder squares and a scatter.
  QJsonArray rows;
  for (int i = 0; i < 25; ++i) {
    QString row;
    for (int j = 0; j < 25; ++j) {
      // One cell of a 7 x 7 finder square: 1 for the outer ring and the 3 x 3 centre, 0 for the
      // light ring between them, -1 outside. So (0, 3) and (3, 3) are dark and (1, 1) is light.
      auto finder = [](int a, int b) {
        if (a < 0 || b < 0 || a > 6 || b > 6) return -1;
        return (a == 0 || a == 6 || b == 0 || b == 6 || (a >= 2 && a <= 4 && b >= 2 && b <= 4)) ? 1 : 0;
      };
      // The squares sit in the top left, top right and bottom left corners; 18 is 25 - 7, the
      // first row or column of the far ones. The first square that covers the cell decides.
      int f = finder(i, j);
      if (f < 0) f = finder(i, j - 18);
      if (f < 0) f = finder(i - 18, j);
      // Outside the squares a fixed formula scatters the cells, so the shot is the same on each
      // run. Cell (10, 10) gives 70 + 130 + 100 = 300, remainder 0, dark; cell (8, 8) gives 224,
      // remainder 4, light.
      const bool on = f >= 0 ? f == 1 : ((i * 7 + j * 13 + i * j) % 5) < 2;
      row += on ? '1' : '0';
    }
    rows.append(row);
  }
  return rows;
}

}  // namespace

void addUpdatesStops(Tour& tour) {
  // A child that prints nothing for ten minutes keeps the dialog waiting. `exec` makes the sleep
  // the child itself, so that stopping the child leaves no sleep behind.
  const QByteArray hang = "exec sleep 600\n";
  tour.add("updates", "checking", kSize,
           [hang](TourStop& s) { driverStop(s, "technician", hang, "updateWait"); });
  tour.add("updates", "up-to-date", kSize, [](TourStop& s) {
    driverStop(s, "technician", answering({{"phase", "current"}}));
  });
  tour.add("updates", "available-viewer", kSize, [](TourStop& s) {
    driverStop(s, "technician", answering({{"phase", "available"}, {"version", "1.6.0"}}));
  });
  tour.add("updates", "available-host", kSize, [](TourStop& s) {
    // "host" makes driverStop() write the script under the agent's name.
    driverStop(s, "host", answering({{"phase", "available"}, {"version", "3.3.0"}}));
  });
  tour.add("updates", "ready-viewer", kSize, [](TourStop& s) {
    // The path is made up; the prompt is shown but not confirmed.
    driverStop(s, "technician", answering({{"phase", "ready"}, {"version", "1.6.0"}, {"stage", "/nowhere"}}));
  });
  tour.add("updates", "ready-host", kSize, [](TourStop& s) {
    driverStop(s, "host", answering({{"phase", "ready"}, {"version", "3.3.0"}}));
  });
  tour.add("updates", "failed", kSize, [](TourStop& s) {
    driverStop(s, "technician", answering({{"phase", "failed"}}));
  });
  tour.add("updates", "working", kSize, [](TourStop& s) {
    // The check gets its answer at once, which brings up the prompt. Confirming it runs the script
    // again with "stage", and that call hangs, so the working dialog stays up.
    driverStop(
        s, "technician",
        "[ \"$1\" = stage ] && exec sleep 600\n" + answering({{"phase", "available"}, {"version", "1.6.0"}}));
    // driverStop() returns after waiting for the prompt, so its button can be pressed here; if the
    // prompt did not come, the click is left out.
    auto* confirm = s.content->findChild<QPushButton*>(QStringLiteral("updateConfirm"));
    if (confirm) confirm->click();
    waitFor([&] { return s.content->findChild<QWidget*>(QStringLiteral("updateWait")) != nullptr; });
  });
  tour.add("updates", "verifying", kSize, [](TourStop& s) {
    // The core's verification is held: no message ever answers it.
    auto held =
        std::make_shared<CoreAnswers>(QJsonObject{{"main_get_common", QJsonObject{{"posts", QJsonArray()}}}});
    updates::handleUpdate(s.ctx, QStringLiteral("https://downloads.invalid/1.6.0/installer.pkg"));
    // handleUpdate() returns before its dialog is sure to be there, so the stop waits for the
    // dialog's tag.
    waitFor([&] { return s.ctx.dialogManager().existing(QString::fromLatin1(updates::kVerifyingTag)); });
    // Keeps the answers in force after this function returns, until the shot is taken.
    s.keep = held;
  });
  tour.add("updates", "progress", kSize, [](TourStop& s) {
    // Every poll finds the download at 96 of 256 MiB.
    const QJsonObject at{
        {"total_size", qint64(256) << 20}, {"downloaded_size", qint64(96) << 20}, {"finished", false}};
    // The value is itself JSON, written as text inside the outer message: `at` is turned into a
    // string first.
    auto held = std::make_shared<CoreAnswers>(QJsonObject{
        {"main_get_common_sync",
         QJsonObject{{"value", QString::fromUtf8(QJsonDocument(at).toJson(QJsonDocument::Compact))}}}});
    updates::handleUpdate(s.ctx, QStringLiteral("http://127.0.0.1:9/installer.pkg"));
    // The bar can exist before the first poll, so a fraction above zero is what shows that an
    // answer has come in; 96 of 256 is 0.375.
    waitFor([&] {
      auto* bar = s.content->findChild<updates::UpdateProgress*>();
      return bar && bar->fraction() > 0;
    });
    s.keep = held;
  });
  tour.add("updates", "download-ready", kSize, [](TourStop& s) {
    // The first poll finds the download complete: the ready box counts down.
    const QJsonObject done{
        {"total_size", qint64(256) << 20}, {"downloaded_size", qint64(256) << 20}, {"finished", true}};
    auto held = std::make_shared<CoreAnswers>(QJsonObject{
        {"main_get_common_sync",
         QJsonObject{{"value", QString::fromUtf8(QJsonDocument(done).toJson(QJsonDocument::Compact))}}}});
    updates::handleUpdate(s.ctx, QStringLiteral("http://127.0.0.1:9/installer.pkg"));
    // The tag is matched by a part of it, so the stop does not depend on the text around that
    // part.
    waitFor([&] {
      for (const QString& tag : s.ctx.dialogManager().tags())
        if (tag.contains(QLatin1String("-custom-nocancel-"))) return true;
      return false;
    });
    s.keep = held;
  });
  tour.add("updates", "download-failed", kSize, [](TourStop& s) {
    // No answers are put in place here: the download is left to the core, and the stop waits for
    // the box that reports its failure.
    updates::handleUpdate(s.ctx, QStringLiteral("http://127.0.0.1:9/installer.pkg"));
    waitFor([&] { return s.ctx.dialogManager().existing(QString::fromLatin1(updates::kDownloadFailedTag)); });
  });

  tour.add("host", "not-set-up", kSize, [](TourStop& s) {
    hostPage(s, {{"service", "notRegistered"}, {"version", "3.2.1"}}, std::nullopt);
  });
  tour.add("host", "ready-to-set-up", kSize, [](TourStop& s) {
    // The permissions are there, but the agent's answer holds no enrolment, just a version.
    hostPage(s, kAllowed, QJsonObject{{"version", "3.2.1"}});
  });
  tour.add("host", "enrolled", kSize, [](TourStop& s) { hostPage(s, kAllowed, enrolled(false)); });
  tour.add("host", "paused", kSize, [](TourStop& s) { hostPage(s, kAllowed, enrolled(true)); });
  tour.add("host", "error", kSize, [](TourStop& s) {
    // The first status is reported normally; the refusal takes effect with the click on the
    // permission button, whose channel call fails with this text.
    auto* page = hostPage(
        s, {{"service", "notRegistered"}, {"version", "3.2.1"}}, std::nullopt,
        QStringLiteral("Move Glimmerstead Host to the Applications folder, then open it from there."));
    if (auto* allow = page->findChild<QPushButton*>(QStringLiteral("permissionButton"))) allow->click();
    // Waits for the text and for the end of the call, so that the shot does not show the page
    // still busy.
    waitFor([page] { return !page->state().errorText().isEmpty() && !page->state().busy(); });
  });
  tour.add("host", "permissions", kSize, [](TourStop& s) {
    auto* page = hostPage(s, kAllowed, enrolled(false));
    // No wait is needed after this click: Tour::run lets events run for another 150 ms before it
    // takes the shot.
    if (auto* details = page->findChild<QPushButton*>(QStringLiteral("permissionDetails"))) details->click();
  });

  tour.add("phone-setup", "pending", kSize, [](TourStop& s) {
    phoneStop(s, {{"phase", "pending"}, {"qr", qrRows()}, {"pairCode", "482 913"}});
  });
  tour.add("phone-setup", "invitation", kSize, [](TourStop& s) {
    phoneStop(s, {{"phase", "pending"}, {"qr", qrRows()}, {"pairCode", "482 913"}}, [](QWidget* dialog) {
      // The field and its button are used after this click has opened the invitation part of the
      // dialog.
      dialog->findChild<QPushButton*>(QStringLiteral("showInvitation"))->click();
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("invitationField"));
      field->setText(QStringLiteral("GS-INVITE-7Q2M"));
      // setText() does not emit textEdited(), which a person's typing would, so the signal is sent
      // by hand for whatever listens to it.
      emit field->textEdited(field->text());
      dialog->findChild<QPushButton*>(QStringLiteral("invitationButton"))->click();
      // The request from the click matches the script's invitation case; the wait then looks for
      // the button's text in the answered state.
      waitFor([dialog] {
        return dialog->findChild<QPushButton*>(QStringLiteral("invitationButton"))->text() ==
               "Use this invitation";
      });
    });
  });
  tour.add("phone-setup", "approved", kSize, [](TourStop& s) {
    // The script gives the same answer to later status requests, so the dialog stays in this phase
    // while the shot is taken.
    phoneStop(s, {{"phase", "approved"}, {"groupName", "Front desk"}, {"friendlyName", "Reception Mac"}});
  });
  tour.add("phone-setup", "retry", kSize, [](TourStop& s) {
    phoneStop(s, {{"phase", "retry"}, {"groupName", "Front desk"}, {"pcName", "reception-mac"}});
  });
  tour.add("phone-setup", "finishing", kSize, [](TourStop& s) { phoneStop(s, {{"phase", "finishing"}}); });
}

}  // namespace app::tour
