// The administration windows in the tour: the administration dialog's three
// tabs and its revoke question; the group activity dialog's two tabs and a
// failed load; the Manage Users window waiting for the main window, after a
// failed handshake, with its groups scrolled sideways over pending changes,
// and after a failed save. The dialogs read the account stand-in's fixture
// (GLIMMERSTEAD_ACCOUNT_STANDIN names it), run as a program for the shot; the
// window's relay is played by the stop, over a client of that stand-in.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/window_context.h"
#include "features/administration/model/access_model.h"
#include "features/administration/model/admin_model.h"
#include "features/administration/model/group_activity_model.h"
#include "features/administration/view/access_grid.h"
#include "features/administration/view/admin_dialog.h"
#include "features/administration/view/manage_users_page.h"
#include "features/administration/view/manage_users_window.h"
#include "kit/widgets/overlay.h"
#include "session/glimmerstead_api.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using administration::AccountRequest;
using models::GlimmersteadApi;
using models::GlimmersteadBody;
using models::GlimmersteadError;

constexpr QSize kDialogSize{1100, 760};
constexpr QSize kWindowSize{1180, 820};

// Gives up quietly after the limit, ten seconds by default. Callers that cannot go on without the
// result check it again afterwards, as office() does with hasSession().
template <class Pred>
void waitUntil(Pred done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Members are destroyed in reverse order, so the reference to the client is dropped before the
// process it talks to is ended.
struct Office {
  QProcess process;
  std::shared_ptr<GlimmersteadApi> api;
};

// The stand-in as a program, and a client signed in to it.
std::shared_ptr<Office> office(const char* email) {
  const QString program = qEnvironmentVariable("GLIMMERSTEAD_ACCOUNT_STANDIN");
  if (program.isEmpty()) throw std::runtime_error("GLIMMERSTEAD_ACCOUNT_STANDIN names no account stand-in");
  auto o = std::make_shared<Office>();
  o->process.start(program, {});
  QString origin, ca;
  QByteArray out;
  // One deadline covers the whole start. Each read below waits only for the time that is left, so
  // a program that prints slowly does not get two fresh minutes per line.
  const QDeadlineTimer deadline(std::chrono::minutes(2));
  while ((origin.isEmpty() || ca.isEmpty()) && !deadline.hasExpired() &&
         o->process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    out += o->process.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n')) {
      // The offsets are the lengths of the prefixes with their space: 7 for "origin " and 3 for
      // "ca ". Other lines of output are ignored.
      if (line.startsWith("origin ")) origin = QString::fromUtf8(line.mid(7));
      if (line.startsWith("ca ")) ca = QString::fromUtf8(line.mid(3));
    }
  }
  // Reached with a value still empty when the program could not be started, ended early or ran out
  // of time, since waitForReadyRead returns false in those cases.
  if (origin.isEmpty() || ca.isEmpty()) throw std::runtime_error("the account stand-in did not start");
  GlimmersteadApi::Options options;
  options.origin = origin;
  options.extraCaFile = ca;
  o->api = GlimmersteadApi::create(options);
  const GlimmersteadBody body{{"email", std::string(email)},
                              {"password", std::string("glimmer-demo")},
                              {"code", ""},
                              {"remembered", false}};
  bool done = false;
  auto login = [](std::shared_ptr<GlimmersteadApi> api, GlimmersteadBody b,
                  bool& finished) -> QCoro::Task<void> {
    // The exception is swallowed so that the flag below is set in either case and the wait ends at
    // once. Whether the login worked is decided by hasSession() afterwards.
    try {
      co_await api->request(QStringLiteral("/api/login"), std::move(b));
    } catch (const std::exception&) {
    }
    finished = true;
  }(o->api, body, done);
  waitUntil([&] { return done; });
  if (!o->api->hasSession()) throw std::runtime_error("the tour could not sign in to the account stand-in");
  return o;
}

QVBoxLayout* centred(TourStop& stop) {
  auto* layout = new QVBoxLayout(stop.content);
  layout->setAlignment(Qt::AlignCenter);
  return layout;
}

administration::GlimmersteadAdmin* adminDialog(TourStop& stop, int tab) {
  auto o = office("tech@glimmerstead.test");
  auto* dialog = new administration::GlimmersteadAdmin(stop.ctx, administration::requestsOf(o->api), [] {});
  centred(stop)->addWidget(dialog);
  stop.keep = o;
  // Not being busy is not enough, as that could also hold before the first load has begun; events
  // in the model show that an answer has arrived.
  waitUntil([dialog] { return !dialog->model().busy() && !dialog->model().events().isEmpty(); });
  dialog->findChild<QTabWidget*>(QStringLiteral("adminTabs"))->setCurrentIndex(tab);
  return dialog;
}

administration::GlimmersteadGroupActivity* activityDialog(TourStop& stop, int tab,
                                                          AccountRequest request = {}) {
  std::shared_ptr<Office> o;
  if (!request) {
    o = office("manager@glimmerstead.test");
    request = administration::requestsOf(o->api);
  }
  auto* dialog = new administration::GlimmersteadGroupActivity(stop.ctx, std::move(request), [] {});
  centred(stop)->addWidget(dialog);
  stop.keep = o;
  // Waits only for the model to be idle and asks for no rows, because the stop with the refused
  // request never gets any.
  waitUntil([dialog] { return !dialog->model().busy(); });
  dialog->findChild<QTabWidget*>(QStringLiteral("groupActivityTabs"))->setCurrentIndex(tab);
  return dialog;
}

// The co_return after the throw is never reached, but it makes this a coroutine. The error is
// therefore stored in the task and comes out where the task is awaited, not at the call.
QCoro::Task<QJsonObject> refused(const QString&, std::optional<GlimmersteadBody>) {
  throw GlimmersteadError(QStringLiteral("The request could not be completed. Refresh and try again."));
  co_return {};
}

// What the main window answers the relay, played over the stop's client.
QVariantMap readyAnswer() {
  return {{QStringLiteral("ready"), true}};
}
QVariantMap errorAnswer(const QString& message) {
  return {{QStringLiteral("error"), message}, {QStringLiteral("signedOut"), false}};
}
QVariantMap dataAnswer(const QJsonObject& answer) {
  return {{QStringLiteral("data"), answer.toVariantMap()}};
}

QCoro::Task<runner::Reply> mainWindow(std::shared_ptr<GlimmersteadApi> api, QVariantMap message,
                                      bool failSave) {
  const QString operation = message.value(QStringLiteral("operation")).toString();
  if (operation == QLatin1String("ready")) co_return QVariant(readyAnswer());
  if (operation == QLatin1String("save") && failSave)
    co_return QVariant(
        errorAnswer(QStringLiteral("Access changed since it was loaded. Close and reopen Manage Users.")));
  if (operation != QLatin1String("load")) co_return QVariant(dataAnswer({}));
  try {
    auto reading = api->request(QStringLiteral("/api/group-user-access"));
    const QJsonObject document = co_await std::move(reading);
    co_return QVariant(dataAnswer(document));
  } catch (const GlimmersteadError& e) {
    co_return QVariant(errorAnswer(e.message));
  }
}

// Ten minutes is far longer than the waits in the stops here, so the window stays in its waiting
// state while it is shown.
QCoro::Task<runner::Reply> silentMainWindow(QVariantMap) {
  co_await QCoro::sleepFor(std::chrono::minutes(10));
  co_return QVariant();
}

// Gives the same refusal to every message, so the handshake itself already fails.
QCoro::Task<runner::Reply> refusingMainWindow(QVariantMap) {
  co_return QVariant(errorAnswer(QStringLiteral("Access ended. Close this window and sign in again.")));
}

administration::ManageUsersNativePage* window(TourStop& stop, administration::ManageUsersSender sender) {
  auto* layout = new QVBoxLayout(stop.content);
  // No margins, so the page fills the stop's content like a window of its own.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* root = new administration::ManageUsersNativePage(stop.ctx, std::move(sender));
  layout->addWidget(root);
  return root;
}

// The window loaded over the stand-in, with Bo and Hal's access changed and
// the office grid scrolled to its last users.
administration::ManageUsersNativePage* editedWindow(TourStop& stop, bool failSave) {
  auto o = office("tech@glimmerstead.test");
  // Stored before the window is built, so the program keeps running after this function returns.
  // The sender holds its own reference to the client.
  stop.keep = o;
  auto* root = window(
      stop, [api = o->api, failSave](QVariantMap m) { return mainWindow(api, std::move(m), failSave); });
  // The page can still be null here, so it is tested before its state is read. The wait may also
  // end by time, hence the check below.
  waitUntil([root] { return root->page() && !root->page()->state().loading(); });
  administration::GlimmersteadManageUsers* page = root->page();
  if (!page) throw std::runtime_error("the Manage Users page did not load");
  auto* grid = page->findChild<administration::AccessGrid*>(QStringLiteral("access-table-g-office"));
  if (!grid) throw std::runtime_error("the office grid is missing");
  QAbstractItemModel* cells = grid->table()->model();
  // Each cell is set to the opposite of what it shows, so all four become pending changes whatever
  // the loaded document says. The keys name the group, the user and the computer.
  for (const char* key : {"access-g-office-u-hal-dev-studio", "access-g-office-u-ivy-dev-front-desk",
                          "access-g-office-u-ivy-dev-kiosk", "access-g-office-u-dee-dev-front-desk"}) {
    const QModelIndex cell = grid->table()->indexOfKey(QString::fromLatin1(key));
    const bool on = cell.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // The change goes through the model with the check-state role, so no mouse event or visible
    // cell is needed.
    cells->setData(cell, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }
  QScrollBar* sideways = grid->table()->horizontalScrollBar();
  // The scroll range follows from the layout. Pending events are processed first so that maximum()
  // is read after the table has been laid out.
  QCoreApplication::processEvents();
  sideways->setValue(sideways->maximum());
  return root;
}

}  // namespace

void addAdministrationStops(Tour& tour) {
  tour.add("admin", "activity", kDialogSize, [](TourStop& stop) { adminDialog(stop, 0); });
  tour.add("admin", "sessions", kDialogSize, [](TourStop& stop) { adminDialog(stop, 1); });
  tour.add("admin", "technicians", kDialogSize, [](TourStop& stop) { adminDialog(stop, 2); });
  tour.add("admin", "revoke-question", kDialogSize, [](TourStop& stop) {
    auto* dialog = adminDialog(stop, 2);
    // The question is only opened, never answered, so nothing is revoked and the dialog stays up
    // for the picture.
    if (auto* revoke = dialog->findChild<QPushButton*>(QStringLiteral("revokeAllLogins"))) revoke->click();
    waitUntil([&] { return stop.ctx.dialogManager().existing(QStringLiteral("revoke-access")); });
  });
  tour.add("group-activity", "activity", kDialogSize, [](TourStop& stop) { activityDialog(stop, 0); });
  tour.add("group-activity", "access", kDialogSize, [](TourStop& stop) { activityDialog(stop, 1); });
  tour.add("group-activity", "failed", kDialogSize, [](TourStop& stop) { activityDialog(stop, 0, refused); });
  tour.add("manage-users", "waiting", kWindowSize, [](TourStop& stop) { window(stop, silentMainWindow); });
  tour.add("manage-users", "handshake-failed", kWindowSize, [](TourStop& stop) {
    auto* root = window(stop, refusingMainWindow);
    waitUntil([root] { return root->failed(); });
  });
  tour.add("manage-users", "sideways-with-changes", kWindowSize,
           [](TourStop& stop) { editedWindow(stop, false); });
  tour.add("manage-users", "save-failed", kWindowSize, [](TourStop& stop) {
    auto* root = editedWindow(stop, true);
    // editedWindow has left four changed cells, so there is something to save. The sender answers
    // the save with an error, and the wait ends once the page reports the outcome as uncertain.
    root->page()->findChild<QPushButton*>(QStringLiteral("manageUsersSave"))->click();
    waitUntil([root] { return root->page()->state().saveUncertain(); });
  });
}

}  // namespace app::tour
