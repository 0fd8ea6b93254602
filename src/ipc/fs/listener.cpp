// The listener set-up: the socket folder is opened without following links and
// checked and repaired through its descriptor; a stale socket left by a dead
// server is removed; after a repair anything that could have been planted while
// the folder was unsafe is scrubbed; then the socket is bound and announced.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/process.h>
#include <vumo_common/log.h>

namespace libvelmoran::ipc::fs {

namespace {

// With these flags a link or a plain file standing at the folder's own name makes the open fail,
// so the later owner and mode changes cannot land on a link's target.
constexpr int kDirOpenFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

std::string errno_text(int e) {
  return std::error_code(e, std::generic_category()).message();
}

// Closes a descriptor on every way out.
class Fd {
 public:
  // -1 means that nothing is held, so the result of a failed open can be wrapped as it is and
  // tested through get().
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it from then on; the destructor then finds
  // -1 and does nothing. bind_socket relies on this to close on its error returns but not on
  // success.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct Paths {
  std::string socket;
  std::string parent;
  std::string name;
};

// Splits "/tmp/x/ipc_service" into parent "/tmp/x" and name "ipc_service", because cleanup removes
// an entry by name relative to the opened parent. A NUL byte is refused since c_str() would end
// there, and the system calls would act on a shorter path than the one checked and logged.
tl::expected<Paths, std::string> split_socket_path(const std::string& socket) {
  const std::filesystem::path p(socket);
  if (socket.find('\0') != std::string::npos || !p.has_parent_path() || !p.has_filename())
    return tl::unexpected(fmt::format("invalid ipc path: {}", socket));
  return Paths{socket, p.parent_path().string(), p.filename().string()};
}

// Phase A: the folder exists, is a real folder, belongs to us and has its mode.
// Returns whether the owner or the mode had to be repaired.
tl::expected<bool, std::string> secure_parent(const std::string& postfix, const Paths& paths, bool guarded) {
  // 0711 lets other users pass through the folder to a socket whose name they know, but not list
  // or change its entries; 0700 keeps them out altogether.
  const mode_t want_mode = guarded ? 0711 : 0700;
  int fd = ::open(paths.parent.c_str(), kDirOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST means that somebody created the name between the open and this call. That is no error
    // here, because the second open and the checks below judge whatever is there now.
    if (::mkdir(paths.parent.c_str(), want_mode) != 0 && errno != EEXIST)
      return tl::unexpected(fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}",
                                        postfix, paths.parent, errno_text(errno)));
    fd = ::open(paths.parent.c_str(), kDirOpenFlags);
  }
  if (fd < 0)
    return tl::unexpected(
        fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}", postfix,
                    paths.parent, errno_text(errno)));
  Fd dir(fd);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0)
    return tl::unexpected(fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}", postfix,
                                      paths.parent, errno_text(errno)));
  if (!S_ISDIR(st.st_mode))
    return tl::unexpected(
        fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, paths.parent));
  const uid_t euid = ::geteuid();
  bool repaired = false;
  // Only root takes over a folder, and only for a protected channel; in every other case a foreign
  // owner reaches the check below and is refused. The group argument of -1 leaves the group as it
  // was.
  if (euid == 0 && st.st_uid != 0 && guarded) {
    const int rc = ::fchown(dir.get(), 0, static_cast<gid_t>(-1));
    // A failed chown needs no return of its own: st still holds the foreign uid, so the owner
    // check below refuses the folder.
    if (rc != 0) {
      VLOG_WARN(kFsLogTarget,
                "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}",
                paths.parent, postfix, 0, rc, errno_text(errno));
    } else {
      // The owner and mode are read again because the checks below use st, and a chown may also
      // clear mode bits. If this fstat fails, st keeps the old owner and the set-up is refused.
      struct stat again {};
      if (::fstat(dir.get(), &again) == 0) {
        st = again;
        repaired = true;
      }
    }
  }
  if (st.st_uid != euid)
    return tl::unexpected(fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}",
                                      postfix, euid, st.st_uid, paths.parent));
  // The mask takes in the setuid, setgid and sticky bits, so 01711 counts as wrong just as 0777
  // does. A folder made above can land here too: with umask 077, mkdir turns 0711 into 0700, which
  // is then corrected and reported as a repair.
  if ((st.st_mode & 07777) != want_mode) {
    if (::fchmod(dir.get(), want_mode) != 0)
      return tl::unexpected(fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}",
                                        postfix, paths.parent, errno_text(errno)));
    repaired = true;
  }
  return repaired;
}

// Phase B: the pid file names a process that looks like us, or a server answers.
boost::asio::awaitable<bool> server_alive(const std::string& postfix, const Paths& paths) {
  namespace platform = libvelmoran::platform::macos;
  // The upper bound keeps the cast to int32_t from changing the number. A matching process name is
  // never enough by itself, since a pid can be reused: the probe must succeed as well. With no
  // usable pid file, or no match, the probe below decides alone.
  if (auto pid = read_pid_file(paths.socket + ".pid"); pid && *pid > 0 && *pid <= INT32_MAX) {
    const auto theirs = platform::process_name(static_cast<int32_t>(*pid));
    const auto ours = platform::process_name(static_cast<int32_t>(::getpid()));
    if (theirs && ours && *theirs == *ours && co_await probe_running_server(postfix)) co_return true;
  }
  co_return co_await probe_running_server(postfix);
}

// Phase C: the dead server's socket goes; after a repair, also whatever sits
// under the socket's and the pid file's names.
tl::expected<void, std::string> clear_stale(const std::string& postfix, const Paths& paths, bool repaired) {
  {
    // Failing to remove the old socket is only logged, because a leftover entry makes the later
    // bind fail and that error reaches the caller.
    Fd dir(::open(paths.parent.c_str(), kDirOpenFlags));
    tl::expected<void, std::string> removed;
    if (dir.get() < 0) {
      // A folder that no longer exists holds no stale socket, so ENOENT counts as done.
      if (errno != ENOENT)
        removed = tl::unexpected(fmt::format(
            "failed to open ipc parent dir for stale socket cleanup (no-follow): path={}, parent={}, err={}",
            paths.socket, paths.parent, errno_text(errno)));
    } else if (auto r = remove_parent_entry(dir.get(), paths.parent, paths.name); !r) {
      removed = tl::unexpected(r.error().message);
    }
    if (!removed)
      VLOG_DEBUG(kFsLogTarget, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}",
                 postfix, removed.error());
  }
  // Without a repair the folder already had the right owner and mode, so the pid file is left in
  // place for write_pid_file to check and overwrite.
  if (!repaired) return {};
  Fd dir(::open(paths.parent.c_str(), kDirOpenFlags));
  if (dir.get() < 0)
    return tl::unexpected(
        fmt::format("failed to open ipc parent dir for scrub (no-follow): postfix={}, parent={}, err={}",
                    postfix, paths.parent, errno_text(errno)));
  // For "_service" the names are "ipc_service" and "ipc_service.pid". An entry that is already
  // gone counts as removed, so the block above may have taken the socket first. Unlike there, a
  // failure here stops the set-up.
  for (const std::string& entry : {"ipc" + postfix, "ipc" + postfix + ".pid"}) {
    if (auto r = remove_parent_entry(dir.get(), paths.parent, entry); !r)
      return tl::unexpected(r.error().message);
  }
  return {};
}

// Phase D: a non-blocking, close-on-exec socket bound and listening.
tl::expected<int, std::error_code> bind_socket(const std::string& path) {
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // A path that would fill sun_path completely is refused too, so at least one zero byte from the
  // initialiser stays behind the copied text as its terminator.
  if (path.size() >= sizeof addr.sun_path)
    return tl::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(addr.sun_path, path.data(), path.size());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  // The error object is built from errno before sock is destroyed, so the close on the way out
  // cannot overwrite the reason.
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  // Accepted sockets inherit it from the moment the peer connects, so the kernel
  // names the sender of every byte, even of those written before the accept.
  const int on = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 || ::listen(sock.get(), -1) != 0)
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  return sock.release();
}

// Phase G: the pid file, written without following a link; a failure only warns.
tl::expected<void, std::string> write_pid_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(fmt::format("invalid pid file path '{}': {}", path, "contains a NUL byte"));
  // O_NONBLOCK keeps a FIFO planted under this name from blocking the open. O_TRUNC is left out on
  // purpose of order: the file is emptied only after its type and owner have been checked.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (file.get() < 0)
    return tl::unexpected(
        fmt::format("failed to open pid file with no-follow '{}': {}", path, errno_text(errno)));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return tl::unexpected(fmt::format("failed to stat pid file '{}': {}", path, errno_text(errno)));
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(fmt::format("pid file path is not a regular file: '{}'", path));
  if (st.st_uid != ::geteuid())
    return tl::unexpected(fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'",
                                      ::geteuid(), st.st_uid, path));
  // The mode given to open applies only to a newly created file and is cut by the umask, so an
  // existing file gets its mode here.
  if (::fchmod(file.get(), 0600) != 0)
    return tl::unexpected(fmt::format("failed to chmod pid file '{}': {}", path, errno_text(errno)));
  // Without this, a shorter pid would leave old digits behind: "77" written over "12345" would
  // read as 77345.
  if (::ftruncate(file.get(), 0) != 0)
    return tl::unexpected(fmt::format("failed to truncate pid file '{}': {}", path, errno_text(errno)));
  const std::string text = std::to_string(::getpid());
  size_t written = 0;
  // A write may take only part of the text, so the loop goes on from the first byte not yet
  // written.
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n == 0)
      return tl::unexpected(fmt::format("failed to write pid file '{}': write returned 0 bytes", path));
    if (n < 0)
      return tl::unexpected(fmt::format("failed to write pid file '{}': {}", path, errno_text(errno)));
    written += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// The postfix is taken by value so that the coroutine owns it across its suspensions. The steps
// depend on their order: the folder is secured before anything in it is removed, and stale entries
// go before the bind, which fails on an existing name.
boost::asio::awaitable<tl::expected<LocalAcceptor, std::string>> bind_ipc_listener(std::string postfix) {
  const bool guarded = is_protected_channel(postfix);
  auto paths = split_socket_path(channel_socket_path(postfix));
  if (!paths) co_return tl::unexpected(paths.error());

  auto repaired = secure_parent(postfix, *paths, guarded);
  if (!repaired) co_return tl::unexpected(repaired.error());

  // When a server is alive, nothing is removed and the set-up still goes on to the bind. Its
  // socket still holds the name, so the bind fails and the caller gets "address in use".
  if (!co_await server_alive(postfix, *paths)) {
    if (auto cleared = clear_stale(postfix, *paths, *repaired); !cleared)
      co_return tl::unexpected(cleared.error());
  }

  auto fd = bind_socket(paths->socket);
  if (!fd) {
    VLOG_ERROR(kIpcLogTarget, "Failed to start ipc{} server at path {}: {}", postfix, paths->socket,
               fd.error().message());
    co_return tl::unexpected(fd.error().message());
  }
  LocalAcceptor acceptor(co_await boost::asio::this_coro::executor);
  boost::system::error_code ec;
  // The acceptor owns the descriptor only once assign succeeds, so the error branch has to close
  // it itself.
  acceptor.assign(boost::asio::local::stream_protocol(), *fd, ec);
  if (ec) {
    ::close(*fd);
    VLOG_ERROR(kIpcLogTarget, "Failed to start ipc{} server at path {}: {}", postfix, paths->socket,
               ec.message());
    co_return tl::unexpected(ec.message());
  }

  if (postfix == "_service") {
    VLOG_INFO(kIpcLogTarget, "Started protected ipc service server: postfix={}", postfix);
  } else {
    VLOG_INFO(kIpcLogTarget, "Started ipc{} server at path: {}", postfix, paths->socket);
  }

  // The bind creates the socket file with a mode cut by the umask, so the wanted one is set
  // explicitly. 0666 lets every user connect to a protected channel, matching the folder's 0711.
  if (::chmod(paths->socket.c_str(), guarded ? 0666 : 0600) != 0) {
    // The text is taken first, because logging and unlink may change errno.
    const std::string err = errno_text(errno);
    VLOG_ERROR(kIpcLogTarget, "Failed to set permissions on ipc{} socket at path {}: {}", postfix,
               paths->socket, err);
    ::unlink(paths->socket.c_str());
    acceptor.close(ec);
    co_return tl::unexpected(err);
  }

  // server_alive can do without the pid file, so the listener is still returned when writing it
  // fails.
  if (auto written = write_pid_file(paths->socket + ".pid"); !written)
    VLOG_WARN(kFsLogTarget, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix,
              paths->socket + ".pid", written.error());

  co_return std::move(acceptor);
}

}  // namespace libvelmoran::ipc::fs
