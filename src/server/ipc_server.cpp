#include <libvelmoran/server/ipc_server.h>

#include <cerrno>
#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libvelmoran/ipc/auth/auth.h>
#include <libvelmoran/platform/macos/process.h>
#include <libvelmoran/server/handler.h>
#include <vumo_common/log.h>

namespace libvelmoran::server {

namespace {

namespace vlog = vumo_common::log;
using ipc::IpcConnection;
using platform::macos::PeerCredentials;
using vumo_common::IoErrorKind;

// Lines about misbehaving peers of one server are thinned out, so a flood gives
// one line per interval (with the count) rather than one per connection.
using PeerGate = std::shared_ptr<vlog::RateGate>;

PeerGate new_peer_gate() {
  return std::make_shared<vlog::RateGate>(std::chrono::seconds(5));
}

void log_dropped_peer(vlog::RateGate& gate, std::string_view what, vlog::Level level = vlog::Level::Warn) {
  auto [passed, count] = vlog::rate_gate_check(gate);
  if (!passed) return;
  if (count <= 1) {
    VLOG_AT(level, kIpcLogTarget, "{}", what);
  } else {
    VLOG_AT(level, kIpcLogTarget, "{} (x{})", what, count);
  }
}

std::string describe(std::string_view postfix, const PeerCredentials& peer) {
  return fmt::format("postfix={}, peer_pid={}, peer_uid={}", postfix, ipc::auth::optional_text(peer.pid),
                     ipc::auth::optional_text(peer.uid));
}

// Open connections, in all and per peer process; only the server's thread touches it.
struct Occupancy {
  std::size_t total = 0;
  std::map<int32_t, std::size_t> per_process;
};

// Holds one connection's place while its task runs.
class Seat {
 public:
  Seat(std::shared_ptr<Occupancy> occupancy, std::optional<int32_t> pid)
      : occupancy_(std::move(occupancy)), pid_(pid) {
    ++occupancy_->total;
    if (pid_) ++occupancy_->per_process[*pid_];
  }
  Seat(Seat&& other) noexcept : occupancy_(std::move(other.occupancy_)), pid_(other.pid_) {}
  Seat(const Seat&) = delete;
  ~Seat() {
    if (!occupancy_) return;
    --occupancy_->total;
    if (pid_ && --occupancy_->per_process[*pid_] == 0) occupancy_->per_process.erase(*pid_);
  }

 private:
  std::shared_ptr<Occupancy> occupancy_;
  std::optional<int32_t> pid_;
};

boost::asio::awaitable<void> serve_connection(std::string postfix, IpcConnection connection, ServerLimits limits,
                                              PeerGate gate);

bool out_of_descriptors(const vumo_common::IoError& error) {
  const int e = error.code().value();
  return error.kind() == IoErrorKind::Os && (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM);
}

}  // namespace

tl::expected<void, std::string> serve_ipc(std::string_view postfix) {
  boost::asio::io_context runtime(1);
  tl::expected<void, std::string> result;
  boost::asio::co_spawn(runtime, ipc_server_loop(std::string(postfix)),
                        [&](std::exception_ptr error, tl::expected<void, std::string> outcome) {
                          if (error) std::rethrow_exception(error);
                          result = std::move(outcome);
                          runtime.stop();
                        });
  runtime.run();
  return result;
}

boost::asio::awaitable<tl::expected<void, std::string>> ipc_server_loop(std::string postfix, ServerLimits limits,
                                                                       std::function<void()> on_listening) {
  auto listener = co_await ipc::fs::bind_ipc_listener(postfix);
  if (!listener) co_return tl::unexpected(listener.error());
  if (on_listening) on_listening();
  const bool guarded = ipc::fs::is_protected_channel(postfix);
  auto occupancy = std::make_shared<Occupancy>();
  PeerGate gate = new_peer_gate();
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto accepted = co_await ipc::ipc_accept(*listener, limits.max_frame);
    if (!accepted) {
      VLOG_ERROR(kIpcLogTarget, "Couldn't get client: {:?}", accepted.error().message());
      // Out of descriptors, every accept fails at once until a connection ends: wait a moment.
      if (out_of_descriptors(accepted.error())) {
        boost::asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(boost::asio::use_awaitable);
      }
      continue;
    }
    const int fd = accepted->socket().native_handle();
    if (guarded && !ipc::auth::authorize_ipc_peer(fd, postfix)) continue;
    const PeerCredentials peer = platform::macos::peer_credentials(fd);
    const std::size_t of_process = peer.pid ? occupancy->per_process[*peer.pid] : 0;
    if (occupancy->total >= limits.max_connections || of_process >= limits.max_connections_per_process) {
      log_dropped_peer(*gate, fmt::format("Dropping ipc connection over the limit: {}, open={}, of_process={}",
                                   describe(postfix, peer), occupancy->total, of_process));
      continue;
    }
    if (guarded) {
      accepted->check_senders([authorise = ipc::auth::SenderAuthoriser(postfix)](const ipc::Sender& sender) mutable {
        return authorise(PeerCredentials{sender.pid, sender.uid});
      });
    }
    boost::asio::co_spawn(
        executor,
        [](std::string postfix, IpcConnection connection, ServerLimits limits, PeerGate gate,
           Seat) -> boost::asio::awaitable<void> {
          co_await serve_connection(std::move(postfix), std::move(connection), limits, std::move(gate));
        }(postfix, std::move(*accepted), limits, gate, Seat(occupancy, peer.pid)),
        boost::asio::detached);
  }
}

boost::asio::awaitable<void> ipc_connection_task(std::string postfix, IpcConnection connection,
                                                 ServerLimits limits) {
  co_await serve_connection(std::move(postfix), std::move(connection), limits, new_peer_gate());
}

namespace {

boost::asio::awaitable<void> serve_connection(std::string postfix, IpcConnection connection, ServerLimits limits,
                                              PeerGate gate) {
  const bool service_channel = postfix == "_service";
  bool stalled_once = false;
  for (;;) {
    auto received = co_await ipc::ipc_next_timeout(connection, static_cast<uint64_t>(limits.stalled_frame.count()));
    if (!received && received.error().kind() == IoErrorKind::TimedOut) {
      // Idle peers may wait as long as they like; a frame left half-sent may not.
      if (!connection.mid_frame()) {
        stalled_once = false;
        continue;
      }
      if (!stalled_once) {
        stalled_once = true;
        continue;
      }
      log_dropped_peer(*gate, fmt::format("Dropping ipc peer that stalled in the middle of a frame: {}",
                                   describe(postfix, platform::macos::peer_credentials(connection.socket().native_handle()))));
      co_return;
    }
    stalled_once = false;
    if (!received) {
      const auto& error = received.error();
      if (error.kind() == IoErrorKind::InvalidData || error.kind() == IoErrorKind::Other) {
        // An oversized frame or a stream cut mid-frame: the peer is broken or hostile.
        log_dropped_peer(*gate, fmt::format("Dropping ipc peer: {}: {}", error.message(),
                                     describe(postfix, platform::macos::peer_credentials(
                                                           connection.socket().native_handle()))));
      } else {
        VLOG_TRACE(kIpcLogTarget, "ipc '{}' connection closed: {}", postfix, error.message());
      }
      co_return;
    }
    if (!*received) {
      if (!service_channel) continue;
      // A version mismatch looks the same as an attack here, so this is no warning.
      log_dropped_peer(*gate,
                       fmt::format("Dropping ipc peer that sent an unreadable message: {}",
                                   describe(postfix, platform::macos::peer_credentials(connection.socket().native_handle()))),
                       vlog::Level::Info);
      co_return;
    }
    ipc::Data message = std::move(**received);
    if (service_channel && !std::holds_alternative<ipc::data::SyncConfig>(message)) {
      const auto peer = platform::macos::peer_credentials(connection.socket().native_handle());
      VLOG_WARN(kIpcLogTarget,
                "Rejected non-sync data on protected _service IPC channel: postfix={}, data_kind=Discriminant({}), "
                "peer_uid={}",
                postfix, message.index(), ipc::auth::optional_text(peer.uid));
      co_return;
    }
    co_await handle_ipc_request(connection, std::move(message));
  }
}

}  // namespace

}  // namespace libvelmoran::server
