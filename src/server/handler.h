// The request handler: acts on one IPC message and, for most requests, answers
// with one message on the same connection before the next is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <libvelmoran/ipc/channel.h>

namespace libvelmoran::server {

boost::asio::awaitable<void> handle_ipc_request(ipc::IpcConnection& connection, ipc::Data message);

// Acts on a configuration request (SyncConfig, Config, Options, Socks, SocksWs,
// RemoveTrustedDevices, ClearTrustedDevices) and sends its answer, if any;
// false when the message is not one of them.
boost::asio::awaitable<bool> handle_config_request(ipc::IpcConnection& connection, ipc::Data& message);

// What a Close request does before the process ends: every key still held is
// released, and in a per-user server ("--server") privacy mode is turned off
// for the process itself (connection 0).
void release_before_close(bool is_server);

// The largest measured rendezvous latency (0 before any) and whether the
// identity key is confirmed, as OnlineStatus answers.
std::pair<int64_t, bool> config_get_online_state();

// Sends an answer; a failure is only logged, at debug level.
boost::asio::awaitable<void> send_answer(ipc::IpcConnection& connection, ipc::Data answer);

}  // namespace libvelmoran::server
