// The file-transfer window in the tour: both panes of a connected computer
// with jobs in each state and with none, a Windows computer's "This PC" with
// its root menu, the name filter, the More menu, Create Folder's error, the
// removal and overwrite questions, Rename, the technician face and three tabs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/window_context.h"
#include "features/file_transfer/model/file_model.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/view/file_dialogs.h"
#include "features/file_transfer/view/file_manager_page.h"
#include "features/file_transfer/view/file_manager_tab_page.h"
#include "features/file_transfer/view/file_manager_view.h"
#include "kit/tab_controller.h"
#include "kit/widgets/overlay.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "shell/screens/desktop_file_transfer_screen.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// Registers the file-transfer window's tour stops. Each one calls transferWindow, which opens the
// screen, waits for the session and makes sure both panes have a folder; the stop then drives a
// pane, a dialog or the job table into its state. Opening folders, menus and dialogs are
// coroutines that move on only while the event loop is pumped, so waitUntil and settleShot do the
// pumping. A task that must stay suspended while the shot is taken is stored in stop.keep. A step
// that can't be reached throws, which ends the stop with a message.
constexpr QSize kTransferSize{1280, 720};
// The names tell which platform each peer is expected to have, but transferWindow chooses its
// branch by the platform the session reports.
const char* const kMac = "123456789";
const char* const kWindows = "318604772";

// Pumps events until `done` holds. The test comes before the first pump, so a condition that is
// already true costs nothing. After ten seconds it throws with `what` as the message, so no stop
// goes on with a half-loaded window. The predicate runs on this same thread, so it may read the
// caller's locals by reference.
template <class Pred>
void waitUntil(Pred done, const char* what) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) throw std::runtime_error(what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// Ten rounds that ask for at most 20 ms each, about 200 ms in all. Unlike waitUntil it checks
// nothing, so it suits repainting and not waiting for a result.
void settleShot() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Borrowed pointers only, so a copy is cheap and dialogs can capture the scene by value.
struct TransferScene {
  desktop::DesktopFileTransferScreen* screen;
  views::FileManagerPage* page;
};

models::FileController& remote(const TransferScene& s) {
  return s.page->model().remoteController();
}

// Turns the asynchronous open into a blocking call: it returns once the folder is open, or throws
// after the ten seconds of waitUntil.
void openRemote(const TransferScene& s, const QString& path) {
  bool done = false;
  // The lambda takes parameters instead of captures on purpose. Parameters are moved into the
  // coroutine's frame, while captures would sit in the lambda object, which is gone after this
  // statement although the coroutine may still be suspended. The task itself is held in `opening`
  // until the wait is over.
  auto opening = [](models::FileController& c, QString p, bool* flag) -> QCoro::Task<void> {
    co_await c.openDirectory(p);
    *flag = true;
  }(remote(s), path, &done);
  waitUntil([&] { return done; }, "the folder did not open");
  settleShot();
}

// The window with a session to `peer`, once both panes list a folder.
TransferScene transferWindow(TourStop& stop, const char* peer, const QStringList& moreTabs = {}) {
  auto* screen = new desktop::DesktopFileTransferScreen(
      stop.ctx, QJsonObject{{"windowId", 1}, {"id", peer}, {"password", "glimmer"}}, stop.content);
  screen->resize(stop.content->size());
  screen->show();
  // Further tabs are added without waiting for their sessions; only the page of `peer` is waited
  // for below.
  for (const QString& id : moreTabs)
    screen->tabPage().addTab(QJsonObject{{"id", id}, {"password", "glimmer"}});
  // Adding tabs may change the selection, so the first one is brought back to the front.
  screen->tabPage().controller().jumpTo(0);
  views::FileManagerPage* page = screen->tabPage().page(QString::fromLatin1(peer));
  if (!page) throw std::runtime_error("no page");
  // Two things have to arrive: the peer's info, which the platform check below reads, and a path
  // in the local pane. The remote pane is dealt with afterwards.
  waitUntil(
      [page] {
        return page->ffi()->ffiModel->peerInfo->isSet.value() &&
               !page->model().localController().directory().path.isEmpty();
      },
      "the session did not start");
  TransferScene scene{screen, page};
  const bool windows = page->ffi()->ffiModel->peerInfo->platform == QLatin1String("Windows");
  // The platform can be known before the remote controller has switched to Windows rules, and the
  // next step may open a path with backslashes, so this waits for the controller too.
  if (windows) waitUntil([&] { return remote(scene).options().isWindows; }, "not a Windows side");
  // Opens a starting folder only when the remote pane has none, so a folder the session already
  // opened is kept.
  if (remote(scene).directory().path.isEmpty())
    openRemote(scene, windows ? QStringLiteral("C:\\Users\\reception") : QStringLiteral("/"));
  settleShot();
  return scene;
}

// A job of each state: running, paused, finished and failed.
void fillJobs(models::JobController& jobs) {
  auto add = [&](const char* path, bool download, int64_t total, int64_t done, models::JobState state,
                 const char* err) {
    models::Entry entry;
    // The name is the part after the last slash: "/home/tour/notes.txt" gives "notes.txt".
    entry.name = QString::fromLatin1(path).section(QLatin1Char('/'), -1);
    entry.path = QString::fromLatin1(path);
    entry.size = total;
    const int id = jobs.addTransferJob(entry, download);
    // The table is indexed by row, not by job id, so getJob translates. The row is looked up right
    // after the job is added and is filled in place.
    models::JobProgress& row = *jobs.jobTable()[jobs.getJob(id)];
    row.totalSize = total;
    row.finishedSize = done;
    // 2.5 MiB per second, 2621440 bytes, in each row whatever its state.
    row.speed = 2.5 * 1024 * 1024;
    row.reported = true;
    row.err = QString::fromLatin1(err);
    // The status is set last, so whatever reacts to it finds the sizes and the error text already
    // filled in.
    jobs.updateJobStatus(id, 1, state);
  };
  // 20 MiB of 48 MiB, about 42 percent. The shifts are done in int before widening to 64 bits,
  // which holds for any size below 2048 MiB.
  add("/Users/anna/Documents/Quarterly report final version.pdf", true, 48 << 20, 20 << 20,
      models::JobState::inProgress, "");
  add("/home/tour/Pictures/holiday-2026.zip", false, 310 << 20, 80 << 20, models::JobState::paused, "");
  // Done equals total for the finished job, while the failed one below has 0 of 2048 bytes and is
  // the only row with an error text.
  add("/home/tour/notes.txt", false, 4096, 4096, models::JobState::done, "");
  add("/Users/anna/Desktop/locked.key", true, 2048, 0, models::JobState::error, "Permission denied");
}

// A dialog of the page, shown while the shot is taken.
void showDialog(TourStop& stop, std::function<QCoro::Task<void>()> open) {
  // Calling open() runs the coroutine up to its first suspension, where the dialog is up and
  // waiting for an answer. The function object goes away when showDialog returns, so a coroutine
  // lambda passed in must not read its captures after that suspension.
  auto running = std::make_shared<QCoro::Task<void>>(open());
  // Keeps the task alive after this function, for as long as the stop needs the dialog.
  stop.keep = running;
  settleShot();
}

}  // namespace

void addFileTransferStops(Tour& tour) {
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("jobs"), kTransferSize, [](TourStop& stop) {
    TransferScene s = transferWindow(stop, kMac);
    openRemote(s, QStringLiteral("/Documents"));
    fillJobs(s.page->jobController());
    settleShot();
  });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("no-jobs"), kTransferSize,
           [](TourStop& stop) { transferWindow(stop, kMac); });
  tour.add(
      QStringLiteral("file-transfer"), QStringLiteral("this-pc-root-menu"), kTransferSize,
      [](TourStop& stop) {
        TransferScene s = transferWindow(stop, kWindows);
        // On the Windows side the root path is the "This PC" level, so this leaves any user folder
        // that transferWindow opened.
        openRemote(s, QStringLiteral("/"));
        // The task is kept beyond this callback, so it writes the menu pointer to shared storage
        // instead of a local variable. The pane and the pointer are passed as parameters for the
        // reason given in openRemote.
        auto menu = std::make_shared<common::PopupMenu*>(nullptr);
        auto task = std::make_shared<QCoro::Task<void>>(
            [](views::FileManagerView& pane, std::shared_ptr<common::PopupMenu*> out) -> QCoro::Task<void> {
              *out = co_await pane.openRootMenu();
            }(s.page->remotePane(), menu));
        stop.keep = task;
        waitUntil([&] { return *menu != nullptr; }, "the root menu did not open");
        settleShot();
      });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("filter"), kTransferSize, [](TourStop& stop) {
    TransferScene s = transferWindow(stop, kMac);
    views::FileManagerView& pane = s.page->localPane();
    // The search field is opened first; then the text goes straight to its handler, with no key
    // events.
    pane.pressSearchButton();
    pane.onSearchText(QStringLiteral("o"));
    settleShot();
  });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("more-menu"), kTransferSize, [](TourStop& stop) {
    TransferScene s = transferWindow(stop, kMac);
    s.page->remotePane().openMoreMenu();
    settleShot();
  });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("create-folder-error"), kTransferSize,
           [](TourStop& stop) {
             TransferScene s = transferWindow(stop, kMac);
             // The scene is captured by value because the local copy ends with this callback while
             // the dialog stays open.
             showDialog(stop, [s] { return s.page->remotePane().createFolder(); });
             QWidget* dialog = s.page->dialogs().dialogOf(QStringLiteral("file-create-folder"));
             if (!dialog) throw std::runtime_error("no Create Folder dialog");
             // A slash can't be part of a single folder name, so pressing Ok brings up the
             // dialog's error.
             dialog->findChild<QLineEdit*>()->setText(QStringLiteral("a/b"));
             // The button is found by its shown text and must read exactly "Ok".
             for (auto* b : dialog->findChildren<QPushButton*>())
               if (b->text() == QStringLiteral("Ok")) b->click();
             settleShot();
           });
  tour.add(
      QStringLiteral("file-transfer"), QStringLiteral("remove-question"), kTransferSize, [](TourStop& stop) {
        TransferScene s = transferWindow(stop, kMac);
        WindowContext& ctx = stop.ctx;
        // The captures are read only while the arguments are put together, before the question
        // suspends, as showDialog requires.
        showDialog(stop, [&ctx, s]() -> QCoro::Task<void> {
          (void)co_await views::showRemoveQuestion(ctx, s.page->dialogs(),
                                                   QStringLiteral("Delete Folder (1/3)"),
                                                   QStringLiteral("/Documents/Old projects"), {true, {}});
        });
      });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("overwrite-question"), kTransferSize,
           [](TourStop& stop) {
             TransferScene s = transferWindow(stop, kMac);
             WindowContext& ctx = stop.ctx;
             showDialog(stop, [&ctx, s]() -> QCoro::Task<void> {
               (void)co_await views::showOverwriteQuestion(
                   ctx, s.page->dialogs(), QStringLiteral("Confirm Write Strategy"),
                   QStringLiteral("/Documents/report.pdf"), true, {true, {}});
             });
           });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("rename"), kTransferSize, [](TourStop& stop) {
    TransferScene s = transferWindow(stop, kMac);
    views::FileManagerView& pane = s.page->remotePane();
    // Rename needs an entry to act on, so an empty pane ends the stop here and first() is never
    // called on an empty list.
    if (pane.shownRows().isEmpty()) throw std::runtime_error("no rows");
    models::EntryPtr entry = pane.shownRows().first();
    showDialog(stop, [s, entry] { return s.page->remotePane().renameAction(entry); });
  });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("technician"), kTransferSize, [](TourStop& stop) {
    // The name is changed before the window is built, so that the window comes up under it, and
    // the earlier value is saved to be put back.
    const QByteArray before = qgetenv("GLIMMERSTEAD_APP_NAME");
    qputenv("GLIMMERSTEAD_APP_NAME", "GlimmersteadTechnician");
    transferWindow(stop, kMac);
    // A shared pointer with a custom deleter runs it even when the stored pointer is null. Here
    // that serves as a clean-up hook: the environment is restored when stop.keep lets go, which is
    // after this callback has returned.
    stop.keep = std::shared_ptr<void>(nullptr, [before](void*) {
      // qgetenv gives an empty array for a variable that isn't set, so an empty value is restored
      // by unsetting it.
      if (before.isEmpty())
        qunsetenv("GLIMMERSTEAD_APP_NAME");
      else
        qputenv("GLIMMERSTEAD_APP_NAME", before);
    });
  });
  tour.add(QStringLiteral("file-transfer"), QStringLiteral("three-tabs"), kTransferSize, [](TourStop& stop) {
    // Only the first peer's session is waited for; the other two tabs show whatever state they
    // have reached by then.
    transferWindow(stop, kMac, {QStringLiteral("987654321"), QString::fromLatin1(kWindows)});
  });
}

}  // namespace app::tour
