// The camera window: a computer's camera with the toolbar and the quality
// monitor, two tabs with their connection badges, and a tab's menu.
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_tab_page.h"
#include "features/remote_desktop/view/view_camera_page.h"
#include "kit/tab_controller.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/session_models.h"
#include "shell/screens/desktop_view_camera_screen.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// Registers the stops for the camera window. cameraWindow() opens the screen with a first tab and
// any further ones, and live() then waits for real frames in one tab, fits the picture and puts
// fixed quality figures over it. With two tabs, the later one is brought to life first, then the
// first is selected and goes through the same steps. A missing frame, header or menu throws, so a
// stop does not end quietly with an incomplete window.
const QString kMac = QStringLiteral("123456789");
const QString kWindows = QStringLiteral("318604772");

// Each pass returns early when no events are pending, so the ten passes take about 200 ms at the
// most.
void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits until the tab shows frames of the camera, with the quality figures over them.
desktop::ViewCameraPage& live(desktop::DesktopViewCameraScreen& screen, const QString& peer) {
  desktop::ViewCameraPage* page = screen.cameraPage(peer);
  QElapsedTimer timer;
  timer.start();
  // The page, its session and the picture type are each tested, since any of them may not be there
  // yet. More than one frame must have been shown, so a single first frame does not count.
  auto shown = [page] {
    auto* picture = page && page->session()
                        ? dynamic_cast<models::SessionPicture*>(&page->session()->picture())
                        : nullptr;
    return picture && picture->image().framesShown() > 1 && page->imageReady();
  };
  while (!shown()) {
    if (timer.elapsed() > 10000) throw std::runtime_error("no frame from the camera");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // The session can be dereferenced here because shown() is true only when there is one.
  models::FFI& ffi = *page->session();
  // The whole picture in the window.
  QCoro::waitFor(ffi.bind().sessionSetViewStyle(ffi.sessionId, QStringLiteral("adaptive")));
  // The style is stored in the session first; the canvas is told to update afterwards so that it
  // works with the new one.
  QCoro::waitFor(dynamic_cast<models::SessionPicture*>(&ffi.picture())->canvas().updateViewStyle());
  const QString quality = QStringLiteral("show-quality-monitor");
  // The call flips the option, so it is made only while the option is off. Otherwise a tab that
  // already has the monitor on would lose it.
  if (!ffi.bind().sessionGetToggleOptionSync(ffi.sessionId, quality))
    QCoro::waitFor(ffi.bind().sessionToggleOption(ffi.sessionId, quality));
  QCoro::waitFor(ffi.qualityMonitorModel->checkShowQualityMonitor(ffi.sessionId));
  // Fixed figures are sent in as if they were an event of the session, so the monitor has values
  // to show without waiting for measured ones. The fps value is itself JSON in a string, with 20
  // under the key "0".
  QCoro::waitFor(ffi.ffiModel->dispatch(QJsonObject{{"name", "update_quality_status"},
                                                    {"speed", "1.2 MB/s"},
                                                    {"fps", R"({"0":20})"},
                                                    {"delay", "18"},
                                                    {"target_bitrate", "2400"},
                                                    {"codec_format", "VP9"},
                                                    {"chroma", "4:2:0"}},
                                        ffi.sessionId, peer));
  settle();
  return *page;
}

desktop::DesktopViewCameraScreen& cameraWindow(TourStop& stop, const QStringList& more) {
  // The stop's content is the parent, so it owns the screen. No layout is involved, which is why
  // the size is set by hand.
  auto* screen = new desktop::DesktopViewCameraScreen(
      stop.ctx, QJsonObject{{"windowId", 1}, {"id", kMac}, {"password", "glimmer"}}, stop.content);
  screen->resize(stop.content->size());
  screen->show();
  for (const QString& peer : more)
    screen->newRemoteDesktop(QJsonObject{{"id", peer}, {"password", "glimmer"}});
  return *screen;
}

}  // namespace

void addCameraStops(Tour& tour) {
  tour.add(QStringLiteral("camera-window"), QStringLiteral("test-card"), {1100, 700},
           [](TourStop& stop) { live(cameraWindow(stop, {}), kMac); });
  tour.add(QStringLiteral("camera-window"), QStringLiteral("two-tabs"), {1100, 700}, [](TourStop& stop) {
    desktop::DesktopViewCameraScreen& screen = cameraWindow(stop, {kWindows});
    live(screen, kWindows);
    // Tab 0 is the one the screen was constructed with; the tabs from the list were added after
    // it.
    screen.controller().jumpTo(0);
    live(screen, kMac);
  });
  tour.add(QStringLiteral("camera-window"), QStringLiteral("tab-menu"), {1100, 700}, [](TourStop& stop) {
    desktop::DesktopViewCameraScreen& screen = cameraWindow(stop, {kWindows});
    live(screen, kWindows);
    screen.controller().jumpTo(0);
    live(screen, kMac);
    desktop::ConnectionTabPage& tabs = screen.tabPage();
    tabs.inlineMenus = true;
    QWidget* header = nullptr;
    // All headers share one object name, so the right one is told apart by the "key" property on
    // its parent.
    for (auto* h : tabs.findChildren<QWidget*>(QStringLiteral("remoteTabHeader")))
      if (h->parentWidget() && h->parentWidget()->property("key") == kMac) header = h;
    if (!header) throw std::runtime_error("no tab header");
    // The menu is anchored at the middle of the header's lower edge: a header 180 wide and 40 high
    // gives (90, 40), which is then mapped to the screen.
    if (!tabs.showTabMenu(kMac, header->mapToGlobal(QPoint(header->width() / 2, header->height()))))
      throw std::runtime_error("no tab menu");
    settle();
  });
}

}  // namespace app::tour
