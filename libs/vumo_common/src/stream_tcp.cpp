#include "stream_tcp.h"

#include <sodium.h>

#include "framed_connection.h"

namespace vumo_common {
namespace {

class TcpTransport final : public PayloadTransport {
 public:
  explicit TcpTransport(boost::asio::ip::tcp::socket socket) : connection_(std::move(socket)) {
    boost::system::error_code ec;
    const auto endpoint = connection_.stream().local_endpoint(ec);
    if (!ec) local_ = {endpoint.address().to_string(), endpoint.port()};
  }

  boost::asio::awaitable<tl::expected<void, IoError>> send(std::vector<std::uint8_t> payload) override {
    co_return co_await connection_.send(payload);
  }
  // Sealed straight into the write buffer: no ciphertext vector, no copy of it.
  boost::asio::awaitable<tl::expected<void, IoError>> send_sealed(std::vector<std::uint8_t> plaintext,
                                                                 SessionCipher& cipher) override {
    co_return co_await connection_.send_filled(
        plaintext.size() + crypto_secretbox_MACBYTES,
        [&](std::span<std::uint8_t> room) { cipher.encrypt_into(plaintext, room); });
  }
  boost::asio::awaitable<NextResult> next() override { co_return co_await connection_.next(); }
  LocalAddress local_address() const override { return local_; }

 private:
  FramedConnection<boost::asio::ip::tcp::socket> connection_;
  LocalAddress local_;
};

}  // namespace

FrameStream tcp_frame_stream(boost::asio::ip::tcp::socket socket) {
  return FrameStream(std::make_unique<TcpTransport>(std::move(socket)));
}

}  // namespace vumo_common
