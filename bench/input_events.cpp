// Input events per second from a synthetic Qt event over a session view to the
// core's input call, against direct calls of the same operation:
//   mouse moves: a move over the remote view, through the pointer region, the
//     input model's mapping through the canvas and its message, to
//     session_send_mouse; against session_send_mouse with a ready message;
//   keys: a key press or release in the key focus scope, through the keyboard
//     state and the ordered queue, to session_handle_ui_key_event; against the
//     same call made one after another, each after the last was answered.
// Both sides wait for the core's answers at the same points, so the ratio (direct
// time over time through the view) shows what the view's path adds.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_input.h"
#include "ratio.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "work_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace app::models;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 64;

const fs::path& workFolder() {
  static const bench::WorkFolder folder("input-events", R"({"computers": [
      {"id": "424242", "platform": "Mac OS", "files": "files", "fps": 1,
       "displays": [{"width": 1920, "height": 1080}]}]})");
  return folder.path();
}

template <class Pred>
void spin(Pred done) {
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits for the answers of every call made so far.
void settle() {
  standin_flush();
  QCoreApplication::processEvents();
}

// A connected session shown in a window as the remote page shows it.
struct Session {
  Session() {
    static int argc = 1;
    static char name[] = "input_events";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      new QApplication(argc, argv);
    }
    const std::string config = R"({"fixture": ")" + (workFolder() / "fixture.json").string() +
                               R"(", "answers": {"main_get_input_source": {"value": "Input source 2"}}})";
    standin_reset();
    standin_configure(config.c_str());
    ctx = std::make_unique<app::WindowContext>(1);
    ctx->boot().windowDesktopType = app::DesktopType::remote;
    QCoro::waitFor(ctx->platformFFI().init(QStringLiteral("remote")));
    app::initGlobalFFI(*ctx);
    ffi = std::make_unique<FFI>(*ctx);
    SessionPicture& picture = installSessionPicture(*ffi);
    input = &installSessionInput(*ffi);
    top = std::make_unique<QWidget>();
    top->resize(1280, 720);
    auto* layout = new QVBoxLayout(top.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view =
        new app::desktop::widgets::RemoteImageView(picture.image(), picture.canvas(), picture.cursor(), {});
    auto* region = new app::common::RawPointerMouseRegion(*input, view);
    scope = new app::common::RawKeyFocusScope(*ctx, *input, region);
    layout->addWidget(scope);
    top->show();
    ffi->start(QStringLiteral("424242"));
    ffi->ffiModel->updateEventListener(ffi->sessionId, QStringLiteral("424242"));
    spin([&] { return ffi->ffiModel->peerInfo->isSet && !ffi->ffiModel->waitingForFirstImage().value(); });
    settle();
  }
  ~Session() {
    top.reset();
    QCoro::waitFor(ffi->close());
    settle();
  }

  std::unique_ptr<app::WindowContext> ctx;
  std::unique_ptr<FFI> ffi;
  InputModel* input = nullptr;
  std::unique_ptr<QWidget> top;
  QWidget* view = nullptr;
  QWidget* scope = nullptr;
};

struct Timing {
  Clock::duration through{};
  Clock::duration direct{};
};

Timing& mouseTiming() {
  static Timing t;
  return t;
}
Timing& keyTiming() {
  static Timing t;
  return t;
}

void recordRatio(const char* path, const Timing& t, double goal) {
  if (t.through.count() == 0 || t.direct.count() == 0) return;
  record_ratio(path, std::chrono::duration<double>(t.direct) / std::chrono::duration<double>(t.through),
               ">=", goal);
}

void MouseMovesThroughTheView(benchmark::State& state) {
  Session s;
  const auto start = Clock::now();
  int i = 0;
  for (auto _ : state) {
    const QPointF pos(100 + (i % 200), 100 + (i % 100));
    QMouseEvent move(QEvent::MouseMove, pos, s.view->mapTo(s.top.get(), pos), s.view->mapToGlobal(pos),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(s.view, &move);
    if (++i % kBatch == 0) settle();
  }
  settle();
  mouseTiming().through = Clock::now() - start;
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MouseMovesThroughTheView)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(80000);

void DirectSendMouse(benchmark::State& state) {
  Session s;
  auto& bind = s.ctx->bind();
  const QString message = QStringLiteral(R"({"buttons":"","type":"","x":"960","y":"540"})");
  const auto start = Clock::now();
  int i = 0;
  for (auto _ : state) {
    auto call = bind.sessionSendMouse(s.ffi->sessionId, message);
    (void)call;
    if (++i % kBatch == 0) settle();
  }
  settle();
  mouseTiming().direct = Clock::now() - start;
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  recordRatio("mouse moves through the view against direct calls", mouseTiming(), 0.6);
}
BENCHMARK(DirectSendMouse)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(80000);

void KeysThroughTheScope(benchmark::State& state) {
  Session s;
  const auto start = Clock::now();
  int i = 0;
  for (auto _ : state) {
    const bool press = i % 2 == 0;
    QKeyEvent key(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 30 + 8, 0x61, 0,
                  press ? QStringLiteral("a") : QString());
    QApplication::sendEvent(s.scope, &key);
    if (++i % kBatch == 0) spin([&] { return s.input->keyboardDispatch.idle(); });
  }
  spin([&] { return s.input->keyboardDispatch.idle(); });
  keyTiming().through = Clock::now() - start;
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(KeysThroughTheScope)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(40000);

QCoro::Task<void> sendKeys(app::generated_bridge::VelmoranImpl& bind, QUuid session, int from, int count) {
  for (int i = from; i < from + count; ++i)
    co_await bind.sessionHandleUiKeyEvent(session, i % 2 == 0 ? QStringLiteral("a") : QString(), 4, 0,
                                          i % 2 == 0);
}

void DirectKeyCallsOneAfterAnother(benchmark::State& state) {
  Session s;
  auto& bind = s.ctx->bind();
  const auto start = Clock::now();
  int i = 0;
  for (auto _ : state) {
    // The same waits as the queue: each call after the answer to the last.
    if (++i % kBatch == 0) QCoro::waitFor(sendKeys(bind, s.ffi->sessionId, i - kBatch, kBatch));
  }
  keyTiming().direct = Clock::now() - start;
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  recordRatio("keys through the scope against direct calls", keyTiming(), 0.5);
}
BENCHMARK(DirectKeyCallsOneAfterAnother)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(40000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
