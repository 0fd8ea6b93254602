// Stands in for a user's server on its IPC channel: listens on the given
// socket (as the given user, when one is named) and answers each question about
// active connections as its mode says. Prints "ready" once it listens.
//   fake_user_server <socket> idle|busy|silent|absent|other|close [uid]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libvelmoran/ipc/channel.h>

namespace asio = boost::asio;
using namespace libvelmoran::ipc;

namespace {

asio::awaitable<void> serve(IpcConnection connection, std::string mode) {
  for (;;) {
    auto question = co_await ipc_decode_data(connection);
    if (!question) co_return;
    if (mode == "close") co_return;
    if (mode == "silent") continue;
    Data answer = data::HasNoActiveConns{mode == "idle"};
    if (mode == "absent") answer = data::HasNoActiveConns{};
    if (mode == "other") answer = data::Close{};
    if (!co_await ipc_send(connection, std::move(answer))) co_return;
  }
}

asio::awaitable<void> accept_loop(LocalAcceptor& acceptor, std::string mode) {
  for (;;) {
    auto connection = co_await ipc_accept(acceptor);
    if (!connection) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(*connection), mode), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (argc > 3) {
    const auto uid = static_cast<uid_t>(std::atoi(argv[3]));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 3;
  }
  ::unlink(argv[1]);
  asio::io_context io;
  LocalAcceptor acceptor(io, asio::local::stream_protocol::endpoint(argv[1]));
  std::printf("ready\n");
  std::fflush(stdout);
  asio::co_spawn(io, accept_loop(acceptor, argv[2]), asio::detached);
  io.run();
  return 0;
}
