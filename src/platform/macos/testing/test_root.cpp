#include <libvelmoran/platform/macos/testing/test_root.h>

#include <fcntl.h>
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

PeerProcess::PeerProcess(const std::string& socket_path, PeerSpec setup) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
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
    if (!setup.exec) ::close(pipe_fds[1]);
    if (setup.exec) {
      ::execl(setup.exec->c_str(), setup.exec->c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(3);
    }
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  ready_fd_ = pipe_fds[0];
}

bool PeerProcess::wait_connected() {
  char ok = '0';
  if (::read(ready_fd_, &ok, 1) != 1) return false;
  if (ok != '1') return false;
  // The pipe closes once the child runs its final program (exec closes it).
  char rest;
  while (::read(ready_fd_, &rest, 1) > 0) {
  }
  return true;
}

PeerProcess::~PeerProcess() {
  if (ready_fd_ >= 0) ::close(ready_fd_);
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
