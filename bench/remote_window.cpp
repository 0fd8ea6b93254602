// The remote window on simulated computers at 1920x1080, offscreen: the time from a connect
// request (the window's "new_remote_desktop" with a peer) to the first frame painted in the
// page, and the frames each session shows per second with three sessions open as tabs of one
// window, against one session alone. The three share the window's one thread, so the ratio
// tells how much of a lone session's rate each keeps.
#include <stdlib.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <standin_core/test_control.h>

#include "core/window_context.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_page.h"
#include "ratio.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "shell/main.h"
#include "shell/screens/desktop_remote_screen.h"
#include "work_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path& workFolder() {
  static const bench::WorkFolder folder("remote-window", R"({"computers": [
      {"id": "100000001", "files": "files", "displays": [{"width": 1920, "height": 1080}]},
      {"id": "100000002", "files": "files", "displays": [{"width": 1920, "height": 1080}]},
      {"id": "100000003", "files": "files", "displays": [{"width": 1920, "height": 1080}]}]})");
  return folder.path();
}

const char* const kPeers[] = {"100000001", "100000002", "100000003"};

app::WindowContext& window() {
  static int argc = 1;
  static char name[] = "remote_window";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<app::WindowContext> ctx;
  if (!ctx) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    const std::string config = R"({"fixture": ")" + (workFolder() / "fixture.json").string() + R"("})";
    standin_reset();
    standin_configure(config.c_str());
    ctx = std::make_unique<app::WindowContext>(1);
    QCoro::waitFor(app::initEnv(*ctx, QStringLiteral("remote")));
  }
  return *ctx;
}

template <class Pred>
bool spin(Pred done, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

std::uint64_t framesOf(app::desktop::RemotePage* page) {
  if (!page || !page->session()) return 0;
  auto* picture = dynamic_cast<app::models::SessionPicture*>(&page->session()->picture());
  return picture ? picture->image().framesShown() : 0;
}

// A shown remote window with a tab for each of the first `count` peers.
std::unique_ptr<app::desktop::DesktopRemoteScreen> openWindow(int count) {
  auto screen = std::make_unique<app::desktop::DesktopRemoteScreen>(
      window(), QJsonObject{{"windowId", 1}, {"id", kPeers[0]}});
  screen->resize(1280, 800);
  screen->show();
  for (int i = 1; i < count; ++i) screen->newRemoteDesktop(QJsonObject{{"id", kPeers[i]}});
  return screen;
}

void closeWindow(std::unique_ptr<app::desktop::DesktopRemoteScreen> screen) {
  screen.reset();
  spin([] { return window().container().find<app::models::FFI>(kPeers[0]) == nullptr; }, 2000);
}

void ConnectToFirstPaintedFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto screen = openWindow(1);
    app::desktop::RemotePage* page = screen->page(kPeers[0]);
    if (!spin([&] { return framesOf(page) > 0; })) state.SkipWithError("no frame");
    page->view()->repaint();
    state.PauseTiming();
    closeWindow(std::move(screen));
    state.ResumeTiming();
  }
}
BENCHMARK(ConnectToFirstPaintedFrame)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

double perSessionFps = 0;

// state.range(0): sessions open as tabs; each iteration counts the frames of one second.
void FramesPerSession(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto screen = openWindow(count);
  std::vector<app::desktop::RemotePage*> pages;
  for (int i = 0; i < count; ++i) pages.push_back(screen->page(kPeers[i]));
  if (!spin([&] {
        for (auto* p : pages)
          if (framesOf(p) == 0) return false;
        return true;
      }))
    state.SkipWithError("a session showed no frame");
  std::uint64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::uint64_t before = 0;
    for (auto* p : pages) before += framesOf(p);
    QElapsedTimer timer;
    timer.start();
    spin([&] { return timer.elapsed() >= 1000; });
    std::uint64_t after = 0;
    for (auto* p : pages) after += framesOf(p);
    frames += after - before;
    seconds += timer.nsecsElapsed() / 1e9;
  }
  const double fps = seconds > 0 ? frames / seconds / count : 0;
  state.counters["fps_per_session"] = fps;
  if (count == 1) perSessionFps = fps;
  if (count == 3 && perSessionFps > 0)
    record_ratio("FramesPerSession 3 tabs / 1 tab", fps / perSessionFps, ">=", 0.33);
  closeWindow(std::move(screen));
}
BENCHMARK(FramesPerSession)->Arg(1)->Arg(3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_ratios();
  benchmark::Shutdown();
  return 0;
}
