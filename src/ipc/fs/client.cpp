// The client side of a channel: connect within a limit, trust the socket only
// when its folder and its server belong to us or to root, and the probe the
// listener runs before it replaces a socket.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/process.h>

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

}  // namespace

boost::asio::awaitable<Connected> ipc_connect(std::string path, uint64_t timeout_ms) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  LocalSocket socket(executor);
  boost::asio::steady_timer timer(executor, std::chrono::milliseconds(timeout_ms));
  auto outcome = co_await (socket.async_connect(boost::asio::local::stream_protocol::endpoint(path),
                                                boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                           timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 1) co_return tl::unexpected(IoError::timed_out());
  auto [ec] = std::get<0>(outcome);
  if (ec) co_return tl::unexpected(IoError::from_code(ec));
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
  if (!co_await ipc_send(*connection, Data(data::SyncConfig{}))) co_return false;
  auto answer = co_await ipc_next_timeout(*connection, 1000);
  if (!answer || !*answer) co_return false;
  const auto* sync = std::get_if<data::SyncConfig>(&**answer);
  co_return sync && sync->c.has_value();
}

}  // namespace libvelmoran::ipc::fs
