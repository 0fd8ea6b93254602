// What the release server answers the updater tool, as a TLS server on
// loopback sends it: the input is the whole answer, then the server hangs up.
// The tool's header reader sees each head line as it comes. No answer may
// crash or hang it; a status is reported only once a final head has ended,
// and never for a refused redirect.
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <release_feed/test_ca.h>

#include "http.h"

namespace asio = boost::asio;
using namespace ostlerwick::updater;

namespace {

class AnswerServer {
 public:
  AnswerServer() : tls_(asio::ssl::context::tls_server), acceptor_(io_) {
    char folder[] = "/tmp/glim-fuzz-feed-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const auto ca = release_feed::TestCa::Create(folder, {"localhost"});
    // The tool trusts the test authority through its test hook.
    if (::setenv("GLIM_TEST_CA", ca.ca_file.c_str(), 1) != 0) std::abort();
    tls_.use_certificate_chain_file(ca.cert_file);
    tls_.use_private_key_file(ca.key_file, asio::ssl::context::pem);
    const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(any.protocol());
    acceptor_.bind(any);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }
  void set_answer(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }

 private:
  void serve() {
    for (;;) {
      boost::system::error_code ec;
      asio::ssl::stream<asio::ip::tcp::socket> stream(io_, tls_);
      acceptor_.accept(stream.lowest_layer(), ec);
      if (ec) continue;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      asio::streambuf request;
      asio::read_until(stream, request, "\r\n\r\n", ec);
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      asio::write(stream, asio::buffer(answer), ec);
      stream.shutdown(ec);
    }
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

class CountingSink : public http::Sink {
 public:
  bool OnStatus(long status) override {
    if (status_ != 0 || status < 200) std::abort();  // one final status, after any interim answer
    status_ = status;
    return true;
  }
  bool OnBody(std::string_view) override {
    if (status_ == 0) std::abort();  // no body before the status
    return true;
  }

 private:
  long status_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerServer* server = new AnswerServer;
  server->set_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  CountingSink sink;
  const auto outcome = http::Get("https://localhost:" + std::to_string(server->port()) + "/updates/feed.json",
                                 std::chrono::seconds(10), sink);
  if (!outcome.request_error.empty() && outcome.status != 0) std::abort();
  return 0;
}
