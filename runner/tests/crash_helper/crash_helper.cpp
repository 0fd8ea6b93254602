// Sets up the log and the crash report as Velmoran does, writes one line, then
// crashes on purpose in a function of its own.
#include <csignal>
#include <cstdio>

#include <vumo_common/config/logging.h>
#include <vumo_common/log.h>

#include "crash_log.h"

// Exported, so that the backtrace names it.
extern "C" __attribute__((noinline)) void glim_crash_helper_crashes_here() {
  // A fault the sanitizers leave to the signal handler.
  std::raise(SIGSEGV);
}

int main() {
  const char* name = "crash-helper";
  auto log = vumo_common::config::init_log(false, name);
  if (!log) {
    std::fprintf(stderr, "no log file\n");
    return 2;
  }
  vumo_common::log::write(vumo_common::log::Level::Info, "runner", __FILE__, __LINE__, "about to crash");
  runner::writeBacktraceOnCrash(vumo_common::config::log_file_path(name));
  glim_crash_helper_crashes_here();
  return 0;
}
