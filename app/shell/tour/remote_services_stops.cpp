// Services of the technician's remote windows in the tour: the File settings
// page loaded, saved and refused; the file-drop cover while files are dragged
// and while they are being opened; and the File Transfer alert of the toolbar.
#include <dlfcn.h>

#include <coroutine>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/remote_desktop/view/glimmerstead_file_drop.h"
#include "features/technician/view/file_settings_page.h"
#include "kit/theme.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// Runs the event loop until done() holds or 10 seconds have passed. It reports no timeout: the
// caller goes on with whatever state is there, so a stop that waited in vain does not fail here.
template <class Pred>
void waitUntilShown(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The stand-in core refuses to store options while the shot lasts.
struct RefusedWrites {
  // Sets an error answer for main_set_local_option, with code "io" and message "full". The refusal
  // lasts as long as the object, because the destructor resets the core.
  RefusedWrites() {
    using Configure = bool (*)(const char*);
    const QByteArray json =
        QJsonDocument(
            QJsonObject{
                {"answers",
                 QJsonObject{{"main_set_local_option",
                              QJsonObject{{"error", QJsonObject{{"code", "io"}, {"message", "full"}}}}}}}})
            .toJson(QJsonDocument::Compact);
    // Looked up by name among the symbols loaded in the process. When the library in use has no
    // such function, dlsym() gives null and nothing is configured. The json buffer stays alive
    // until the end of the constructor, so the pointer is good for the whole call.
    if (auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure")))
      configure(json.constData());
  }
  ~RefusedWrites() {
    using Reset = void (*)();
    if (auto reset = reinterpret_cast<Reset>(dlsym(RTLD_DEFAULT, "standin_reset"))) reset();
  }
  // A copy's destructor would reset the core while the first object still counts on the refusal.
  RefusedWrites(const RefusedWrites&) = delete;
  RefusedWrites& operator=(const RefusedWrites&) = delete;
};

// Puts the page into the stop's content and returns it once loading() is false, so that a save()
// by the caller starts from loaded settings.
technician::GlimmersteadFileSettings* fileSettings(TourStop& stop) {
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* page = new technician::GlimmersteadFileSettings(stop.ctx);
  page->setMaximumWidth(560);
  layout->addWidget(page);
  waitUntilShown([page] { return !page->loading(); });
  return page;
}

// A stand-in for the session's picture: the view the drop target covers.
QWidget* sessionView(TourStop& stop) {
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new QWidget;
  // The style sheet below selects by this name, so the gradient applies to this view and not to
  // widgets laid over it. Both strings must change together.
  view->setObjectName(QStringLiteral("tourSessionView"));
  view->setAttribute(Qt::WA_StyledBackground);
  view->setStyleSheet(QStringLiteral(
      "#tourSessionView{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #2878c8,stop:1 #0a285a);}"));
  layout->addWidget(view);
  return view;
}

// The caller owns the result. Only the URL is built here; the file itself is not opened.
QMimeData* droppedFiles() {
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QStringLiteral("/Users/ada/Desktop/report.pdf"))});
  return mime;
}

// The main window that never answers: the frame waits until the process ends.
struct NoAnswer {
  // Not ready, so the coroutine suspends. await_suspend() then drops the handle, which leaves
  // nobody able to resume it.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};

// Suspends at the co_await and stays there, so the co_return is not reached; whoever awaits this
// task keeps waiting.
QCoro::Task<runner::Reply> neverAnswers() {
  co_await NoAnswer{};
  co_return runner::Reply(QVariant());
}

}  // namespace

void addRemoteServicesStops(Tour& tour) {
  tour.add("technician", "file-settings-loaded", {640, 440}, [](TourStop& stop) { fileSettings(stop); });
  tour.add("technician", "file-settings-saved", {640, 440}, [](TourStop& stop) {
    auto* page = fileSettings(stop);
    page->save();
    waitUntilShown([page] { return page->saved(); });
  });
  tour.add("technician", "file-settings-failed", {640, 440}, [](TourStop& stop) {
    auto* page = fileSettings(stop);
    // Created after the page has loaded and before save(), so the refusal meets the write and not
    // the loading.
    auto refused = std::make_shared<RefusedWrites>();
    page->save();
    // The write is refused, so this waits for the attempt to end and not for saved().
    waitUntilShown([page] { return !page->saving(); });
    // Hands the refusal to the stop. Otherwise its destructor would reset the core as soon as this
    // lambda returns, before the shot is over.
    stop.keep = refused;
  });
  // Two stops from one body: the first stops at the drag, the second goes on to the drop. opening
  // is captured by value because the lambda outlives the loop's variable.
  for (const bool opening : {false, true}) {
    tour.add("remote", opening ? "file-drop-opening" : "file-drop-dragging", {960, 600},
             [opening](TourStop& stop) {
               QWidget* view = sessionView(stop);
               auto* target = new desktop::GlimmersteadFileDropTarget(
                   stop.ctx, QStringLiteral("418203557/r@glimmerstead.test:21216"), view,
                   [](const QString&, const QVariant&) { return neverAnswers(); });
               // Handles what is already queued, such as layout work, before the drag arrives.
               QCoreApplication::processEvents();
               // The drag events hold only a plain pointer to this data, so it has to outlive both
               // of them. sendEvent() delivers at once, which makes the end of the lambda late
               // enough.
               std::unique_ptr<QMimeData> mime(droppedFiles());
               QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, mime.get(), Qt::LeftButton,
                                     Qt::NoModifier);
               QCoreApplication::sendEvent(view, &enter);
               // With no leave or drop after the enter, the drag stays in progress for the first
               // shot. In the second, the drop leads to a call that neverAnswers(), so opening
               // does not finish.
               if (opening) {
                 QDropEvent drop(QPointF(40, 40), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
                 QCoreApplication::sendEvent(view, &drop);
               }
               (void)target;
             });
  }
  tour.add("remote", "file-transfer-alert", {960, 600}, [](TourStop& stop) {
    QWidget* view = sessionView(stop);
    WindowContext& ctx = stop.ctx;
    // Becomes null if the view is deleted, so the task started below does not hold a dangling
    // pointer.
    QPointer<QWidget> shown(view);
    // Stands in for the main window and replies at once with a map whose "message" holds the
    // refusal text.
    const desktop::MainWindowCall refusal = [](const QString&,
                                               const QVariant&) -> QCoro::Task<runner::Reply> {
      co_return runner::Reply(QVariant(QVariantMap{
          {"message",
           "File Transfer is unavailable for this connection. Open it from the computer list, or use "
           "copy and paste within the desktop session."}}));
    };
    ctx.scope().start(
        [&ctx, shown, refusal, peer = QStringLiteral("418203557/r@glimmerstead.test:21216")] {
          return desktop::glimmersteadRequestFileTransfer(ctx, shown, peer, refusal);
        },
        "Tour", "File Transfer alert");
    // The task runs on the event loop, which this wait keeps turning until a widget of that name
    // is under the content.
    waitUntilShown([&stop] { return stop.content->findChild<QWidget*>("fileTransferAlert") != nullptr; });
  });
}

}  // namespace app::tour
