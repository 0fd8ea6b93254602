// The socket folder of the IPC channels and what is allowed in it: the listener
// set-up that hardens the folder before binding, the removal of stale entries
// through the folder's descriptor, the probe for a live server, and the client
// connect that trusts a socket only when its folder and its server are ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <tl/expected.hpp>

#include <libvelmoran/ipc/channel.h>

namespace libvelmoran::ipc::fs {

inline constexpr std::string_view kFsLogTarget = "libvelmoran::ipc::ipc_fs";
inline constexpr std::string_view kIpcLogTarget = "libvelmoran::ipc";

// The largest frame taken from a peer. The biggest message these channels act
// on is a whole configuration (both records with their options and trusted
// devices), a few kilobytes in practice; anything near this size is hostile.
inline constexpr std::size_t kMaxPeerFrame = 1024 * 1024;

// A failed file-system step: the system error (its kind) and the text to log.
struct FsError {
  std::error_code code;
  std::string message;
};

// "_service" and every "_uinput_..." channel are shared between users and guarded.
bool is_protected_channel(std::string_view postfix);

// Where the channel's socket lives, seen through the system root.
std::string channel_socket_path(std::string_view postfix);

// Removes one entry of an open folder without following links; a missing entry
// is no error and a folder goes only when empty.
tl::expected<void, FsError> remove_parent_entry(int dir_fd, std::string_view parent, std::string_view entry);

// The pid a previous server left in its pid file, when it reads as one.
std::optional<uint64_t> read_pid_file(const std::string& path);

// Connects to a socket path within the time limit. While the server's backlog
// is full the connect is tried again, until the limit.
boost::asio::awaitable<tl::expected<IpcConnection, vumo_common::IoError>> ipc_connect(std::string path,
                                                                                      uint64_t timeout_ms);

// Connects to a channel of the effective user. The socket is trusted only when
// its folder is a real folder owned by us (or root) that nobody else may write
// to, and the process serving it runs as us (or root); anything else is refused
// before a byte is exchanged.
boost::asio::awaitable<tl::expected<IpcConnection, vumo_common::IoError>> connect_ipc_channel(
    uint64_t timeout_ms, std::string postfix);

// Whether a live server answers on the channel; on "_service" only a server
// that runs as root from the service's own executable and answers a
// configuration question with the configuration counts.
boost::asio::awaitable<bool> probe_running_server(std::string postfix);

// The executable a user's server runs: the installed app's main executable.
std::string user_server_executable();

// Connects to the main channel of the user's server, trusted with what it
// answers only when the socket's folder is a real folder (not a link) of that
// user's alone (mode 0700), and the process serving it runs as that user from
// the installed app's executable. Anything else is refused before a byte is
// exchanged.
boost::asio::awaitable<tl::expected<IpcConnection, vumo_common::IoError>> connect_user_server(
    uint32_t uid, uint64_t timeout_ms);

// The console device's owner as the listing tool shows it ("-n": the numeric
// uid); absent when the tool cannot run or prints no such line. The tool is
// started by its absolute path, never looked up through the search path.
std::optional<std::string> active_console_uid(std::string_view option);
// The third field of the first line that has at least three, as listings give it.
std::optional<std::string> listing_owner(std::string_view output);

// Secures the folder, clears what a dead server left, binds and announces the
// channel's socket; the error text says which step failed.
boost::asio::awaitable<tl::expected<LocalAcceptor, std::string>> bind_ipc_listener(std::string postfix);

}  // namespace libvelmoran::ipc::fs
