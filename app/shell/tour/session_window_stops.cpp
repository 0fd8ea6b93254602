// The session windows' tab frames: the remote window with two live sessions, its
// chat window and its reconnecting notice, three computers, more tabs than fit,
// and the question before several sessions close.
#include <QJsonObject>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <stdexcept>

#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/file_transfer/view/file_manager_tab_page.h"
#include "features/port_forward/view/port_forward_tab_page.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_page.h"
#include "kit/widgets/overlay.h"
#include "session/chat_model.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/tabbar_widget.h"
#include "shell/screens/desktop_file_transfer_screen.h"
#include "shell/screens/desktop_port_forward_screen.h"
#include "shell/screens/desktop_remote_screen.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// The remote window with a session to the simulated computer, once its desktop is live.
desktop::RemotePage* liveRemoteWindow(TourStop& stop, const QStringList& moreTabs) {
  auto* screen = new desktop::DesktopRemoteScreen(
      stop.ctx, QJsonObject{{"windowId", 1}, {"id", "123456789"}, {"password", "glimmer"}}, stop.content);
  screen->resize(stop.content->size());
  screen->show();
  for (const QString& id : moreTabs)
    screen->newRemoteDesktop(QJsonObject{{"id", id}, {"password", "glimmer"}});
  screen->controller().jumpTo(0);
  desktop::RemotePage* page = screen->page(QStringLiteral("123456789"));
  QElapsedTimer timer;
  timer.start();
  auto live = [page] {
    auto* picture = page && page->session()
                        ? dynamic_cast<models::SessionPicture*>(&page->session()->picture())
                        : nullptr;
    return picture && picture->image().framesShown() > 1;
  };
  while (!live()) {
    if (timer.elapsed() > 10000) throw std::runtime_error("no frame from the computer");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return page;
}

void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

void addSessionWindowStops(Tour& tour) {
  // The remote window with two sessions, the first one's desktop live.
  tour.add(QStringLiteral("remote-window"), QStringLiteral("two-tabs"), {1100, 700},
           [](TourStop& stop) { liveRemoteWindow(stop, {QStringLiteral("987654321")}); });
  // Copied files coming from the computer: the banner at the foot of the session.
  tour.add(QStringLiteral("remote-window"), QStringLiteral("clipboard-banner"), {1100, 700},
           [](TourStop& stop) {
             models::FfiModel& model = *liveRemoteWindow(stop, {})->session()->ffiModel;
             model.setFileClipboard(QStringLiteral("receiving"), 42);
             QCoreApplication::processEvents();
           });
  // A few lines with the computer's user in the chat window over the session.
  tour.add(QStringLiteral("remote-window"), QStringLiteral("chat"), {1100, 700}, [](TourStop& stop) {
    models::FFI& ffi = *liveRemoteWindow(stop, {})->session();
    models::ChatModel& chat = *ffi.chatModel;
    chat.inputText = QStringLiteral("Found it");
    stop.ctx.scope().start(
        [&] {
          return chat.receive(models::clientModeID,
                              QStringLiteral("Hi! The printer stopped working after this morning's update."));
        },
        "Tour", "chat");
    settle();
    chat.send({chat.me(), QDateTime::currentDateTime(), QStringLiteral("Let me have a look. One moment.")});
    stop.ctx.scope().start([&] { return chat.receive(models::clientModeID, QStringLiteral("Thanks!")); },
                           "Tour", "chat");
    settle();
  });
  // The connection is being recovered: the notice over the session.
  tour.add(QStringLiteral("remote-window"), QStringLiteral("reconnecting"), {1100, 700}, [](TourStop& stop) {
    desktop::RemotePage* page = liveRemoteWindow(stop, {});
    page->recoveryMessage = QStringLiteral("Reconnecting…");
    page->recovering = true;
    settle();
  });
  // Three computers in the port-forward window.
  tour.add(QStringLiteral("session-window"), QStringLiteral("three-tabs"), {1100, 680}, [](TourStop& stop) {
    auto* screen = new desktop::DesktopPortForwardScreen(
        stop.ctx,
        QJsonObject{{"windowId", 1}, {"id", "123456789"}, {"password", "glimmer"}, {"isRDP", false}},
        stop.content);
    for (const char* id : {"987654321", "318604772"})
      screen->tabPage().addTab(QJsonObject{{"id", id}, {"password", "glimmer"}}, false);
    screen->tabPage().controller().jumpTo(0);
    screen->resize(stop.content->size());
    screen->show();
    settle();
  });
  // Too many tabs for the bar: the drop-down lists the ones out of view.
  tour.add(QStringLiteral("session-window"), QStringLiteral("hidden-tabs"), {760, 420}, [](TourStop& stop) {
    auto* screen = new desktop::DesktopPortForwardScreen(
        stop.ctx,
        QJsonObject{{"windowId", 1}, {"id", "318604772"}, {"password", "glimmer"}, {"isRDP", false}},
        stop.content);
    for (const char* id : {"987654321", "123456789", "555000111", "444555666", "777888999"})
      screen->tabPage().addTab(QJsonObject{{"id", id}, {"password", "glimmer"}}, false);
    screen->tabPage().controller().jumpTo(2);
    screen->resize(stop.content->size());
    screen->show();
    settle();
  });
  // The file-transfer window asks before it ends several sessions.
  tour.add(QStringLiteral("session-window"), QStringLiteral("close-confirm"), {900, 560}, [](TourStop& stop) {
    auto* screen = new desktop::DesktopFileTransferScreen(
        stop.ctx, QJsonObject{{"windowId", 1}, {"id", "123456789"}, {"password", "glimmer"}}, stop.content);
    screen->tabPage().addTab(QJsonObject{{"id", "318604772"}, {"password", "glimmer"}});
    screen->resize(stop.content->size());
    screen->show();
    settle();
    stop.ctx.dialogManager().setOverlayHost(stop.content);
    stop.ctx.scope().start(
        [&ctx = stop.ctx]() -> QCoro::Task<void> { co_await desktop::closeConfirmDialog(ctx); }, "Tour",
        "close confirmation");
  });
}

}  // namespace app::tour
