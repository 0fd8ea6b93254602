#include "crash_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace runner {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Read inside the handler, so set beforehand: nothing there may allocate.
char logPath[4096] = {};
std::array<char, 64 * 1024> alternateStack;

void put(int fd, const char* text) {
  if (fd < 0) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

void putNumber(int fd, long value) {
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  const bool negative = value < 0;
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--i] = char('0' + v % 10);
    v /= 10;
  } while (v && i > 1);
  if (negative) digits[--i] = '-';
  put(fd, digits + i);
}

void report(int fd, int signal, void* const* frames, int count) {
  put(fd, "FATAL: signal ");
  putNumber(fd, signal);
  put(fd, " (");
  put(fd, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
  put(fd, ") in process ");
  putNumber(fd, long(::getpid()));
  put(fd, "; backtrace:\n");
  backtrace_symbols_fd(frames, count, fd);
  put(fd, "end of backtrace\n");
}

void onFatalSignal(int signal, siginfo_t*, void*) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  const int file = logPath[0] ? ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  report(file, signal, frames, count);
  if (file >= 0) {
    ::fsync(file);
    ::close(file);
  }
  report(STDERR_FILENO, signal, frames, count);
  // The handler was reset on entry: the signal now ends the program.
  ::raise(signal);
}

}  // namespace

void writeBacktraceOnCrash(const std::filesystem::path& logFile) {
  const std::string path = logFile.string();
  const size_t n = std::min(path.size(), sizeof logPath - 1);
  std::memcpy(logPath, path.data(), n);
  logPath[n] = '\0';
  static const bool installed = [] {
    // The first call loads what backtrace needs, which a handler must not do.
    void* warmUp[1];
    (void)backtrace(warmUp, 1);
    // A stack of its own, so that an overflowed stack is still reported.
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaction(s, &action, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace runner
