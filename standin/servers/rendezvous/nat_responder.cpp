/*
 * Accepts TCP connections on loopback, optionally sends a made-up key offer on each, then logs
 * every NAT probe and answers it as the script says. The constructor binds the port and starts an
 * accept loop, which starts one coroutine per connection. The coroutines and the owner share one
 * Impl through shared_ptr, so connections still being served outlive the NatResponder. The mutex
 * guards the connection count and the probe log, which the owner reads from its own thread, while
 * the acceptor is closed on the context's thread.
 */
#include "nat_responder.h"

#include <future>
#include <mutex>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vumo_common/rendezvous.h>
#include <vumo_common/stream_tcp.h>

namespace standin {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vumo_common;

struct NatResponder::Impl {
  // Opened step by step because the acceptor's endpoint constructor would turn on address reuse by
  // default. A port already taken makes bind throw system_error, which neighbouring_nat_responders
  // relies on to try again.
  Impl(asio::io_context& io, std::uint16_t port, NatResponderScript script)
      : io(io), acceptor(io), script(script) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(at.protocol());
    acceptor.bind(at);
    acceptor.listen();
  }

  asio::io_context& io;
  tcp::acceptor acceptor;
  NatResponderScript script;
  mutable std::mutex mutex;
  std::size_t connections = 0;
  std::vector<NatProbeSeen> probes;
};

namespace {

using Impl = NatResponder::Impl;

asio::awaitable<void> serve(std::shared_ptr<Impl> server, tcp::socket socket) {
  boost::system::error_code ec;
  // Must be read before the socket is moved into the stream. On an error the endpoint is empty and
  // the port is 0.
  const std::uint16_t client_port = socket.remote_endpoint(ec).port();
  FrameStream stream = tcp_frame_stream(std::move(socket));
  const NatResponderScript script = server->script;
  if (script.offer_key_exchange) {
    RendezvousEnvelope offer;
    // Filler bytes stand where a signed key would be. Whatever the client sends back about the
    // offer is skipped by the loop below, as is any message that is not a probe.
    offer.member = KeyExchangeData{{std::string(96, 'k')}, 1, {}, {}};
    if (!co_await stream_send_bytes(stream, offer)) co_return;
  }
  for (;;) {
    auto payload = co_await stream_next(stream);
    if (!payload || !*payload) co_return;
    auto message = parse_rendezvous_message((*payload)->span());
    const NatProbe* probe = message ? message->get<NatProbe>() : nullptr;
    if (!probe) continue;
    {
      // Logged before the reply is chosen, so Silent and Close scripts record the probe too. The
      // block ends the lock before the next co_await.
      std::lock_guard lock(server->mutex);
      server->probes.push_back({probe->serial, client_port});
    }
    RendezvousEnvelope reply;
    switch (script.reply) {
      case NatReply::Silent:
        continue;
      case NatReply::Close:
        co_return;
      case NatReply::ObservedPort:
        // The sum is made in int and is not wrapped: port 50000 with offset 5 is reported as
        // 50005, and 65535 with offset 1 as 65536.
        reply.member = NatProbeReply{client_port + script.port_offset, std::nullopt, {}};
        break;
      case NatReply::OtherMessage:
        reply.member = RelayedHttpResponse{200, {}, "{}", {}, {}};
        break;
    }
    if (!co_await stream_send_bytes(stream, reply)) co_return;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Impl> server) {
  for (;;) {
    auto [ec, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor in the destructor completes the pending accept with an error, which
    // ends the loop.
    if (ec) co_return;
    {
      std::lock_guard lock(server->mutex);
      ++server->connections;
    }
    asio::co_spawn(server->acceptor.get_executor(), serve(server, std::move(socket)), asio::detached);
  }
}

}  // namespace

NatResponder::NatResponder(asio::io_context& io, std::uint16_t port, NatResponderScript script)
    : impl_(std::make_shared<Impl>(io, port, script)) {
  asio::co_spawn(io, accept_loop(impl_), asio::detached);
}

NatResponder::~NatResponder() {
  // The acceptor belongs to the context's thread; the port refuses connections
  // once this returns.
  auto close = [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  };
  asio::io_context& io = impl_->io;
  // Posting and waiting from the context's own thread would block that thread on itself, and a
  // stopped context would not run the handler, so both cases close directly.
  if (io.stopped() || io.get_executor().running_in_this_thread()) {
    close();
    return;
  }
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::post(io, [close, &closed] {
    close();
    closed.set_value();
  });
  // The handler refers to the local promise, so this wait also keeps that promise alive until the
  // handler has used it.
  done.wait();
}

std::uint16_t NatResponder::port() const {
  // With a requested port of 0 this is the one the system picked.
  return impl_->acceptor.local_endpoint().port();
}

std::size_t NatResponder::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::vector<NatProbeSeen> NatResponder::probes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->probes;
}

std::pair<std::unique_ptr<NatResponder>, std::unique_ptr<NatResponder>> neighbouring_nat_responders(
    asio::io_context& io, NatResponderScript first, NatResponderScript second) {
  // The system picks the first port; the one below it is taken when free,
  // else another pair is tried.
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto upper = std::make_unique<NatResponder>(io, 0, first);
    // The lower port would be 1023 or less here, a range that commonly needs privileges to bind.
    if (upper->port() <= 1024) continue;
    try {
      // If the system gave 50001, this tries 50000. When that is taken, upper is destroyed at the
      // end of the round, so io must be running on another thread or be stopped for its destructor
      // to finish.
      auto lower = std::make_unique<NatResponder>(io, static_cast<std::uint16_t>(upper->port() - 1), second);
      return {std::move(upper), std::move(lower)};
    } catch (const boost::system::system_error&) {
    }
  }
  throw std::runtime_error("no two neighbouring free ports on 127.0.0.1");
}

}  // namespace standin
