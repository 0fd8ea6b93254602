/*
 * Runs small TCP services on the loopback address, all on the simulation's io_context. An Acceptor
 * listens and passes each new socket to its owner: Echo copies a socket back to itself, while
 * Joiner opens a second connection and runs one Copy in each direction. Pending handlers hold the
 * shared pointers that keep Copy, Acceptor and sockets alive, and the Acceptor only watches its
 * sockets through weak pointers. The accept loop therefore goes on until close() is called, even
 * if the owner has been dropped.
 */
#include "tunnels.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <list>

namespace standin_core {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const auto kLoopback = asio::ip::address_v4::loopback();

// Copies one direction of a connection until its end, then ends the other side's sending.
class Copy : public std::enable_shared_from_this<Copy> {
 public:
  Copy(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to)
      : from_(std::move(from)), to_(std::move(to)) {}
  // One round reads a block and writes it out, and the next read starts only when the write is
  // done, because both use the same buffer. This also slows the sender to the pace of the
  // receiver.
  void run() {
    from_->async_read_some(asio::buffer(buffer_),
                           [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                             if (ec) {
                               boost::system::error_code ignored;
                               // Only the sending half is shut down, so the opposite direction can
                               // still deliver data, such as a reply sent after the request has
                               // ended.
                               self->to_->shutdown(tcp::socket::shutdown_send, ignored);
                               return;
                             }
                             asio::async_write(*self->to_, asio::buffer(self->buffer_.data(), n),
                                               [self](boost::system::error_code wec, size_t) {
                                                 if (wec) {
                                                   boost::system::error_code ignored;
                                                   // Nothing more can be delivered, so the source is
                                                   // closed, which also ends a read the opposite Copy
                                                   // has pending on it.
                                                   self->from_->close(ignored);
                                                   return;
                                                 }
                                                 self->run();
                                               });
                           });
  }

 private:
  std::shared_ptr<tcp::socket> from_;
  std::shared_ptr<tcp::socket> to_;
  std::array<char, 16384> buffer_{};
};

// Accepts connections and hands each to `serve`; closing stops accepting and closes them all.
class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  using Serve = std::function<void(std::shared_ptr<tcp::socket>)>;
  // Binds and listens right here, so a port that is taken throws from the constructor, and port()
  // gives the real number even when 0 was asked for.
  Acceptor(asio::io_context& io, uint16_t port) : io_(io), acceptor_(io, tcp::endpoint(kLoopback, port)) {}

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void accept(Serve serve) {
    serve_ = std::move(serve);
    acceptNext();
  }

  std::shared_ptr<tcp::socket> keep(std::shared_ptr<tcp::socket> socket) {
    // Drops finished connections first; otherwise the list would grow with every connection ever
    // made.
    std::erase_if(sockets_, [](const std::weak_ptr<tcp::socket>& s) { return s.expired(); });
    sockets_.push_back(socket);
    return socket;
  }

  void close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : sockets_)
      if (auto s = weak.lock()) s->close(ignored);
    sockets_.clear();
  }

  asio::io_context& io() { return io_; }

 private:
  void acceptNext() {
    auto socket = std::make_shared<tcp::socket>(io_);
    acceptor_.async_accept(*socket, [self = shared_from_this(), socket](boost::system::error_code ec) {
      // The is_open test catches an accept that had already completed when close() ran. Other
      // errors skip serving and go on to the next accept.
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (!ec) self->serve_(self->keep(socket));
      self->acceptNext();
    });
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Serve serve_;
  std::list<std::weak_ptr<tcp::socket>> sockets_;
};

class Echo : public EchoServer {
 public:
  explicit Echo(asio::io_context& io) : acceptor_(std::make_shared<Acceptor>(io, 0)) {}
  uint16_t port() const override { return acceptor_->port(); }
  void close() override { acceptor_->close(); }
  void start() {
    acceptor_->accept(
        [](std::shared_ptr<tcp::socket> socket) { std::make_shared<Copy>(socket, socket)->run(); });
  }

 private:
  std::shared_ptr<Acceptor> acceptor_;
};

class Joiner : public Tunnel {
 public:
  Joiner(asio::io_context& io, uint16_t localPort, uint16_t targetPort)
      : acceptor_(std::make_shared<Acceptor>(io, localPort)), target_(targetPort) {}
  void close() override { acceptor_->close(); }
  uint16_t port() const override { return acceptor_->port(); }
  void start() {
    acceptor_->accept(
        [acceptor = std::weak_ptr<Acceptor>(acceptor_), target = target_](std::shared_ptr<tcp::socket> in) {
          auto a = acceptor.lock();
          if (!a) return;
          if (target == 0) {
            boost::system::error_code ignored;
            in->close(ignored);
            return;
          }
          // Kept before connecting, so that close() also reaches a socket whose connect is still
          // pending.
          auto out = a->keep(std::make_shared<tcp::socket>(a->io()));
          out->async_connect(tcp::endpoint(kLoopback, target), [in, out](boost::system::error_code ec) {
            if (ec) {
              boost::system::error_code ignored;
              in->close(ignored);
              return;
            }
            std::make_shared<Copy>(in, out)->run();
            std::make_shared<Copy>(out, in)->run();
          });
        });
  }

 private:
  std::shared_ptr<Acceptor> acceptor_;
  uint16_t target_;
};

}  // namespace

std::shared_ptr<EchoServer> EchoServer::start(Simulation& sim) {
  auto echo = std::make_shared<Echo>(sim.io());
  // The socket has been listening since construction, so a client that connects before start() has
  // run waits in the backlog.
  sim.run([echo] { echo->start(); });
  return echo;
}

std::shared_ptr<Tunnel> startTunnel(Simulation& sim, uint16_t localPort, uint16_t targetPort) {
  auto tunnel = std::make_shared<Joiner>(sim.io(), localPort, targetPort);
  sim.run([tunnel] { tunnel->start(); });
  return tunnel;
}

}  // namespace standin_core
