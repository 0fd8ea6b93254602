// Small operations of the service core that other modules call: the text form
// of a key fingerprint, and the options that the user side holds.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace libvelmoran::common {

// Lower-case hexadecimal in groups of four digits (two bytes) separated by
// single spaces; the last group is shorter for an odd byte count.
std::string format_fingerprint(std::span<const uint8_t> bytes);

// The only options taken from the user side: where the servers are and how to
// reach them. Anything else the user side holds stays as the service has it.
bool user_side_option_allowed(std::string_view key);

// Asks the server on the main channel of the effective user for its options
// (1000 ms to connect, 1000 ms for the answer) and stores the allowed ones
// locally. Gives the effective options after that, or as they were when the
// user side could not be asked or did not answer with options.
boost::asio::awaitable<std::map<std::string, std::string>> ipc_options_round_trip();

}  // namespace libvelmoran::common
