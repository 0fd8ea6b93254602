#include <libvelmoran/platform/macos/testing/test_root.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <libvelmoran/platform/macos/system.h>

namespace libvelmoran::testing {

namespace fs = std::filesystem;

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/glr-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // Other users (the peers of the tests) must be able to reach sockets inside.
  ::chmod(path_.c_str(), 0755);
  fs::create_directories(path_ / "tmp");
  ::chmod((path_ / "tmp").c_str(), 01777);
  fs::create_directories(path_ / "dev");
  platform::macos::set_system_layout(macos_paths::SystemRoot{path_.string()}, macos_paths::ToolPaths{});
}

TempRoot::~TempRoot() {
  platform::macos::set_system_layout(macos_paths::SystemRoot{}, macos_paths::ToolPaths{});
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempRoot::operator()(std::string_view absolute) const {
  return fs::path(path_.string() + std::string(absolute));
}

void TempRoot::set_console_user(std::optional<uid_t> uid) const {
  const fs::path console = (*this)("/dev/console");
  std::error_code ec;
  fs::remove(console, ec);
  if (!uid) return;
  write_text(console, "");
  if (::chown(console.c_str(), *uid, 0) != 0) throw std::runtime_error("chown console failed");
}

namespace {

// The forked writer: waits for bytes on the command pipe, writes them to the
// socket, then sends back all it reads until the socket ends or falls quiet.
[[noreturn]] void run_writer(int sock, int command_fd, int result_fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(command_fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  (void)!::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  for (;;) {
    struct pollfd p {
      sock, POLLIN, 0
    };
    if (::poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    (void)!::write(result_fd, buffer, static_cast<size_t>(n));
  }
  ::_exit(0);
}

}  // namespace

PeerProcess::PeerProcess(const std::string& socket_path, PeerSpec setup) {
  int pipe_fds[2], command[2] = {-1, -1}, result[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (setup.child_writes && (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  // The writer's pid comes back through the ready pipe, after the connect result.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(pipe_fds[0]);
    if (setup.uid && (::setgid(*setup.uid) != 0 || ::setuid(*setup.uid) != 0)) ::_exit(2);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const char ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? '1' : '0';
    (void)!::write(pipe_fds[1], &ok, 1);
    if (setup.child_writes) {
      const pid_t writer = ::fork();
      if (writer == 0) {
        ::close(pipe_fds[1]);
        ::close(command[1]);
        ::close(result[0]);
        run_writer(sock, command[0], result[1]);
      }
      (void)!::write(pipe_fds[1], &writer, sizeof writer);
      for (int fd : {command[0], command[1], result[0], result[1]}) ::close(fd);
    }
    if (!setup.exec) ::close(pipe_fds[1]);
    if (setup.exec) {
      std::vector<char*> argv{setup.exec->data()};
      for (auto& arg : setup.args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(setup.exec->c_str(), argv.data());
      ::_exit(3);
    }
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  ready_fd_ = pipe_fds[0];
  if (setup.child_writes) {
    ::close(command[0]);
    ::close(result[1]);
    command_fd_ = command[1];
    result_fd_ = result[0];
  }
}

bool PeerProcess::wait_connected() {
  char ok = '0';
  if (::read(ready_fd_, &ok, 1) != 1) return false;
  if (ok != '1') return false;
  if (command_fd_ >= 0 && ::read(ready_fd_, &writer_pid_, sizeof writer_pid_) != sizeof writer_pid_)
    return false;
  // The pipe closes once the child runs its final program (exec closes it).
  char rest;
  while (::read(ready_fd_, &rest, 1) > 0) {
  }
  return true;
}

std::string PeerProcess::exchange(std::string_view bytes) {
  (void)!::write(command_fd_, bytes.data(), bytes.size());
  ::close(command_fd_);
  command_fd_ = -1;
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(result_fd_, buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<size_t>(n));
  return got;
}

PeerProcess::~PeerProcess() {
  if (ready_fd_ >= 0) ::close(ready_fd_);
  if (command_fd_ >= 0) ::close(command_fd_);
  if (result_fd_ >= 0) ::close(result_fd_);
  // The writer ends by itself once its command pipe is closed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

}  // namespace libvelmoran::testing
