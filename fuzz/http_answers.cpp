// HTTP answers as a server on loopback sends them: the input after its first
// byte is the whole answer, then the server hangs up. The first byte chooses
// the client that reads it: the API client's POST (head and body through its
// own parser) or the service's blocking client (GET or HEAD). No answer may
// crash or hang a reader; an accepted answer's status is a real one.
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <string>
#include <string_view>

#include <libvelmoran/vumos_http/http_client.h>
#include <vumo_common/api_http.h>

#include "support/answer_server.h"

namespace {

using fuzz_support::AnswerServer;

AnswerServer& server() {
  static AnswerServer* instance = [] {
    // Settings (no proxy) come from a home of its own.
    char home[] = "/tmp/glim-fuzz-http-XXXXXX";
    if (!::mkdtemp(home) || ::setenv("HOME", home, 1) != 0) std::abort();
    return new AnswerServer;
  }();
  return *instance;
}

boost::asio::awaitable<void> post_once(std::string url, bool& done) {
  const auto client = vumo_common::build_http_client_with_proxy(vumo_common::TlsType::Plain, false);
  vumo_common::HttpHeaders headers;
  headers.emplace_back("Content-Type", "application/json");
  auto reply =
      co_await client.post(std::move(url), "{}", std::move(headers), std::chrono::milliseconds(5000));
  if (reply && (reply->status < 100 || reply->status > 999)) std::abort();
  done = true;
}

void api_post(const std::string& url) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(io, post_once(url, done), boost::asio::detached);
  io.run();
  if (!done) std::abort();
}

void service_get(const std::string& url, bool head) {
  using namespace libvelmoran::vumos_http;
  auto client = build_blocking_http_client(TlsType::Plain, false, {std::chrono::milliseconds(5000)});
  if (!client) std::abort();
  auto response = head ? client->head(url) : client->get(url);
  if (response && (response->status < 100 || response->status > 999)) std::abort();
  if (response) (void)response->header("content-type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AnswerServer& answers = server();
  if (size < 1) return 0;
  answers.set_answer(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::string url = "http://127.0.0.1:" + std::to_string(answers.port()) + "/api/fuzz";
  switch (data[0] % 3) {
    case 0:
      api_post(url);
      break;
    case 1:
      service_get(url, false);
      break;
    default:
      service_get(url, true);
  }
  return 0;
}
