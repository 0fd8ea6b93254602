// The switch-grant registration: before two sides of a connection swap roles,
// the device tells the API server that a switch code is about to be used,
// without revealing it, signed with the device key and stamped with the time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace libvelmoran::vumos_http {

// Base64 of SHA-256 of the code.
std::string switch_code_hash(std::string_view code);
// Base64 of SHA-256 of the verifier label, a zero byte and the code hash.
std::string switch_code_verifier(std::string_view code);

using UnixClock = std::function<std::int64_t()>;  // whole seconds since 1970

// Registers the code with the API server and logs the outcome; a time stamp
// the server rejects is retried once with the server's time, unless that time
// is more than a day from the local clock.
boost::asio::awaitable<void> register_switch_grant(std::string code, UnixClock now = {});

}  // namespace libvelmoran::vumos_http
