// The NAT-test side of a rendezvous server on 127.0.0.1: it offers a key
// exchange that the client may pass over, then answers every NAT probe with
// the source port it saw (moved by an offset), or as scripted otherwise. The
// NAT test needs two of them on neighbouring ports.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace standin {

enum class NatReply {
  ObservedPort,  // the client's source port plus port_offset
  Silent,        // reads the probe, answers nothing, keeps the connection
  Close,         // closes on the probe
  OtherMessage,  // a relayed HTTP answer in place of the probe's
};

struct NatResponderScript {
  NatReply reply = NatReply::ObservedPort;
  std::int32_t port_offset = 0;
  bool offer_key_exchange = true;
};

struct NatProbeSeen {
  std::int32_t serial = 0;
  std::uint16_t client_port = 0;
};

class NatResponder {
 public:
  // Listens on the port (0: one the system picks). `io` runs on one thread
  // other than the owner's, or is stopped by the time this is destroyed.
  NatResponder(boost::asio::io_context& io, std::uint16_t port, NatResponderScript script = {});
  ~NatResponder();
  NatResponder(const NatResponder&) = delete;
  NatResponder& operator=(const NatResponder&) = delete;

  std::uint16_t port() const;
  std::size_t connections() const;
  std::vector<NatProbeSeen> probes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Two responders, the second on the port just below the first's.
std::pair<std::unique_ptr<NatResponder>, std::unique_ptr<NatResponder>> neighbouring_nat_responders(
    boost::asio::io_context& io, NatResponderScript first, NatResponderScript second);

}  // namespace standin
