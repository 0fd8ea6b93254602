// A FrameStream over a connected TCP socket: each payload is one frame.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <vumo_common/stream.h>

namespace vumo_common {

FrameStream tcp_frame_stream(boost::asio::ip::tcp::socket socket);

}  // namespace vumo_common
