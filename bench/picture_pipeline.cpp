// Frames of a simulated computer from the core's stream to painted pixels in an offscreen
// remote view: each frame is read in place, copied into the view's image, released, and
// painted, unscaled (one remote pixel per view pixel) and scaled to fit a 1280 x 720 view,
// at 1920x1080 and 3840x2160. Against a plain memcpy of frames of the same size; the
// counter "memcpy_ratio" is the pipeline's frame rate over memcpy's in the same run, and
// the 4K unscaled frame's time against the 16.7 ms of a 60 Hz refresh.
#include <QApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "ratio.h"
#include "work_folder.h"

namespace {

namespace fs = std::filesystem;
using app::generated_bridge::EventToUI;
using namespace app::models;

const fs::path& workFolder() {
  static const bench::WorkFolder folder("picture-pipeline", R"({"computers": [
      {"id": "1920", "files": "files", "displays": [{"width": 1920, "height": 1080}]},
      {"id": "3840", "files": "files", "displays": [{"width": 3840, "height": 2160}]}]})");
  return folder.path();
}

template <class T>
QCoro::Task<T> ready(T value) {
  co_return value;
}

double memcpyFps(size_t size) {
  std::vector<uint8_t> from(size, 0x5a), to(size);
  QElapsedTimer timer;
  timer.start();
  int copies = 0;
  while (copies < 10 || timer.elapsed() < 200) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
    ++copies;
  }
  return copies * 1e9 / static_cast<double>(timer.nsecsElapsed());
}

// state.range(0): display width; state.range(1): 1 to scale to fit a 1280 x 720 view.
void FramesFromTheCoreToPaintedPixels(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "picture_pipeline";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
  const int width = static_cast<int>(state.range(0));
  const int height = width * 9 / 16;
  const bool fit = state.range(1) != 0;
  const std::string config = R"({"fixture": ")" + (workFolder() / "fixture.json").string() + R"("})";
  standin_reset();
  standin_configure(config.c_str());
  PlatformFFI ffi(1);
  QCoro::waitFor(ffi.init(QStringLiteral("remote")));

  const QUuid session = QUuid::createUuid();
  const QRect display(0, 0, width, height);
  CanvasSession canvasSession;
  canvasSession.viewStyle = [fit] { return ready(std::optional<QString>(fit ? "adaptive" : "original")); };
  canvasSession.displaysRect = [display] { return std::optional<QRectF>(QRectF(display)); };
  CanvasModel canvas(canvasSession);
  ImageSession imageSession;
  imageSession.sessionId = session;
  imageSession.displayRect = [display](int d) {
    return d == 0 ? std::optional<QRect>(display) : std::nullopt;
  };
  imageSession.firstImageSetup = [&canvas] { return canvas.updateViewStyle(false); };
  ImageModel image(imageSession);
  CursorWindowShared shared;
  CursorModel cursor(CursorSession{}, shared, &canvas);
  app::desktop::widgets::RemoteImageView view(image, canvas, cursor, {});
  const QSize viewSize = fit ? QSize(1280, 720) : display.size();
  view.resize(viewSize);
  view.show();
  canvas.setAreaSize(QSizeF(viewSize));

  auto& bridge = ffi.ffiBind();
  bridge.sessionAddSync(session, QString::number(width), false, false, false, false, false, QString(), false,
                        QString(), false, std::nullopt);
  int ready = 0;
  auto subscription = bridge.sessionStart(session, QString::number(width)).listen([&](EventToUI item) {
    if (std::holds_alternative<EventToUI::Rgba>(item.value)) ++ready;
  });
  FrameSource source = FrameSource::fromPlatform(ffi, session);
  auto oneFrame = [&] {
    while (ready == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    --ready;
    QCoro::waitFor(image.onRgbaItem(source, 0));
    view.repaint();
  };
  // The session's start and the first frames (the view's set-up) are not measured.
  for (int i = 0; i < 3; ++i) oneFrame();
  const uint64_t before = image.framesShown();
  QElapsedTimer painting;
  painting.start();
  for (auto _ : state) oneFrame();
  const double fps =
      static_cast<double>(state.iterations()) * 1e9 / static_cast<double>(painting.nsecsElapsed());
  if (image.framesShown() - before < static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("frames were dropped");
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["memcpy_fps"] = memcpyFps(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
  record_ratio(
      "painted frames per second at " + std::to_string(width) + (fit ? ", scaled to fit" : ", unscaled"), fps,
      ">=", 60);
  // A frame of the largest display, unscaled, within one refresh at 60 Hz.
  if (width == 3840 && !fit)
    record_ratio("picture/3840x2160 unscaled frame time vs 16.7 ms", 1000.0 / fps / 16.7, "<=", 1);
  (void)QCoro::waitFor(bridge.sessionClose(session));
}
BENCHMARK(FramesFromTheCoreToPaintedPixels)
    ->ArgNames({"width", "fit"})
    ->Args({1920, 0})
    ->Args({1920, 1})
    ->Args({3840, 0})
    ->Args({3840, 1})
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// After the runs, the ratio of each pipeline's frame rate to memcpy's.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Ratio : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        const auto fps = run.counters.find("fps");
        const auto copy = run.counters.find("memcpy_fps");
        if (fps == run.counters.end() || copy == run.counters.end() || copy->second.value <= 0) continue;
        std::printf("  %s: %.1f fps, memcpy %.1f fps, ratio %.3f\n", run.benchmark_name().c_str(),
                    fps->second.value, copy->second.value, fps->second.value / copy->second.value);
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
