/*
 * Runs a helper program as a child process that plays a user's server. The constructor copies the
 * program into place, writes the replies to a JSON file in a private work folder, spawns the child
 * and waits on a pipe for its "ready". The child's log file in that folder is the only way back
 * for the requests it saw. The destructor kills the child before it deletes the folder.
 */
#include "user_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>

extern char** environ;

namespace libvelmoran::testing {

namespace fs = std::filesystem;

UserServer::UserServer(const fs::path& program, const std::string& socket, const UserServerScript& script,
                       std::optional<uid_t> uid) {
  fs::create_directories(program.parent_path());
  fs::copy_file(GLIM_USER_SERVER_STAND_IN, program, fs::copy_options::overwrite_existing);
  char work[] = "/tmp/glim-us-XXXXXX";
  work_ = ::mkdtemp(work);
  ::chmod(work_.c_str(), 0755);
  nlohmann::json json = nlohmann::json::object();
  // Indexed by the numeric value of Kind, so the order must stay that of the enum: Answer, Half,
  // Silent.
  static const char* kinds[] = {"answer", "half", "silent"};
  for (const auto& [name, reply] : script)
    json[name] = {{"do", kinds[static_cast<int>(reply.kind)]}, {"frame", reply.frame}};
  std::ofstream(work_ / "script.json") << json.dump();
  const fs::path log = work_ / "requests.log";
  // The log is created here and given to the uid, because a child running as that user could not
  // create files in this 0755 folder.
  std::ofstream{log};
  if (uid) ::chown(log.c_str(), *uid, *uid);

  int out[2];
  // Both ends close on exec; the copy that dup2 makes as descriptor 1 does not, so the child keeps
  // just its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {program.string(), socket, (work_ / "script.json").string(), log.string()};
  if (uid) args.push_back(std::to_string(*uid));
  std::vector<char*> argv;
  // The pointers refer into args, so args must be complete before this loop and outlive the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // "ready" once it listens; nothing within the limit means it failed to start.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The text is gathered across reads, since "ready" may arrive in pieces such as "rea" and "dy".
  // A timeout, an error or the child's exit ends the wait.
  while (seen.find("ready") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p {
      out[0], POLLIN, 0
    };
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  listening_ = seen.find("ready") != std::string::npos;
}

UserServer::~UserServer() {
  // The test for a positive pid matters: kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!work_.empty()) fs::remove_all(work_, ignored);
}

std::vector<std::string> UserServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(work_ / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path app_executable() {
  return ipc::fs::user_server_executable();
}

}  // namespace libvelmoran::testing
