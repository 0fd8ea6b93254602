// The remote view in the tour: a simulated computer's desktop with its cursor,
// one remote pixel per screen pixel and scaled to fit a smaller view.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/view/clipboard_banner.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using namespace app::models;
using generated_bridge::EventToUI;

// The models of the shown session, kept with the view for as long as the shot takes.
struct RemoteViewHolder : QObject {
  using QObject::QObject;
  // Null until the peer_info event fills it. The canvas, image and cursor callbacks read it
  // through the holder on each call, so they see the new value without being set again.
  QRect display;
  CursorWindowShared shared;
};

// Wraps a value that is already known in a task, for callbacks that must return one. The value is
// taken by copy, so it lives in the coroutine's own frame.
template <class T>
QCoro::Task<T> answer(T value) {
  co_return value;
}

// Returns false after 10 seconds and does not throw, which lets remoteView() close its session
// before it reports the failure.
template <class Pred>
bool waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Wires the canvas, image and cursor models to a view, then opens a session and feeds its events
// into them by hand. Once a frame and a cursor position are in, the session is closed, and the
// view goes on showing what the models hold. Throws when they don't arrive in time.
desktop::widgets::RemoteImageView* remoteView(TourStop& stop, const QString& style) {
  // Starts under the content because the view does not exist yet. The models are its children, so
  // they move along when it is given to the view further down.
  auto* holder = new RemoteViewHolder(stop.content);
  CanvasSession canvasSession;
  // style is copied into the lambda, since the canvas may ask for it after this function has
  // returned.
  canvasSession.viewStyle = [style] { return answer(std::optional<QString>(style)); };
  canvasSession.displaysRect = [holder] { return std::optional<QRectF>(QRectF(holder->display)); };
  auto* canvas = new CanvasModel(canvasSession, holder);
  ImageSession imageSession;
  // Knows the first display only; for any other index it answers that there is no rectangle.
  imageSession.displayRect = [holder](int d) {
    return d == 0 ? std::optional<QRect>(holder->display) : std::nullopt;
  };
  // Runs for the first image, so the canvas works out its view style when the display's size is
  // known.
  imageSession.firstImageSetup = [canvas] { return canvas->updateViewStyle(false); };
  auto* image = new ImageModel(imageSession, holder);
  CursorSession cursorSession;
  cursorSession.showsRemoteCursor = [] { return true; };
  cursorSession.displaysRect = canvasSession.displaysRect;
  auto* cursor = new CursorModel(cursorSession, holder->shared, canvas, holder);
  auto* view = new desktop::widgets::RemoteImageView(*image, *canvas, *cursor, {}, stop.content);
  // The view lets go of the canvas's scroll bars when it goes: the models go after it.
  holder->setParent(view);
  view->zoomCursor = true;
  view->showRemoteCursor = true;
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  // Set by hand from the stop's size, before any frame arrives, so the first scaling has an area
  // to work with: 960 by 540 for the fitted stop.
  canvas->setAreaSize(QSizeF(stop.content->size()));

  // A session to the simulated computer, showing its first display.
  auto& bridge = stop.ctx.bind();
  const QUuid session = QUuid::createUuid();
  const QString peer = QStringLiteral("123456789");
  // The session has to be added before sessionStart() below, under the same id and peer.
  bridge.sessionAddSync(session, peer, false, false, false, false, false, QString(), false,
                        QStringLiteral("glimmer"), false, std::nullopt);
  FrameSource source = FrameSource::fromPlatform(stop.ctx.platformFFI(), session);
  bool shown = false;
  // The handler refers to locals of this function, so it must not run after the return. Events are
  // told apart by the type they hold: JSON text, a cursor image, or a frame.
  auto items = bridge.sessionStart(session, peer).listen([&](EventToUI item) {
    if (auto* e = std::get_if<EventToUI::Event>(&item.value)) {
      const QJsonObject event = QJsonDocument::fromJson(e->text.toUtf8()).object();
      const QString name = event.value(QLatin1String("name")).toString();
      if (name == QLatin1String("peer_info")) {
        // "displays" is itself JSON text inside the JSON event, hence the second parse. Only the
        // first entry is used, and a missing number reads as 0.
        const QJsonObject first =
            QJsonDocument::fromJson(event.value(QLatin1String("displays")).toString().toUtf8())
                .array()
                .first()
                .toObject();
        holder->display =
            QRect(first.value(QLatin1String("x")).toInt(), first.value(QLatin1String("y")).toInt(),
                  first.value(QLatin1String("width")).toInt(), first.value(QLatin1String("height")).toInt());
      } else if (name == QLatin1String("cursor_id")) {
        // This event brings only the id of a cursor; the pixels and hotspot come in a Cursor
        // event, which sets the id as well.
        cursor->setId(event.value(QLatin1String("id")).toString());
        cursor->updateCursorId();
      } else if (name == QLatin1String("cursor_position")) {
        cursor->updateCursorPosition(event, peer);
      }
    } else if (auto* c = std::get_if<EventToUI::Cursor>(&item.value)) {
      cursor->setId(c->id);
      cursor->updateCursorData(c->id, c->hotx, c->hoty, c->width, c->height, c->colors);
    } else if (auto* f = std::get_if<EventToUI::Rgba>(&item.value)) {
      // One frame is enough for a still picture. Later ones are given back to the source unused,
      // which keeps the shot from changing.
      if (shown) return source.release(f->display);
      (void)image->onRgbaItem(source, f->display);
      // Set as soon as the frame is handed over, not when it is shown, so a second frame that
      // arrives in between is released too.
      shown = true;
    }
  });
  // Both halves are needed: a frame counted as shown, and a cursor whose x is above -10000. With
  // the frame alone the shot could be taken without its cursor.
  const bool ready = waitFor([&] { return image->framesShown() > 0 && cursor->x > -10000; });
  (void)QCoro::waitFor(bridge.sessionClose(session));
  // Comes after the session is closed, so a failed stop leaves no session running.
  if (!ready) throw std::runtime_error("no frame from the simulated computer");
  return view;
}

// The banner of a transfer of copied files over the session.
void clipboardBanner(TourStop& stop, const QString& status, int percent) {
  // remoteView() returns with the frame already in place, so the banner is laid over a finished
  // picture. The view is its parent.
  auto* view = remoteView(stop, QStringLiteral("adaptive"));
  auto* banner = new desktop::widgets::GlimmersteadClipboardStatus(stop.ctx, {}, {}, view);
  banner->setStatus(status, percent);
}

}  // namespace

// The two frame stops differ in view style as well as size: "original" at 1280 by 720, "adaptive"
// at 960 by 540. The clipboard stops reuse the adaptive view, with 42 percent while receiving and
// -1 once ready.
void addRemoteViewStops(Tour& tour) {
  tour.add(QStringLiteral("remote"), QStringLiteral("frame-original"), {1280, 720},
           [](TourStop& stop) { remoteView(stop, QStringLiteral("original")); });
  tour.add(QStringLiteral("remote"), QStringLiteral("frame-fitted"), {960, 540},
           [](TourStop& stop) { remoteView(stop, QStringLiteral("adaptive")); });
  tour.add(QStringLiteral("remote"), QStringLiteral("clipboard-receiving"), {960, 540},
           [](TourStop& stop) { clipboardBanner(stop, QStringLiteral("receiving"), 42); });
  tour.add(QStringLiteral("remote"), QStringLiteral("clipboard-ready"), {960, 540},
           [](TourStop& stop) { clipboardBanner(stop, QStringLiteral("ready"), -1); });
}

}  // namespace app::tour
