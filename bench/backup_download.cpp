// A 256 MiB cloud backup through the account client's downloadWrenfold (the
// checks, a flush after every piece, the progress callback) against a plain
// GET of the same URL into a file, both from the account stand-in on
// loopback in the same run. Also the peak RSS growth of the download against
// the size of the body: it must stream, never hold the file.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <standin_account/account_server.h>

#include "ratio.h"
#include "session/glimmerstead_api.h"

namespace {

using app::models::GlimmersteadApi;

// 268,435,456 bytes. The same figure sets the length of the streamed answer, the bytes counted per
// iteration and the divisor of the memory growth, so the three stay in step when it changes.
constexpr qint64 kSize = qint64(256) << 20;
const QString kSite = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
const QString kBackup = QStringLiteral("aaaabbbb-cccc-4ddd-8eee-ffff00001111");
const std::string kToken = "gss_" + std::string(43, 'b');

// Results handed from the benchmarks to main. The two times are seconds of the last iteration, the
// growth is the largest of all iterations as a fraction of the body. A time still at zero tells
// main that its benchmark did not run, for example because a filter left it out.
double g_download = 0, g_plain = 0, g_rssGrowth = 0;

// Drives the event loop on the calling thread, so the predicate must be one that events handled
// here can turn true.
template <class Pred>
void spin(Pred done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Peak resident memory since the last reset, in bytes.
qint64 peakRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The kernel prints the figure in kB: substr(6) drops the label, stoll skips the blanks and
  // stops at the unit. "VmHWM: 51200 kB" gives 52,428,800.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

qint64 currentRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// Writing 5 makes Linux lower the peak to the present resident size. The temporary stream closes
// at the end of the statement, so the reset has happened before the caller reads on. Without it,
// an earlier peak would count against a later iteration.
void resetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Setup {
  Setup() : server(kToken) {
    standin::AccountAnswer body{200, "", "application/zip"};
    body.streamLength = kSize;
    server.answer("GET", path(), body);
    app::models::GlimmersteadApiOptions o;
    o.origin = QString::fromStdString(server.origin());
    o.extraCaFile = QString::fromStdString(server.caFile());
    api = GlimmersteadApi::create(o);
    bool done = false;
    // The closure must outlive the coroutine, because the reference captures live in the closure
    // and not in the coroutine's frame. Naming it and spinning before the constructor returns
    // ensures that.
    auto login = [&]() -> QCoro::Task<void> {
      app::models::GlimmersteadBody credentials{{"email", "bench@x.test"}, {"password", "x"}};
      co_await api->request(QStringLiteral("/api/login"), credentials);
      done = true;
    };
    auto running = login();
    spin([&] { return done; });
  }
  static std::string path() {
    return "/api/modules/wrenfold/sites/" + kSite.toStdString() + "/backups/" + kBackup.toStdString() +
           "/download";
  }
  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  standin::AccountServer server;
  std::shared_ptr<GlimmersteadApi> api;
  QTemporaryDir dir;
};

// Built on the first call, ahead of the timed loops, so the login is in neither measurement.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_DownloadWrenfold(benchmark::State& state) {
  Setup& s = setup();
  const QString target = s.dir.filePath(QStringLiteral("backup.zip"));
  for (auto _ : state) {
    QFile::remove(target);
    resetPeakRss();
    const qint64 before = currentRss();
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    qint64 calls = 0;
    auto download = [&]() -> QCoro::Task<void> {
      co_await s.api->downloadWrenfold(kSite, kBackup, target, [&](qint64, qint64) { ++calls; });
      done = true;
    };
    auto running = download();
    spin([&] { return done; });
    g_download = timer.nsecsElapsed() / 1e9;
    // Holding the whole body would push this to about 1; the limit of 0.1 allows roughly 25.6 MiB.
    g_rssGrowth = std::max(g_rssGrowth, double(peakRss() - before) / double(kSize));
    state.SetIterationTime(g_download);
    state.counters["progress_calls"] = double(calls);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_PlainGet(benchmark::State& state) {
  Setup& s = setup();
  QNetworkAccessManager manager;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(s.server.caFile())));
  const QString target = s.dir.filePath(QStringLiteral("plain.zip"));
  for (auto _ : state) {
    QFile file(target);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QNetworkRequest request(QUrl(QString::fromStdString(s.server.origin() + Setup::path())));
    request.setSslConfiguration(tls);
    request.setRawHeader("Cookie", QByteArray::fromStdString("__Host-qx_session=" + kToken));
    QElapsedTimer timer;
    timer.start();
    QNetworkReply* reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { file.write(reply->readAll()); });
    spin([&] { return reply->isFinished(); });
    // Takes whatever is still buffered once the reply has finished; closing the file before the
    // timer is read counts its flush too.
    file.write(reply->readAll());
    file.close();
    g_plain = timer.nsecsElapsed() / 1e9;
    reply->deleteLater();
    state.SetIterationTime(g_plain);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The download first: the plain GET's buffers would stay resident and hide its growth.
BENCHMARK(BM_DownloadWrenfold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Plain time over download time, so higher is better: 0.40 s against 0.50 s gives 0.8, the
  // lowest ratio that meets the goal.
  if (g_download > 0 && g_plain > 0)
    record_ratio("backup-download/256 MiB vs plain GET", g_plain / g_download, ">=", 0.8);
  if (g_download > 0) record_ratio("backup-download/peak RSS growth vs body", g_rssGrowth, "<=", 0.1);
  print_ratios();
  return 0;
}
