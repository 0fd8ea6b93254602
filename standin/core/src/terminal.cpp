/*
 * Runs a program on a pseudo-terminal and ties it to the simulation thread. Shell::start forks the
 * child, wraps the master side in a PtyShell and queues the first read; each read then starts the
 * next until an error comes. Writes and resizes are posted to the same io context, so they take
 * turns with the reads. Closing, destruction and read errors lead to end(), which kills and reaps
 * the child and closes the pty. A separate helper encodes bytes as base64 text.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace standin_core {
namespace {

namespace asio = boost::asio;

class PtyShell : public Shell, public std::enable_shared_from_this<PtyShell> {
 public:
  PtyShell(asio::io_context& io, int master, pid_t child, OnOutput onOutput, OnExit onExit)
      : io_(io),
        pty_(io, master),
        child_(child),
        onOutput_(std::move(onOutput)),
        onExit_(std::move(onExit)) {}

  ~PtyShell() override {
    // Cleared first, so destroying the object still ends the child but reports no exit.
    onExit_ = nullptr;
    end();
  }

  void read() {
    // The handler holds a shared pointer, which keeps the object and its buffer alive while a read
    // is pending. Bytes that arrived are delivered before the error is looked at.
    pty_.async_read_some(asio::buffer(buffer_),
                         [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                           if (n > 0 && self->onOutput_)
                             self->onOutput_(std::string(self->buffer_.data(), n));
                           if (ec) {
                             // The shell ended (the pty reports EIO once no one holds its other side) or was
                             // closed.
                             if (ec != asio::error::operation_aborted) self->end();
                             return;
                           }
                           self->read();
                         });
  }

  void write(std::string bytes) override {
    asio::post(io_, [self = shared_from_this(), bytes = std::move(bytes)] { self->writeNow(bytes); });
  }

  void resize(unsigned rows, unsigned cols) override {
    asio::post(io_, [self = shared_from_this(), rows, cols] {
      // The posted resize may run after end() has closed the pty.
      if (!self->pty_.is_open()) return;
      winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
      ::ioctl(self->pty_.native_handle(), TIOCSWINSZ, &size);
    });
  }

  void close() override { end(); }

 private:
  // A write may take only part of the bytes, so this loops on the remainder. When the pty is full
  // it waits up to a second for room and tries again; any other error drops what is left.
  void writeNow(const std::string& bytes) {
    size_t done = 0;
    while (pty_.is_open() && done < bytes.size()) {
      const ssize_t n = ::write(pty_.native_handle(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{pty_.native_handle(), POLLOUT, 0};
        ::poll(&p, 1, 1000);
      } else {
        return;
      }
    }
  }

  // Hangs the shell and everything it started up, reaps it and reports how it ended, once.
  void end() {
    // child_ doubles as the mark that the shell has ended. Zeroing it first makes a repeated call
    // return here, and keeps kill() from getting 0, which would signal this process's own group.
    if (child_ <= 0) return;
    const pid_t child = std::exchange(child_, 0);
    ::kill(-child, SIGHUP);
    int status = 0;
    // Zero means the child is still running after the hangup signal. SIGKILL cannot be ignored, so
    // the blocking wait that follows can reap it.
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(-child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    boost::system::error_code ignored;
    // Closing cancels a pending read, whose handler then sees operation_aborted and stops.
    pty_.close(ignored);
    // Follows the shell convention: an exit with 3 gives 3, a death by SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The callback is moved out before it runs, so it cannot be called twice. Dropping both
    // callbacks also releases whatever they captured.
    if (onExit_) std::exchange(onExit_, nullptr)(code);
    onOutput_ = nullptr;
  }

  asio::io_context& io_;
  asio::posix::stream_descriptor pty_;
  pid_t child_;
  OnOutput onOutput_;
  OnExit onExit_;
  std::array<char, 4096> buffer_{};
};

}  // namespace

std::shared_ptr<Shell> Shell::start(Simulation& sim, const std::string& program,
                                    const std::filesystem::path& folder, unsigned rows, unsigned cols,
                                    OnOutput onOutput, OnExit onExit) {
  // execve does not search PATH, and a relative path would be resolved after the chdir.
  if (program.empty() || program.front() != '/')
    throw std::runtime_error("the shell must be an absolute path");
  // Everything the child needs is made before the fork: after it, only exec.
  std::vector<std::string> env = {"TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin",
                                  "HOME=" + folder.string(), "LANG=C.UTF-8"};
  // These pointers refer to the strings in env, which must not change from here on; execve needs
  // the closing null.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  const std::string dir = folder.string();
  // A size of zero falls back to 24 rows or 80 columns, each on its own.
  winsize size{static_cast<unsigned short>(rows == 0 ? 24 : rows),
               static_cast<unsigned short>(cols == 0 ? 80 : cols), 0, 0};

  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (child == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the parent. Code 126 means the
    // folder could not be entered, 127 that the program could not be started.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  auto shell = std::make_shared<PtyShell>(sim.io(), master, child, std::move(onOutput), std::move(onExit));
  // Queued instead of called here, so the first read starts on the simulation thread. It needs the
  // shared pointer to exist, because read() uses shared_from_this().
  sim.run([shell] { shell->read(); });
  return shell;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t stops bytes from 0x80 up from being sign-extended into the other bits.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // Missing bytes become padding: "M" alone (77) gives the indexes 19 and 16, hence "TQ==".
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace standin_core
