/*
 * Runs a child process, collects its standard output through a pipe and enforces a time limit. The
 * parent spawns the child, reads until the output ends or the deadline passes, and then reaps the
 * child. One deadline covers both the reading and the waiting. The result tells a child that never
 * started from one that started but left no exit status of its own.
 */
#include <libvelmoran/updater/command.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace libvelmoran::updater {

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
  CommandResult result;
  int out[2];
  // Close-on-exec keeps both original pipe ends out of the child; the copy that dup2 makes as
  // descriptor 1 does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (null_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
  }
  // The pointers refer to the caller's strings, which outlive the spawn call. The list must end
  // with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (rc != 0) {
    ::close(out[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Whole milliseconds are counted, so less than one left already means the limit is reached.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout goes back to the top, where the clock alone decides whether to kill.
    if (ready <= 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of output is seen once all write ends are closed, which is why the parent closed its own
    // right after the spawn.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // Output closed: the child is exiting; a child that closed its output but
  // lingers is given the rest of the limit.
  for (;;) {
    // After a kill, blocking is fine because the child is about to end. Otherwise the child is
    // polled about every millisecond, so that the deadline still applies.
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
      } else {
        ::usleep(1000);
      }
    }
  }
  // A child ended by a signal or by the time limit keeps the default exit status.
  if (!killed && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

CommandRunner system_command_runner() {
  return [](const std::string& program, const std::vector<std::string>& args) {
    return run_command(program, args);
  };
}

}  // namespace libvelmoran::updater
