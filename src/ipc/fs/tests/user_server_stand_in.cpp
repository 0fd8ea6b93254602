// Stands in for a user's server on its main IPC channel, answering by script:
//   user_server_stand_in <socket> <script.json> <requests.log> [uid]
// The script maps a request's variant name to what is done with it:
// {"do":"answer","frame":TEXT} sends TEXT as one frame; "half" sends the frame's
// header and half of TEXT and then nothing more; "silent" never answers; a
// variant not in the script closes the connection. Every request is written to
// the log, one line each, before it is acted on. Prints "ready" once it listens
// (as the uid, when one is named).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <libvelmoran/ipc/channel.h>
#include <libvelmoran/ipc/message.h>
#include <vumo_common/bytes_codec.h>

namespace asio = boost::asio;
using namespace libvelmoran::ipc;

namespace {

nlohmann::json script;
std::string log_path;

void log_request(const std::string& line) {
  std::ofstream(log_path, std::ios::app) << line << "\n";
}

asio::awaitable<void> serve(IpcConnection connection) {
  for (;;) {
    auto request = co_await ipc_decode_data(connection);
    if (!request) co_return;
    if (!*request) continue;
    const std::string name(data_name(**request));
    log_request(encode_data(**request).value_or(name));
    if (!script.contains(name)) co_return;
    const auto& step = script[name];
    const std::string what = step.value("do", "");
    if (what == "silent") continue;
    const std::string text = step.value("frame", "");
    uint8_t header[4];
    const size_t header_size = vumo_common::write_frame_header(text.size(), header);
    std::string bytes(reinterpret_cast<const char*>(header), header_size);
    bytes += what == "half" ? text.substr(0, text.size() / 2) : text;
    auto [ec, n] = co_await asio::async_write(connection.socket(), asio::buffer(bytes),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (what == "half") {
      // Holds the connection open with the frame unfinished.
      auto rest = co_await ipc_decode_data(connection);
      (void)rest;
      co_return;
    }
  }
}

asio::awaitable<void> accept_loop(LocalAcceptor& acceptor) {
  for (;;) {
    auto connection = co_await ipc_accept(acceptor);
    if (!connection) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(*connection)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::ifstream in(argv[2]);
  script = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!script.is_object()) return 2;
  log_path = argv[3];
  if (argc > 4) {
    const auto uid = static_cast<uid_t>(std::atoi(argv[4]));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 3;
  }
  ::unlink(argv[1]);
  asio::io_context io;
  LocalAcceptor acceptor(io, asio::local::stream_protocol::endpoint(argv[1]));
  std::printf("ready\n");
  std::fflush(stdout);
  asio::co_spawn(io, accept_loop(acceptor), asio::detached);
  io.run();
  return 0;
}
