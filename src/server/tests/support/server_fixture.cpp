/*
 * Runs an IPC server inside the test process and talks to it through a plain blocking socket. The
 * fixture points HOME at a temporary directory, then runs the server loop on an io_context driven
 * by one thread; start() returns once that loop listens or has failed. On the client side,
 * messages are encoded, given a header and sent, while everything received passes through
 * read_exact, which keeps the closed_ flag.
 */
#include "server_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include <boost/asio/co_spawn.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/ipc/message.h>
#include <test_store.h>
#include <vumo_common/bytes_codec.h>
#include <vumo_common/config/files.h>

namespace libvelmoran::server::testing {

using Clock = std::chrono::steady_clock;

// A failed connect does not throw: fd_ becomes -1, so sends fail at once, while poll ignores the
// negative descriptor and receives run to their limit.
RawClient::RawClient(const std::string& socket_path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and end the test
    // process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawClient::send_frame(std::string_view payload) {
  return send_bytes(frame_of(payload));
}

bool RawClient::send(const ipc::Data& message) {
  return send_frame(encoded(message));
}

void RawClient::shutdown_write() {
  ::shutdown(fd_, SHUT_WR);
}

// The deadline is absolute, so several reads can share one limit. End of stream or a receive error
// sets closed_; a timeout leaves it false.
bool RawClient::read_exact(char* out, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd p {
      fd_, POLLIN, 0
    };
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t got = ::recv(fd_, out, n, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::string> RawClient::receive_frame(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  uint8_t first;
  if (!read_exact(reinterpret_cast<char*>(&first), 1, deadline)) return std::nullopt;
  const size_t header_size = (first & 3) + 1;
  uint8_t header[4] = {first, 0, 0, 0};
  if (header_size > 1 && !read_exact(reinterpret_cast<char*>(header + 1), header_size - 1, deadline))
    return std::nullopt;
  // The bytes are little-endian, with the size above the two low bits: 0xB1 0x04 gives 1201, whose
  // low bits 01 mean two header bytes, and 1201 >> 2 is a 300-byte payload.
  uint32_t value = 0;
  for (size_t i = 0; i < header_size; ++i) value |= static_cast<uint32_t>(header[i]) << (8 * i);
  std::string payload(value >> 2, '\0');
  if (!read_exact(payload.data(), payload.size(), deadline)) return std::nullopt;
  return payload;
}

std::optional<ipc::Data> RawClient::receive(std::chrono::milliseconds limit) {
  auto payload = receive_frame(limit);
  if (!payload) return std::nullopt;
  auto message = ipc::decode_data(*payload);
  if (!message) return std::nullopt;
  return *message;
}

// Discards whatever still arrives before the end of the stream, so answers not yet read are lost
// to later receive calls.
bool RawClient::wait_closed(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char sink[256];
  while (!closed_) {
    if (!read_exact(sink, 1, deadline) && !closed_) return false;
  }
  return true;
}

std::string frame_of(std::string_view payload) {
  uint8_t header[4];
  const size_t n = vumo_common::write_frame_header(payload.size(), header);
  return std::string(reinterpret_cast<const char*>(header), n) + std::string(payload);
}

std::string encoded(const ipc::Data& message) {
  auto text = ipc::encode_data(message);
  return text ? *text : std::string();
}

// A SyncConfig without a pair is the question; an answer without one also yields none.
std::optional<ipc::ConfigPair> ask_config(RawClient& client) {
  if (!client.send(ipc::Data(ipc::data::SyncConfig{}))) return std::nullopt;
  auto answer = client.receive();
  auto* sync = answer ? std::get_if<ipc::data::SyncConfig>(&*answer) : nullptr;
  if (!sync) return std::nullopt;
  return sync->c;
}

void ServerFixture::SetUp() {
  if (const char* home = std::getenv("HOME")) saved_home_ = home;
  std::filesystem::create_directories(home());
  ::setenv("HOME", home().c_str(), 1);
  vumo_common::testing::use_test_store();
}

void ServerFixture::TearDown() {
  // The server thread is joined before HOME changes back, so it never runs while the environment
  // is being altered.
  stop();
  ::setenv("HOME", saved_home_.c_str(), 1);
}

std::filesystem::path ServerFixture::config_dir() const {
  return vumo_common::config::config_path();
}

bool ServerFixture::start(const std::string& postfix, ServerLimits limits) {
  socket_path_ = ipc::fs::channel_socket_path(postfix);
  std::promise<bool> listening;
  auto ready = listening.get_future();
  boost::asio::co_spawn(runtime_,
                        ipc_server_loop(postfix, limits, [&listening] { listening.set_value(true); }),
                        [this, &listening](std::exception_ptr, tl::expected<void, std::string> outcome) {
                          if (!outcome) error_ = outcome.error();
                          listening.set_value(false);
                        });
  // The loop is queued before the thread starts, because run() returns at once when it has no
  // work.
  thread_ = std::thread([this] { runtime_.run(); });
  const bool ok = ready.get();
  if (!ok) stop();
  return ok;
}

void ServerFixture::stop() {
  // Stopping comes first, or the join would wait for as long as the loop serves. The context is
  // not restarted, so a fixture serves one start.
  runtime_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace libvelmoran::server::testing
