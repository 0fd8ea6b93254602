// The service's IPC server: one listening socket per channel, served on a
// single-threaded runtime. Each accepted peer is authorised on the protected
// channels and then served by a connection task of its own, which hands every
// message to the request handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <libvelmoran/ipc/channel.h>
#include <libvelmoran/ipc/fs/ipc_fs.h>

namespace libvelmoran::server {

inline constexpr std::string_view kIpcLogTarget = "libvelmoran::ipc";

// What one peer may cost the server. A peer past a limit is dropped with a log
// line; the others are served on.
struct ServerLimits {
  // Frames announcing more are refused before any room is made for them.
  std::size_t max_frame = ipc::fs::kMaxPeerFrame;
  // A frame must be whole within this from its first byte, however it trickles
  // in; a peer that is later is dropped. Waiting between frames has no limit.
  std::chrono::milliseconds frame_deadline = std::chrono::seconds(10);
  // Open connections in all, and per peer process. A newcomer past either
  // takes the slot of the oldest connection (of its own process when its
  // share is full), whatever that one is doing: a new peer is always served.
  std::size_t max_connections = 256;
  std::size_t max_connections_per_process = 16;
};

// Builds the runtime and serves the channel until its set-up fails.
tl::expected<void, std::string> serve_ipc(std::string_view postfix);

// Binds the channel (then calls on_listening) and serves it; completes only
// when the set-up fails, with its error.
boost::asio::awaitable<tl::expected<void, std::string>> ipc_server_loop(
    std::string postfix, ServerLimits limits = {}, std::function<void()> on_listening = {});

// Serves one authorised connection until it ends.
boost::asio::awaitable<void> ipc_connection_task(std::string postfix, ipc::IpcConnection connection,
                                                 ServerLimits limits);

}  // namespace libvelmoran::server
