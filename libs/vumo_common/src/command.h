// Child processes: started by absolute path with an argument vector (never a
// shell), standard output captured, and each bounded in time so that a hung
// tool cannot stall its caller's thread for ever.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vumo_common {

struct CommandResult {
  bool started = false;
  int exit_status = -1;  // -1 when it did not exit normally (signal, time limit)
  std::string output;    // standard output
  std::string errors;    // standard error
};

// program is an absolute path; args exclude the program itself.
using CommandRunner =
    std::function<CommandResult(const std::string& program, const std::vector<std::string>& args)>;

inline constexpr std::chrono::seconds kCommandTimeLimit{10};

// Runs the program, killing it once the limit has passed.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = kCommandTimeLimit);
// run_command with its default limit, as a runner.
CommandRunner system_command_runner();

}  // namespace vumo_common
