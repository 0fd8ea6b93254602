#include <libvelmoran/server/ipc_server.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

// Lines about misbehaving peers of one server are thinned out, one gate per
// cause (and per kind of refused message): a flood gives one line per interval
// (with the count) rather than one per connection, and a flood of one kind
// hides no other kind.
struct PeerGates {
  static vlog::RateGate gate() { return vlog::RateGate(std::chrono::seconds(5)); }
  static constexpr std::size_t kKinds = std::variant_size_v<ipc::Data>;
  template <std::size_t... I>
  static std::array<vlog::RateGate, kKinds> gates(std::index_sequence<I...>) {
    return {((void)I, gate())...};
  }
  vlog::RateGate accept_failed = gate();
  vlog::RateGate gave_way = gate();
  vlog::RateGate stalled = gate();
  vlog::RateGate broken = gate();
  vlog::RateGate unreadable = gate();
  std::array<vlog::RateGate, kKinds> not_sync = gates(std::make_index_sequence<kKinds>{});
};
using Gates = std::shared_ptr<PeerGates>;

void log_gated(vlog::RateGate& gate, vlog::Level level, std::string_view what) {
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

// Bytes that arrived and were not read yet: the peer is not idle, whether or
// not the server has come round to reading them.
bool has_unread_input(int fd) {
  int pending = 0;
  return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// The open connections of one server, in all and per peer process; only the
// server's thread touches it. When the slots are full, the oldest connection
// gives way to a new one whatever it is doing, so that peers holding
// connections open, idle or part-way through a message, cannot lock everyone
// else out.
class Slots {
 public:
  uint64_t add(std::optional<int32_t> pid, int fd) {
    const uint64_t id = ++next_id_;
    entries_.emplace(id, Entry{pid, fd});
    if (pid) ++per_process_[*pid];
    return id;
  }

  void remove(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.pid && --per_process_[*it->second.pid] == 0) per_process_.erase(*it->second.pid);
    entries_.erase(it);
  }

  void attach(uint64_t id, IpcConnection* connection) {
    if (auto it = entries_.find(id); it != entries_.end()) it->second.connection = connection;
  }

  // A request is being handled, or has been answered.
  void set_busy(uint64_t id, bool busy) {
    if (auto it = entries_.find(id); it != entries_.end()) it->second.busy = busy;
  }

  std::size_t total() const { return entries_.size(); }
  std::size_t of_process(std::optional<int32_t> pid) const {
    if (!pid) return 0;
    auto it = per_process_.find(*pid);
    return it == per_process_.end() ? 0 : it->second;
  }

  // The connection open for longest, of one process or of all.
  std::optional<uint64_t> oldest(std::optional<int32_t> of_pid) const {
    for (const auto& [id, entry] : entries_)
      if (!of_pid || entry.pid == of_pid) return id;
    return std::nullopt;
  }

  std::optional<int32_t> pid_of(uint64_t id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? std::nullopt : it->second.pid;
  }

  // What the connection is doing, for the log.
  std::string_view state_of(uint64_t id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return "gone";
    const Entry& entry = it->second;
    if (entry.busy) return "handling a request";
    if ((entry.connection && entry.connection->mid_frame()) || has_unread_input(entry.fd)) return "receiving";
    return "idle";
  }

  // Ends the connection: its task sees the stream end and finishes; its slot is free at once.
  void give_way(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    ::shutdown(it->second.fd, SHUT_RDWR);
    remove(id);
  }

 private:
  struct Entry {
    std::optional<int32_t> pid;
    int fd;
    bool busy = false;
    IpcConnection* connection = nullptr;
  };
  uint64_t next_id_ = 0;
  std::map<uint64_t, Entry> entries_;  // by id: oldest first
  std::map<int32_t, std::size_t> per_process_;
};

// Holds one connection's slot while its task runs.
class Seat {
 public:
  Seat(std::shared_ptr<Slots> slots, uint64_t id) : slots_(std::move(slots)), id_(id) {}
  Seat(Seat&& other) noexcept : slots_(std::move(other.slots_)), id_(other.id_) {}
  Seat(const Seat&) = delete;
  ~Seat() {
    if (slots_) slots_->remove(id_);
  }
  void attach(IpcConnection* connection) const {
    if (slots_) slots_->attach(id_, connection);
  }
  void set_busy(bool busy) const {
    if (slots_) slots_->set_busy(id_, busy);
  }

 private:
  std::shared_ptr<Slots> slots_;
  uint64_t id_ = 0;
};

boost::asio::awaitable<void> serve_connection(std::string postfix, IpcConnection connection,
                                              ServerLimits limits, Gates gates, Seat seat);

// Connections accepted before the connection tasks get a turn.
constexpr std::size_t kAcceptRound = 64;

bool out_of_descriptors(const vumo_common::IoError& error) {
  const int e = error.code().value();
  return error.kind() == IoErrorKind::Os && (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM);
}

// Makes room for a connection from the process: when its share or the whole
// table is full, the oldest connection (of that process when its share is
// full) gives way.
void make_room(Slots& slots, const ServerLimits& limits, std::optional<int32_t> pid, std::string_view postfix,
               PeerGates& gates) {
  const bool process_full = pid && slots.of_process(pid) >= limits.max_connections_per_process;
  if (!process_full && slots.total() < limits.max_connections) return;
  const auto victim = slots.oldest(process_full ? pid : std::nullopt);
  if (!victim) return;
  log_gated(gates.gave_way, vlog::Level::Info,
            fmt::format("Closing the oldest ipc connection to make room for a new one: postfix={}, "
                        "peer_pid={}, state={}",
                        postfix, ipc::auth::optional_text(slots.pid_of(*victim)), slots.state_of(*victim)));
  slots.give_way(*victim);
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

boost::asio::awaitable<tl::expected<void, std::string>> ipc_server_loop(std::string postfix,
                                                                        ServerLimits limits,
                                                                        std::function<void()> on_listening) {
  auto listener = co_await ipc::fs::bind_ipc_listener(postfix);
  if (!listener) co_return tl::unexpected(listener.error());
  if (on_listening) on_listening();
  const bool guarded = ipc::fs::is_protected_channel(postfix);
  auto slots = std::make_shared<Slots>();
  Gates gates = std::make_shared<PeerGates>();
  auto executor = co_await boost::asio::this_coro::executor;
  boost::system::error_code ignored;
  listener->non_blocking(true, ignored);
  // One accepted socket: checked before anything is built for it, so that a
  // refused peer costs little more than its accept.
  const auto admit = [&](int fd) {
    std::optional<ipc::auth::SenderAuthoriser> senders;
    PeerCredentials peer;
    if (guarded) {
      senders.emplace(postfix);
      if (!ipc::auth::authorize_ipc_peer(fd, postfix, &*senders, &peer)) {
        ::close(fd);
        return;
      }
    } else {
      peer = platform::macos::peer_credentials(fd);
    }
    IpcConnection accepted(ipc::LocalSocket(executor, boost::asio::local::stream_protocol(), fd),
                           limits.max_frame);
    make_room(*slots, limits, peer.pid, postfix, *gates);
    if (senders) {
      const std::size_t covered = senders->covered();
      accepted.check_senders(
          [authorise = std::move(*senders)](const ipc::Sender& sender, std::size_t bytes) mutable {
            return authorise(PeerCredentials{sender.pid, sender.uid}, bytes);
          },
          covered);
    }
    Seat seat(slots, slots->add(peer.pid, fd));
    boost::asio::co_spawn(executor,
                          serve_connection(postfix, std::move(accepted), limits, gates, std::move(seat)),
                          boost::asio::detached);
  };
  // Connections are taken in rounds, all that wait (up to a bound) at once,
  // with the connection tasks served between rounds: a flood of connections
  // that are refused is drained as fast as it comes, and leaves room in the
  // backlog for the peers that are not.
  for (;;) {
    bool drained = false;
    for (std::size_t taken = 0; taken < kAcceptRound && !drained; ++taken) {
      const int fd = ::accept4(listener->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        admit(fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        drained = true;
        break;
      }
      const auto error = vumo_common::IoError::from_code(std::error_code(errno, std::system_category()));
      log_gated(gates->accept_failed, vlog::Level::Error,
                fmt::format("Couldn't get client: {:?}", error.message()));
      // Out of descriptors, every accept fails at once until a connection ends: wait a moment.
      if (out_of_descriptors(error)) {
        boost::asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(boost::asio::use_awaitable);
      }
      break;
    }
    if (drained) {
      co_await listener->async_wait(ipc::LocalAcceptor::wait_read,
                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    } else {
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
  }
}

boost::asio::awaitable<void> ipc_connection_task(std::string postfix, IpcConnection connection,
                                                 ServerLimits limits) {
  co_await serve_connection(std::move(postfix), std::move(connection), limits, std::make_shared<PeerGates>(),
                            Seat({}, 0));
}

namespace {

boost::asio::awaitable<void> serve_connection(std::string postfix, IpcConnection connection,
                                              ServerLimits limits, Gates gates, Seat seat) {
  const bool service_channel = postfix == "_service";
  seat.attach(&connection);
  const auto peer = [&connection, &postfix] {
    return describe(postfix, platform::macos::peer_credentials(connection.socket().native_handle()));
  };
  for (;;) {
    // Idle peers may wait as long as they like; a frame begun must be whole in time.
    auto received = co_await ipc::ipc_next_frame(connection, limits.frame_deadline);
    if (!received && received.error().kind() == IoErrorKind::TimedOut) {
      log_gated(gates->stalled, vlog::Level::Warn,
                fmt::format("Dropping ipc peer that stalled in the middle of a frame: {}", peer()));
      co_return;
    }
    if (!received) {
      const auto& error = received.error();
      if (error.kind() == IoErrorKind::InvalidData || error.kind() == IoErrorKind::Other) {
        // An oversized frame or a stream cut mid-frame: the peer is broken or hostile.
        log_gated(gates->broken, vlog::Level::Warn,
                  fmt::format("Dropping ipc peer: {}: {}", error.message(), peer()));
      } else {
        VLOG_TRACE(kIpcLogTarget, "ipc '{}' connection closed: {}", postfix, error.message());
      }
      co_return;
    }
    if (!*received) {
      if (!service_channel) continue;
      // A version mismatch looks the same as an attack here, so this is no warning.
      log_gated(gates->unreadable, vlog::Level::Info,
                fmt::format("Dropping ipc peer that sent an unreadable message: {}", peer()));
      co_return;
    }
    ipc::Data message = std::move(**received);
    if (service_channel && !std::holds_alternative<ipc::data::SyncConfig>(message)) {
      const auto credentials = platform::macos::peer_credentials(connection.socket().native_handle());
      log_gated(gates->not_sync[message.index()], vlog::Level::Warn,
                fmt::format("Rejected non-sync data on protected _service IPC channel: postfix={}, "
                            "data_kind=Discriminant({}), peer_uid={}",
                            postfix, message.index(), ipc::auth::optional_text(credentials.uid)));
      co_return;
    }
    seat.set_busy(true);
    co_await handle_ipc_request(connection, std::move(message));
    seat.set_busy(false);
  }
}

}  // namespace

}  // namespace libvelmoran::server
