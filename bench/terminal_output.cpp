// 64 MiB of coloured, multibyte text from a shell of a simulated computer into
// a terminal's screen buffer with its view shown (the core's events, base64,
// UTF-8, the emulator, coalesced repaints), against reading the same output
// from a pty raw and against feeding it to the emulator alone, in one run.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStringDecoder>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "core/window_context.h"
#include "features/terminal/model/terminal_connection_manager.h"
#include "features/terminal/model/terminal_model.h"
#include "features/terminal/view/terminal_view.h"
#include "ratio.h"
#include "session/model.h"
#include "work_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace app::models;

constexpr size_t kBytes = size_t(64) << 20;

// Coloured lines with two- and three-byte characters.
void writeOutput(const fs::path& dir) {
  std::ofstream out(dir / "files" / "output.txt", std::ios::binary);
  const std::string words[] = {
      "build",  "src",         "d\xc3\xa9ploy", "\xe2\x94\x80\xe2\x94\x80", "\xe6\x97\xa5\xe6\x9c\xac",
      "README", "na\xc3\xafve"};
  size_t written = 0;
  // The size is checked before each line, so the file ends with a whole line and runs a little
  // past kBytes. The rate is therefore worked out from the file's real size, not from the
  // constant.
  for (int line = 0; written < kBytes; ++line) {
    std::string l;
    for (int w = 0; w < 9; ++w)
      l += "\x1b[" + std::to_string(31 + (line + w) % 7) + "m" + words[(line * 3 + w) % 7] + "\x1b[0m ";
    l += std::to_string(line) + "\r\n";
    out << l;
    written += l.size();
  }
}

const fs::path& workFolder() {
  static const bench::WorkFolder folder("terminal-output", R"({"computers": [
      {"id": "700800900", "files": "files", "home": "/", "shell": "/bin/sh"}]})");
  // Statics in a function are set once, in order: the folder exists before the text is written,
  // and later calls only return the path. The comma gives the void call a value to initialise
  // with. An ofstream creates no directories, so "files" must already be there.
  static const bool written = (writeOutput(folder.path()), true);
  (void)written;
  return folder.path();
}

const fs::path output() {
  return workFolder() / "files" / "output.txt";
}

double seconds(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

// QApplication keeps references to argc and argv for its whole life, hence the statics. The
// environment is set first because the platform plugin is chosen while the application is
// constructed.
void ensureApp() {
  static int argc = 1;
  static char name[] = "terminal_output";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "app.*=false");
    new QApplication(argc, argv);
  }
}

// cat on a pty of our own, its master read raw.
double rawPtyBytesPerSecond() {
  int master = -1;
  const std::string file = output().string();
  QElapsedTimer timer;
  timer.start();
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the exit handlers and
    // stream flushes it inherited from the benchmark.
    _exit(127);
  }
  size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    // On Linux a master whose slave side has closed reports EIO rather than end of file, so a
    // negative result is also the normal end of the output.
    if (n <= 0) break;
    total += size_t(n);
  }
  waitpid(child, nullptr, 0);
  close(master);
  return double(total) / seconds(timer);
}

double engineBytesPerSecond() {
  std::ifstream in(output(), std::ios::binary);
  VelmoranTerminal terminal([] { return TerminalClipboardWritePermission::denied; }, {}, {});
  terminal.resize(120, 40, 8, 16);
  // One decoder for the whole file: a character cut by a 4096-byte boundary is held in its state
  // and completed by the next chunk.
  QStringDecoder utf8(QStringDecoder::Utf8);
  std::string chunk(4096, '\0');
  size_t total = 0;
  QElapsedTimer timer;
  timer.start();
  // The last, short read sets the fail state but still leaves bytes in the buffer, which gcount
  // shows. The read after it gets none, and the loop ends.
  while (in.read(chunk.data(), qsizetype(chunk.size())) || in.gcount() > 0) {
    const auto n = size_t(in.gcount());
    terminal.write(utf8(QByteArrayView(chunk.data(), qsizetype(n))));
    total += n;
  }
  return double(total) / seconds(timer);
}

void TerminalOutputIntoTheScreen(benchmark::State& state) {
  ensureApp();
  const std::string config = R"({"fixture": ")" + (workFolder() / "fixture.json").string() + R"("})";
  standin_reset();
  standin_configure(config.c_str());
  // Both baselines are taken once, before the session exists, so its work does not compete with
  // them.
  const double raw = rawPtyBytesPerSecond();
  const double engine = engineBytesPerSecond();

  app::WindowContext ctx(1);
  QCoro::waitFor(ctx.platformFFI().init(QStringLiteral("terminal")));
  auto session = TerminalConnectionManager::of(ctx).getConnection(QStringLiteral("700800900"));
  auto model = std::make_unique<TerminalModel>(session, 1);
  session->registerTerminalModel(1, model->hooks());
  auto* view = new app::desktop::TerminalView(*model);
  view->resize(1000, 660);
  view->show();
  QElapsedTimer wait;
  wait.start();
  while (!model->opened() && wait.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!model->opened()) {
    state.SkipWithError("the terminal did not open");
    for (auto _ : state) {
    }
    return;
  }
  bool done = false;
  // The shell prints this mark after cat has finished, in the same stream, so when the emulator
  // reports it, all the text before it has been parsed.
  model->terminal->onPrivateOsc = [&](const QString& code, const QStringList&) {
    if (code == QLatin1String("777")) done = true;
  };
  for (auto _ : state) {
    done = false;
    const int paintsBefore = view->paintCount();
    QElapsedTimer timer;
    timer.start();
    // The escapes are typed as the characters \033 and \007, and only printf turns them into
    // control bytes. The shell's echo of the command therefore cannot set done early.
    model->terminal->textInput(QStringLiteral("cat output.txt; printf '\\033]777;done\\007'\n"));
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double elapsed = seconds(timer);
    const double terminal = double(fs::file_size(output())) / elapsed;
    // Paints are held against a 60 Hz screen: 2 seconds make 120 frames, and 90 paints in that
    // time give 0.75 a frame.
    const double frames = elapsed * 60.0;
    const double paintsPerFrame = double(view->paintCount() - paintsBefore) / frames;
    state.counters["terminal_MBps"] = terminal / 1e6;
    state.counters["raw_pty_MBps"] = raw / 1e6;
    state.counters["engine_MBps"] = engine / 1e6;
    state.counters["paints_per_frame"] = paintsPerFrame;
    record_ratio("terminal/output vs raw pty", terminal / raw, ">=", 0.1);
    record_ratio("terminal/output vs engine alone", terminal / engine, ">=", 0.5);
    record_ratio("terminal/paints per frame", paintsPerFrame, "<=", 1);
  }
  // The view goes first, as it was built on the model, and the hooks are taken out of the session
  // before the model is disposed. The last event turns run what is still queued while ctx is
  // alive.
  delete view;
  session->unregisterTerminalModel(1);
  model->dispose();
  TerminalConnectionManager::of(ctx).releaseConnection(QStringLiteral("700800900"), session);
  model.reset();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}
// The single iteration means the counters and ratios set inside the loop describe that one pass.
BENCHMARK(TerminalOutputIntoTheScreen)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
