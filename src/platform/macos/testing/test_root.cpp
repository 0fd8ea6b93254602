/*
 * Builds throw-away surroundings for tests on Linux, at two depths: TempRoot only redirects this
 * process's fixed paths to a temporary folder, while PrivateRoot gives child programs their own
 * mounts and process ids. PeerProcess forks a child that connects to a socket; wait_connected
 * comes first, then exchange. The forked processes are steered by closing pipe ends: end of file
 * is the signal to send, to finish or to tear down, so a forgotten open copy would leave a reader
 * waiting.
 */
#include <libvelmoran/platform/macos/testing/test_root.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  // Switched last, when the folders exist, so no lookup is sent to a root without its /tmp and
  // /dev.
  platform::macos::set_system_layout(macos_paths::SystemRoot{path_.string()}, macos_paths::ToolPaths{});
}

TempRoot::~TempRoot() {
  // Goes back to the defaults, not to an earlier layout, and does so before the folder disappears.
  platform::macos::set_system_layout(macos_paths::SystemRoot{}, macos_paths::ToolPaths{});
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempRoot::operator()(std::string_view absolute) const {
  // Joined as text because the / of fs::path drops its left side when the right one is absolute:
  // "/dev/console" would stay the machine's own.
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
  // Reads to end of file, so nothing is sent until the write end of the command pipe is closed.
  for (ssize_t n; (n = ::read(command_fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  (void)!::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  for (;;) {
    struct pollfd p {
      sock, POLLIN, 0
    };
    // The 3000 ms count afresh for each wait, so a peer that keeps sending is read for longer than
    // that.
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
    // The group goes first: once setuid has given up root, setgid would be refused. Exiting here
    // leaves the ready pipe empty, which wait_connected reports as false.
    if (setup.uid && (::setgid(*setup.uid) != 0 || ::setuid(*setup.uid) != 0)) ::_exit(2);
    // No close-on-exec flag, unlike the pipes, so the socket survives execv into the final
    // program.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const char ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? '1' : '0';
    (void)!::write(pipe_fds[1], &ok, 1);
    if (setup.child_writes) {
      const pid_t writer = ::fork();
      // Drops the ends it must not hold: its own copy of command[1] would keep its read from
      // ending, and one of pipe_fds[1] would keep wait_connected blocked.
      if (writer == 0) {
        ::close(pipe_fds[1]);
        ::close(command[1]);
        ::close(result[0]);
        run_writer(sock, command[0], result[1]);
      }
      (void)!::write(pipe_fds[1], &writer, sizeof writer);
      for (int fd : {command[0], command[1], result[0], result[1]}) ::close(fd);
    }
    // With a program to run, the pipe stays open until execv closes it, which tells the parent
    // that the switch has happened.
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
  // The pid follows the result byte in the same pipe, so it has to be read before the wait for end
  // of file below swallows it.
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
  // Marked as closed so the destructor does not close it again; a PeerProcess therefore serves one
  // exchange.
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

PrivateRoot::PrivateRoot() {
  char tmpl[] = "/tmp/glp-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  base_ = tmpl;
  root_ = base_ / "root";
  for (const char* dir : {"usr", "etc", "proc", "dev", "tmp", "var", "Library", "Applications", "Users"})
    fs::create_directories(root_ / dir);
  ::chmod((root_ / "tmp").c_str(), 01777);
  // Overlayfs wants an upper folder and its work folder on the same file system; both lie under
  // base_.
  for (const char* dir : {"usr-upper", "usr-work", "etc-upper", "etc-work"})
    fs::create_directories(base_ / dir);
  // Relative links, so that after chroot /bin leads to the layered /usr/bin.
  for (const char* link : {"bin", "sbin", "lib", "lib64"})
    fs::create_directory_symlink(std::string("usr/") + link, root_ / link);

  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The holder enters the new namespaces in place of the test process, whose own view stays as it
  // is.
  holder_ = ::fork();
  if (holder_ < 0) throw std::runtime_error("fork failed");
  if (holder_ == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    const auto overlay = [&](const char* dir) {
      // For "usr" this gives lowerdir=/usr, upperdir=BASE/usr-upper and workdir=BASE/usr-work,
      // BASE being base_; what is written inside lands in the upper folder.
      const std::string options = "lowerdir=/" + std::string(dir) + ",upperdir=" + (base_ / dir).string() +
                                  "-upper,workdir=" + (base_ / dir).string() + "-work";
      return ::mount("overlay", (root_ / dir).c_str(), "overlay", 0, options.c_str()) == 0;
    };
    pid_t init = -1;
    // Mounts are made private before the overlays, or they could spread back to the machine.
    // CLONE_NEWPID takes effect for children only, hence the fork that follows.
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && overlay("usr") &&
        overlay("etc") && ::mount("/dev", (root_ / "dev").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0) {
      init = ::fork();
      if (init == 0) {
        // The first process of the new process namespace: it shows that
        // namespace in /proc and reaps whatever is left to it.
        if (::mount("proc", (root_ / "proc").c_str(), "proc", 0, nullptr) != 0) ::_exit(1);
        // SIGCHLD is blocked except inside sigsuspend, so a child that ends between waitpid and
        // the wait is not missed. The empty handler matters: an ignored signal would not wake
        // sigsuspend.
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &child, nullptr);
        ::signal(SIGCHLD, [](int) {});
        const char answer = '1';
        (void)!::write(ready[1], &answer, 1);
        ::close(ready[1]);
        sigset_t none;
        sigemptyset(&none);
        for (;;) {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          ::sigsuspend(&none);
        }
      }
    }
    ::close(ready[1]);
    char ignored;
    // Blocks until the test closes hold_fd_ or dies; either way the pipe ends and the clean-up
    // below runs.
    while (::read(hold[0], &ignored, 1) > 0) {
    }
    // Ending the namespace's first process ends every process inside.
    if (init > 0) {
      ::kill(init, SIGKILL);
      ::waitpid(init, nullptr, 0);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_fd_ = hold[1];
  // The first process writes once it has mounted /proc; nothing comes when the
  // namespaces could not be made.
  char answer = '0';
  const bool got = ::read(ready[0], &answer, 1) == 1 && answer == '1';
  ::close(ready[0]);
  if (got) {
    // Its pid as seen from here: the holder's only child.
    const std::string children =
        read_text("/proc/" + std::to_string(holder_) + "/task/" + std::to_string(holder_) + "/children");
    // Text such as "4711 " gives 4711; an empty file gives 0 and counts as a failure.
    init_ = static_cast<pid_t>(std::strtol(children.c_str(), nullptr, 10));
  }
  // A constructor that throws gets no destructor call, so the pipe, the holder and the folder are
  // dealt with here.
  if (init_ <= 0) {
    ::close(hold_fd_);
    ::waitpid(holder_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(base_, ec);
    throw std::runtime_error("cannot make mount and process namespaces with overlays");
  }
}

PrivateRoot::~PrivateRoot() {
  ::close(hold_fd_);
  ::waitpid(holder_, nullptr, 0);
  // The holder has been waited for by now, and it ends the inner processes first, so none of them
  // writes into the folder while it is removed.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

fs::path PrivateRoot::operator()(std::string_view absolute) const {
  for (const char* layered : {"/usr/", "/etc/"}) {
    // "/usr/bin/nc" becomes usr-upper/bin/nc under base_: three letters of the prefix name the
    // layer and substr(5) drops "/usr/".
    if (absolute.starts_with(layered))
      return base_ / (std::string(layered + 1, 3) + "-upper") / std::string(absolute.substr(5));
  }
  return fs::path(root_.string() + std::string(absolute));
}

PrivateRoot::Ran PrivateRoot::run(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env) const {
  Ran ran;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return ran;
  const std::string ns = "/proc/" + std::to_string(init_) + "/ns/";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Joining a process namespace places this process's children in it.
    const int mnt = ::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
    const int pids = ::open((ns + "pid").c_str(), O_RDONLY | O_CLOEXEC);
    // A thread the sanitizer starts after a fork shares the root and working
    // folder, and a mount namespace is joined only with them unshared.
    if (mnt < 0 || pids < 0 || ::unshare(CLONE_FS) != 0 || ::setns(pids, CLONE_NEWPID) != 0 ||
        ::setns(mnt, CLONE_NEWNS) != 0)
      ::_exit(125);
    const pid_t inside = ::fork();
    if (inside == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (::chroot(root_.c_str()) != 0 || ::chdir("/") != 0) ::_exit(125);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // execve searches no PATH, so argv needs a first element that is a full path inside the
      // root.
      std::vector<char*> args, vars;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
      args.push_back(nullptr);
      vars.push_back(nullptr);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Passes the program's exit code on: 3 stays 3, a death by signal becomes 255, 125 means the
    // set-up failed and 127 that execve did.
    int status = 0;
    if (inside < 0 || ::waitpid(inside, &status, 0) != inside) ::_exit(125);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  }
  ::close(out[1]);
  ::close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  char buffer[4096];
  // Two minutes is far beyond any run of the tests: then the program hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Looks for any event, not just POLLIN, so a hang-up also leads to the read that returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe is then served alone; the loop ends
        // once both are -1.
        fds[i].fd = -1;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 here means that the outer child itself was killed, as after the deadline.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  // A file that cannot be opened reads as empty; PrivateRoot's look-up of its first process relies
  // on that.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // lstat judges a link itself, not its target; a missing path gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  // A missing path gives uid -1, so it cannot pass for root's 0.
  if (::lstat(path.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

}  // namespace libvelmoran::testing
