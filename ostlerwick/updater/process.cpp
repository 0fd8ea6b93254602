/*
 * Starts external programs with posix_spawn and reports how they ended. Run and Start share Spawn,
 * which connects the standard streams and returns the pid with an optional pipe end. Run then
 * drains the pipe, waits through WaitFor and turns any end other than exit status 0 into an error
 * text, while Start returns as soon as the child exists.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"

extern char** environ;

namespace ostlerwick::updater::process {

namespace {

// output is the read end of the pipe, or -1 when nothing is captured; whoever receives it has to
// close it.
struct Spawned {
  pid_t pid = -1;
  int output = -1;
};

// The pointers lead into words, which must stay alive and unchanged until the spawn call is over.
// The closing null ends the list for the system.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

Expected<Spawned> Spawn(const std::string& path, const std::vector<std::string>& args,
                        const Options& options) {
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
  // inherit the flag and stays open.
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Fail(files::SysError("pipe", path, errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> argv_words{path};
  argv_words.insert(argv_words.end(), args.begin(), args.end());
  auto argv = Pointers(argv_words);
  // An empty list that is set gives the child no variables at all; only an unset one passes on the
  // parent's environment.
  std::vector<std::string> env_words = options.environment.value_or(std::vector<std::string>{});
  auto envp = Pointers(env_words);

  Spawned s;
  int rc = ::posix_spawn(&s.pid, path.c_str(), &actions, nullptr, argv.data(),
                         options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held its own write end, the read loop in Run would never reach end of file.
  if (options.capture_output) ::close(pipe_fds[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    if (options.capture_output) ::close(pipe_fds[0]);
    return Fail("fork/exec " + path + ": " + files::ErrnoText(rc));
  }
  s.output = pipe_fds[0];
  return s;
}

// Callers compare this text: closeMacHostDesktop recognises "exit status 1" as no match, so the
// wording must stay.
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(status);
}

// Waits for the child, killing it once the limit has passed.
int WaitFor(pid_t pid, const std::optional<std::chrono::milliseconds>& limit) {
  int status = 0;
  if (limit) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, static_cast<int>(limit->count()));
      } while (ready < 0 && errno == EINTR);
      // A result of 0 means the limit passed. The child is not reaped until waitpid below, so its
      // pid cannot belong to another process yet.
      if (ready == 0) ::kill(pid, SIGKILL);
      ::close(pidfd);
    }
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Expected<std::string> Run(const std::string& path, const std::vector<std::string>& args,
                          const Options& options) {
  auto spawned = Spawn(path, args, options);
  if (!spawned) return tl::unexpected(spawned.error());
  std::string output;
  // Reading comes before waiting, since a child blocked on a full pipe would never exit.
  if (spawned->output >= 0) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(spawned->output, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buffer, size_t(n));
    }
    ::close(spawned->output);
  }
  int status = WaitFor(spawned->pid, options.limit);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Fail(DescribeStatus(status));
  return output;
}

// An error means the child could not be started; how it ends is not reported.
Expected<> Start(const std::string& path, const std::vector<std::string>& args) {
  auto spawned = Spawn(path, args, {});
  if (!spawned) return tl::unexpected(spawned.error());
  return {};
}

}  // namespace ostlerwick::updater::process
