// Who sits at the console, as the listing tool reports the console device.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/system.h>
#include <vumo_common/utf8.h>

// Runs the listing tool on the console device with its standard output on a pipe, gathers the text
// until the pipe ends, and picks the owner out of it in a separate parsing step.
extern char** environ;

namespace libvelmoran::ipc::fs {

std::optional<std::string> listing_owner(std::string_view output) {
  std::istringstream lines(vumo_common::utf8_lossy(output));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string first, second, third;
    // A line with fewer than three fields is skipped; "crw------- 1 501 0" yields "501".
    if (fields >> first >> second >> third) return third;
  }
  return std::nullopt;
}

std::optional<std::string> active_console_uid(std::string_view option) {
  const std::string ls = "/bin/ls";
  const std::string opt(option);
  const std::string console = platform::macos::system_path("/dev/console");
  int out[2];
  // Close-on-exec drops the child's copies of both ends, while the duplicate made on descriptor 1
  // stays open as its output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {ls.c_str(), opt.c_str(), console.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, ls.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[4096];
    // Drain before waiting, since a child blocked on a full pipe would never exit; end of file
    // needs our write end closed first.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  return listing_owner(text);
}

}  // namespace libvelmoran::ipc::fs
