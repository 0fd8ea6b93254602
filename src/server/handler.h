// The request handler: acts on one IPC message and, for most requests, answers
// with one message on the same connection before the next is read.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include <libvelmoran/ipc/channel.h>

namespace libvelmoran::server {

boost::asio::awaitable<void> handle_ipc_request(ipc::IpcConnection& connection, ipc::Data message);

// Acts on a configuration request (SyncConfig, Config, Options,
// ClearTrustedDevices) and gives its answer, if any; none when the message is
// not one of them.
std::optional<std::optional<ipc::Data>> answer_config_request(ipc::Data& message);

// Sends an answer; a failure is only logged, at debug level.
boost::asio::awaitable<void> send_answer(ipc::IpcConnection& connection, ipc::Data answer);

}  // namespace libvelmoran::server
