// What a proxy answers during its handshake, as a stream: SOCKS5 method,
// login and connect replies, and the CONNECT answer head read line by line.
// The input is all the proxy ever sends, then it hangs up. No input may crash
// or hang a reader; an accepted HTTP head leaves what followed it unread.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <string_view>

#include <vumo_common/proxy.h>
#include <vumo_common/socket_client.h>

using namespace vumo_common;
namespace asio = boost::asio;

namespace {

// A connected pair whose far end has sent `bytes` and closed its sending side.
// The near end sits in a TCP socket object; reads and writes are all it needs.
asio::ip::tcp::socket proxy_side(asio::io_context& io, std::string_view bytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), fds[0]);
  // The far end stays open for reading, so the handshake's own writes succeed;
  // it is closed when the run ends.
  static thread_local int far = -1;
  if (far >= 0) ::close(far);
  far = fds[1];
  return socket;
}

const TargetAddress kTarget{TargetAddress::Domain{"relay.example", 21117}};

asio::awaitable<void> handshake(ProxyStream stream, int mode, std::string_view answer, bool& done) {
  if (mode == 2) {
    static const ProxyConnector connector = *parse_proxy_url("http://127.0.0.1:3128", 1000);
    auto tunnel = co_await http_connect_exchange(std::move(stream), connector, kTarget);
    if (tunnel) {
      // What followed the head is the tunnel's first bytes.
      const std::size_t head = answer.find("\r\n\r\n");
      if (head == std::string_view::npos) std::abort();
      std::string rest(answer.size() - head - 4, '\0');
      auto [ec, n] =
          co_await asio::async_read(*tunnel, asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
      if (n != rest.size() || rest != answer.substr(head + 4)) std::abort();
    }
  } else {
    std::optional<ProxyCredentials> login;
    if (mode == 1) login = ProxyCredentials{"user", "secret"};
    (void)co_await socks5_connect(std::move(stream), login, kTarget);
  }
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Within one socket buffer, so the writes above never block.
  if (size < 1 || size > 60000) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, handshake(ProxyStream(proxy_side(io, answer)), data[0] % 3, answer, done),
                 asio::detached);
  io.run();
  if (!done) std::abort();  // a reader waited on a stream that had ended
  return 0;
}
