// Whether anyone is being served remotely: every user with a graphical login
// session is asked, over that user's own IPC channel, whether their server has
// an active connection. Fails closed: an unreachable, foreign, silent or odd
// answer counts as "in a session".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <libvelmoran/updater/command.h>
#include <libvelmoran/updater/error.h>

namespace libvelmoran::updater {

// Users with a graphical session, ascending, never empty (root when nobody).
std::vector<uint32_t> list_gui_session_uids(const CommandRunner& run = system_command_runner());

// How long a user's server may take to accept the connection and to answer.
struct ProbeLimits {
  uint64_t connect_ms = 1000;
  uint64_t answer_ms = 1000;
};

// True when every asked user's server answered that it has no active connection.
boost::asio::awaitable<tl::expected<bool, std::string>> query_user_active_connections(
    CommandRunner run = system_command_runner(), ProbeLimits limits = {});

// Blocking; false (after a warning line) whenever the state cannot be determined.
bool probe_active_sessions(const CommandRunner& run = system_command_runner(), ProbeLimits limits = {});

// The executable every asked server must run: the installed app's main executable.
std::string expected_user_server_executable();

}  // namespace libvelmoran::updater
