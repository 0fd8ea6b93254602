// Loopback sockets of the simulated computers: an echo server standing for a service on the
// computer, and the local end of a port forward that joins each connection to it.
#pragma once

#include <cstdint>
#include <memory>

#include "simulation.h"

namespace standin_core {

class EchoServer : public Resource {
 public:
  // Listens on 127.0.0.1, on a port of the system's choice.
  static std::shared_ptr<EchoServer> start(Simulation& sim);
  virtual uint16_t port() const = 0;
};

class Tunnel : public Resource {
 public:
  // The local port it listens on.
  virtual uint16_t port() const = 0;
};

// Listens on 127.0.0.1:`localPort` (0: a port of the system's choice) and joins every connection
// to 127.0.0.1:`targetPort`, or closes it at once when `targetPort` is 0 (nothing listens there on
// the computer). Throws boost::system::system_error when the port cannot be had.
std::shared_ptr<Tunnel> startTunnel(Simulation& sim, uint16_t localPort, uint16_t targetPort);

}  // namespace standin_core
