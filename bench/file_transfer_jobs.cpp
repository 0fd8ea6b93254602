// Bytes per second through a file-transfer session's whole job path: Send from
// the local pane, the stand-in core's job, its events back to the window, the
// job row done. Against a plain read-write copy of the same tree on the same
// disk (1 MiB buffer, no in-kernel copy), and the stand-in's job alone (the
// send call and its done event, without the panes and the job table). Two
// trees: one file of 256 MiB, and a folder of 5000 files of 4 KiB. Each run is
// warmed by one untimed transfer, and each timed one checks that the tree
// arrived whole.
//
// Two Release runs on a shared machine under a load of about 20: the whole path
// at 0.81 and 1.03 times the copy for the big file (about 2 GB/s, the page
// cache answering both) and 0.62 and 0.63 for the small files (about 26 MB/s,
// where creating 5000 files costs the copy as much); the stand-in alone at 1.4
// to 1.7 GB/s and 21 to 25 MB/s, within the noise of the whole path: the
// panes and the job table add nothing that shows at these sizes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <standin_core/test_control.h>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/file_transfer/model/file_model.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/model/selected_items.h"
#include "ratio.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "shell/main.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using app::models::FFI;
using app::models::FileModel;

constexpr const char* kPeer = "100000101";
constexpr int64_t kBigSize = int64_t(256) << 20;
constexpr int kSmallCount = 5000;
constexpr int64_t kSmallSize = 4096;

struct Folder {
  fs::path path;
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void writeFile(const fs::path& path, int64_t size) {
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
  std::ofstream out(path, std::ios::binary);
  for (int64_t left = size; left > 0; left -= int64_t(block.size()))
    out.write(block.data(), std::streamsize(std::min<int64_t>(left, int64_t(block.size()))));
}

// local/big/big.bin, local/small/small/f<i>.bin; the computer's files are remote/.
const fs::path& workFolder() {
  static const Folder folder{[] {
    std::string pattern = (fs::current_path() / "file-transfer-jobs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    fs::create_directories(dir / "remote");
    fs::create_directories(dir / "local" / "big");
    fs::create_directories(dir / "local" / "small" / "small");
    fs::create_directories(dir / "home");
    writeFile(dir / "local" / "big" / "big.bin", kBigSize);
    for (int i = 0; i < kSmallCount; ++i)
      writeFile(dir / "local" / "small" / "small" / ("f" + std::to_string(i) + ".bin"), kSmallSize);
    std::ofstream(dir / "fixture.json")
        << R"({"computers": [{"id": ")" << kPeer << R"(", "files": "remote", "home": "/"}]})";
    setenv("HOME", (dir / "home").c_str(), 1);
    return dir;
  }()};
  return folder.path;
}

template <class Pred>
bool spin(Pred done, int limitMs = 600000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs a task to its end on the event loop.
template <class T>
bool finish(QCoro::Task<T> task) {
  bool done = false;
  auto run = [](QCoro::Task<T> t, bool* flag) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
    }
    *flag = true;
  }(std::move(task), &done);
  return spin([&] { return done; });
}

app::WindowContext& window() {
  static int argc = 1;
  static char name[] = "file_transfer_jobs";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<app::WindowContext> ctx;
  if (!ctx) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    const std::string config = R"({"fixture": ")" + (workFolder() / "fixture.json").string() + R"("})";
    standin_reset();
    standin_configure(config.c_str());
    ctx = std::make_unique<app::WindowContext>(1);
    QCoro::waitFor(app::initEnv(*ctx, QStringLiteral("file transfer")));
  }
  return *ctx;
}

struct Session {
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<FileModel> model;
};

// A file-transfer session with the computer, its panes ready when `withModel`.
Session& session(bool withModel) {
  static std::unique_ptr<Session> sessions[2];
  std::unique_ptr<Session>& s = sessions[withModel ? 1 : 0];
  if (s) return *s;
  s = std::make_unique<Session>();
  app::WindowContext& ctx = window();
  s->ffi = std::make_shared<FFI>(ctx);
  if (withModel) {
    s->model = std::make_unique<FileModel>(ctx, s->ffi);
    s->model->attach(*s->ffi);
  }
  app::models::StartOptions o;
  o.isFileTransfer = true;
  s->ffi->start(kPeer, o);
  s->ffi->ffiModel->updateEventListener(s->ffi->sessionId, kPeer);
  spin([&] { return s->ffi->ffiModel->peerInfo->isSet.value(); }, 20000);
  if (withModel) spin([&] { return !s->model->localController().directory().path.isEmpty(); }, 20000);
  return *s;
}

void clearDestination() {
  std::error_code ec;
  fs::remove_all(workFolder() / "remote" / "dst", ec);
  fs::create_directories(workFolder() / "remote" / "dst");
}

// The tree under local/<tree>, sent by the local pane into the remote /dst;
// answers the seconds from Send to the row done.
double sendThroughPanes(const std::string& tree) {
  Session& s = session(true);
  app::models::FileController& local = s.model->localController();
  app::models::FileController& remote = s.model->remoteController();
  clearDestination();
  finish(remote.openDirectory(QStringLiteral("/dst")));
  finish(local.openDirectory(QString::fromStdString((workFolder() / "local" / tree).string())));
  app::models::SelectedItems items(true);
  items.selectAll(local.directory().entries);
  const int before = int(s.model->jobController().jobTable().size());
  const auto start = Clock::now();
  finish(local.sendFiles(items, remote.directoryData()));
  app::models::JobController& jobs = s.model->jobController();
  spin([&] {
    const auto& table = jobs.jobTable();
    return int(table.size()) > before && table.last()->state != app::models::JobState::inProgress &&
           table.last()->state != app::models::JobState::none;
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same through the core alone: the send call and its done event.
double sendThroughCore(const std::string& tree, const std::string& name, bool isDir) {
  Session& s = session(false);
  clearDestination();
  static int nextId = 500000;
  const int id = ++nextId;
  bool done = false;
  s.ffi->setEventRoute(QStringLiteral("job_done"), [&done, id](const QJsonObject& e) -> QCoro::Task<void> {
    if (e.value(QStringLiteral("id")).toVariant().toInt() == id) done = true;
    co_return;
  });
  const QString from = QString::fromStdString((workFolder() / "local" / tree / name).string());
  const auto start = Clock::now();
  finish(window().bind().sessionSendFiles(s.ffi->sessionId, id, from,
                                          QStringLiteral("/dst/") + QString::fromStdString(name), 0, false,
                                          false, isDir));
  spin([&] { return done; });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads and writes every file of the tree with a 1 MiB buffer.
double plainCopy(const std::string& tree) {
  const fs::path from = workFolder() / "local" / tree;
  const fs::path to = workFolder() / "copy";
  std::error_code ec;
  fs::remove_all(to, ec);
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  for (const auto& item : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(item.path(), from);
    if (item.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    const int in = ::open(item.path().c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
      if (::write(out, buffer.data(), size_t(n)) != n) std::abort();
    ::close(in);
    ::close(out);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Tree {
  const char* label;
  std::string folder;
  std::string name;
  bool isDir;
  int64_t bytes;
};
const Tree kTrees[] = {{"256 MiB file", "big", "big.bin", false, kBigSize},
                       {"5000 x 4 KiB", "small", "small", true, kSmallCount* kSmallSize}};

std::map<std::string, double>& rates() {
  static std::map<std::string, double> all;
  return all;
}

void record(const Tree& tree) {
  const double panes = rates()[std::string("panes ") + tree.label];
  const double copy = rates()[std::string("copy ") + tree.label];
  if (panes > 0 && copy > 0)
    record_ratio(std::string("file-transfer/") + tree.label + " vs copy", panes / copy,
                 ">=", tree.isDir ? 0.3 : 0.6);
}

// Whether the tree arrived whole under `to`.
bool arrived(const Tree& tree, const fs::path& to) {
  std::error_code ec;
  if (!tree.isDir) return fs::file_size(to / tree.name, ec) == uint64_t(tree.bytes);
  int64_t bytes = 0;
  for (const auto& item : fs::recursive_directory_iterator(to / tree.name, ec))
    if (item.is_regular_file()) bytes += int64_t(item.file_size());
  return bytes == tree.bytes;
}

template <class Run>
void measure(benchmark::State& state, const Tree& tree, const std::string& key, Run run, const fs::path& to) {
  run();  // warm
  double seconds = 0;
  for (auto _ : state) {
    const double s = run();
    state.SetIterationTime(s);
    seconds += s;
    if (!arrived(tree, to)) {
      state.SkipWithError("the tree did not arrive whole");
      return;
    }
  }
  const double rate = double(tree.bytes) * double(state.iterations()) / seconds;
  state.counters["bytes_per_s"] = rate;
  rates()[key + " " + tree.label] = rate;
  record(tree);
}

void JobPath(benchmark::State& state) {
  const Tree& tree = kTrees[state.range(0)];
  measure(
      state, tree, "panes", [&] { return sendThroughPanes(tree.folder); }, workFolder() / "remote" / "dst");
}
void StandinAlone(benchmark::State& state) {
  const Tree& tree = kTrees[state.range(0)];
  measure(
      state, tree, "core", [&] { return sendThroughCore(tree.folder, tree.name, tree.isDir); },
      workFolder() / "remote" / "dst");
}
void PlainCopy(benchmark::State& state) {
  const Tree& tree = kTrees[state.range(0)];
  measure(
      state, tree, "copy", [&] { return plainCopy(tree.folder); }, workFolder() / "copy");
}

BENCHMARK(PlainCopy)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StandinAlone)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JobPath)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  window();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
