// The client side of a channel: connect within a limit, trust the socket only
// when its folder and its server belong to us or to root, and the probe the
// listener runs before it replaces a socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libvelmoran/ipc/auth/auth.h>
#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/process.h>
#include <libvelmoran/platform/macos/system.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/ipc_path.h>

namespace libvelmoran::ipc::fs {

namespace {

using vumo_common::IoError;
using vumo_common::IoErrorKind;
using Connected = tl::expected<IpcConnection, IoError>;

bool ours_or_root(uint32_t uid) {
  return uid == 0 || uid == ::geteuid();
}

// The folder of a socket we are about to trust: a real folder (not a link),
// owned by us or root, writable by nobody else.
tl::expected<void, IoError> check_socket_folder(const std::string& socket_path) {
  const std::string folder = std::filesystem::path(socket_path).parent_path().string();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return tl::unexpected(IoError::from_code(std::error_code(errno, std::generic_category())));
  if (!S_ISDIR(st.st_mode) || !ours_or_root(st.st_uid) || (st.st_mode & 022) != 0)
    return tl::unexpected(IoError(IoErrorKind::Other, fmt::format("untrusted ipc folder: {}", folder)));
  return {};
}

IoError refused(std::string text) {
  return IoError(IoErrorKind::Other, std::move(text));
}

// The folder of a user's socket: that user's alone, so nobody else can have
// put the socket there or swap it (in a sticky /tmp only its owner can move it).
tl::expected<void, IoError> check_user_folder(const std::string& folder, uint32_t uid) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return tl::unexpected(IoError::from_code(std::error_code(errno, std::generic_category())));
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 07777) != 0700)
    return tl::unexpected(refused(fmt::format("untrusted ipc folder: {}", folder)));
  return {};
}

// The process that accepted us ran, from before we connected, the executable
// it must run; when known, as the user it must run as.
tl::expected<void, IoError> check_server_process(int fd, std::optional<uint32_t> uid, const std::string& exe,
                                                 uint64_t connected_by, std::string_view what) {
  const auto peer = platform::macos::peer_credentials(fd);
  if (!peer.uid || (uid && *peer.uid != *uid) || !peer.pid)
    return tl::unexpected(
        refused(fmt::format("untrusted {}: peer_uid={}", what, auth::optional_text(peer.uid))));
  auto path = auth::process_path_from_pid(*peer.pid, connected_by);
  if (!path) return tl::unexpected(refused(fmt::format("untrusted {}: {}", what, path.error())));
  std::error_code ec;
  const auto expected = std::filesystem::canonical(exe, ec);
  if (ec || !auth::same_file(*path, expected.string()))
    return tl::unexpected(refused(fmt::format("untrusted {}: runs '{}'", what, *path)));
  return {};
}

// A live service is root running the service's own executable.
tl::expected<void, IoError> check_service_process(int fd, uint64_t connected_by) {
  const auto own = platform::macos::current_executable();
  if (!own) return tl::unexpected(IoError::from_code(own.error()));
  return check_server_process(fd, 0, *own, connected_by, "service");
}

}  // namespace

boost::asio::awaitable<Connected> ipc_connect(std::string path, uint64_t timeout_ms) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  auto executor = co_await boost::asio::this_coro::executor;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const boost::asio::local::stream_protocol::endpoint endpoint(path);
  LocalSocket socket(executor);
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) co_return tl::unexpected(IoError::from_code(ec));
  boost::asio::steady_timer timer(executor);
  // A server whose backlog is full refuses at once ("try again") rather than
  // letting us wait in line: we try again, a little later each time, until
  // the deadline. Under a flood of connections that the server refuses, room
  // comes up all the time.
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
      break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EINPROGRESS) {
      timer.expires_at(deadline);
      auto outcome = co_await (
          socket.async_wait(LocalSocket::wait_write, boost::asio::as_tuple(boost::asio::use_awaitable)) ||
          timer.async_wait(boost::asio::use_awaitable));
      if (outcome.index() == 1) co_return tl::unexpected(IoError::timed_out());
      int pending = 0;
      socklen_t size = sizeof pending;
      if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
      if (pending != 0)
        co_return tl::unexpected(IoError::from_code(std::error_code(pending, std::system_category())));
      break;
    }
    if (error != EAGAIN && error != EWOULDBLOCK)
      co_return tl::unexpected(IoError::from_code(std::error_code(error, std::system_category())));
    const auto now = Clock::now();
    if (now >= deadline) co_return tl::unexpected(IoError::timed_out());
    timer.expires_at(std::min(deadline, now + pause));
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
  co_return IpcConnection(std::move(socket), kMaxPeerFrame);
}

boost::asio::awaitable<Connected> connect_ipc_channel(uint64_t timeout_ms, std::string postfix) {
  const std::string path = channel_socket_path(postfix);
  if (auto folder = check_socket_folder(path); !folder) co_return tl::unexpected(folder.error());
  auto connection = co_await ipc_connect(path, timeout_ms);
  if (!connection) co_return connection;
  const auto peer = platform::macos::peer_credentials(connection->socket().native_handle());
  if (!peer.uid || !ours_or_root(*peer.uid))
    co_return tl::unexpected(IoError(IoErrorKind::Other, fmt::format("untrusted ipc server at {}", path)));
  co_return connection;
}

boost::asio::awaitable<bool> probe_running_server(std::string postfix) {
  auto connection = co_await connect_ipc_channel(1000, postfix);
  if (!connection) co_return false;
  if (postfix != "_service") co_return true;
  // Another process answering here would take the configuration meant for the service.
  if (!check_service_process(connection->socket().native_handle(), platform::macos::boot_ticks_now()))
    co_return false;
  if (!co_await ipc_send(*connection, Data(data::SyncConfig{}))) co_return false;
  auto answer = co_await ipc_next_timeout(*connection, 1000);
  if (!answer || !*answer) co_return false;
  const auto* sync = std::get_if<data::SyncConfig>(&**answer);
  co_return sync && sync->c.has_value();
}

std::string user_server_executable() {
  const std::string app = vumo_common::config::config_app_name();
  return platform::macos::system_path(fmt::format("/Applications/{}.app/Contents/MacOS/{}", app, app));
}

boost::asio::awaitable<Connected> connect_user_server(uint32_t uid, uint64_t timeout_ms) {
  const std::string folder = platform::macos::system_path(vumo_common::config::ipc_path_for_uid(uid, ""));
  if (auto trusted = check_user_folder(folder, uid); !trusted) co_return tl::unexpected(trusted.error());
  auto connection = co_await ipc_connect(folder + "/ipc", timeout_ms);
  if (!connection) co_return connection;
  const uint64_t connected_by = platform::macos::boot_ticks_now();
  if (auto trusted = check_server_process(connection->socket().native_handle(), uid, user_server_executable(),
                                          connected_by, fmt::format("user server of uid {}", uid));
      !trusted)
    co_return tl::unexpected(trusted.error());
  co_return connection;
}

}  // namespace libvelmoran::ipc::fs
