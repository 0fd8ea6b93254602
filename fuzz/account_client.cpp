// The account server's answers as the technician app's client reads them:
// the input after its first byte is the whole HTTP answer from a server on
// loopback. The first byte chooses the exchange (sign-in, its completion,
// a QuickSupport request, a plain read). Whatever the answer, the client
// returns a JSON object or throws its one error type, never anything else.
#include <stdlib.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QtGlobal>
#include <cstdlib>
#include <string_view>

#include "session/glimmerstead_api.h"
#include "support/answer_server.h"

using namespace app::models;

namespace {

struct Exchange {
  const char* path;
  std::optional<GlimmersteadBody> body;
};

QCoro::Task<void> run(std::shared_ptr<GlimmersteadApi> api, Exchange exchange, bool& done) {
  try {
    const QString path = QString::fromLatin1(exchange.path);
    if (exchange.body)
      (void)co_await api->request(path, *exchange.body);
    else
      (void)co_await api->request(path);
  } catch (const GlimmersteadError& e) {
    if (e.retryAfter && (e.status != 429 || *e.retryAfter < 1 || *e.retryAfter > 60)) std::abort();
  }
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_support::AnswerServer* server = [] {
    static int argc = 1;
    static char name[] = "account_client";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return new fuzz_support::AnswerServer;
  }();
  if (size < 1) return 0;
  server->set_answer(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  static const Exchange exchanges[] = {
      {"/api/login", GlimmersteadBody{{"email", "a@b.c"}, {"password", "pw"}, {"remember", true}}},
      {"/api/sign-in/complete", GlimmersteadBody{{"confirm", true}, {"code", "123456"}}},
      {"/api/quick-support/request", GlimmersteadBody{{"code", "ABCD"}}},
      {"/api/devices", std::nullopt},
  };
  GlimmersteadApiOptions options;
  options.origin = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
  options.timeLimit = std::chrono::seconds(10);
  bool done = false;
  QCoro::waitFor(run(GlimmersteadApi::create(options), exchanges[data[0] % 4], done));
  if (!done) std::abort();
  return 0;
}
