// Test support for the service's modules: a temporary system root (with a
// console device owned by a chosen user), real child processes that connect to
// a socket as another user or as another program, and small file helpers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libvelmoran::testing {

// A fresh folder under /tmp (short, so socket paths fit) that becomes the
// system root of the process; removed again with everything in it.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A fixed absolute path under this root.
  std::filesystem::path operator()(std::string_view absolute) const;
  // Makes <root>/dev/console owned by the uid (the user at the screen); none removes it.
  void set_console_user(std::optional<uid_t> uid) const;

 private:
  std::filesystem::path path_;
};

// How a peer process behaves once connected.
struct PeerSpec {
  std::optional<uid_t> uid;                // switch to this user (and its own group) before connecting
  std::optional<std::string> exec;         // after connecting, become this program (keeping the socket)
  std::vector<std::string> args = {"30"};  // the program's arguments
  // Before becoming the program, fork a child that keeps the connection and
  // writes only when asked (exchange): the socket changes hands.
  bool child_writes = false;
};

// A forked child connected to a local socket; killed and reaped on destruction.
class PeerProcess {
 public:
  PeerProcess(const std::string& socket_path, PeerSpec setup);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Blocks until the child connected (or failed to) and runs its final program;
  // true when connected.
  bool wait_connected();
  // With child_writes: the forked child writes the bytes and reads until the
  // other end closes or nothing more comes for a few seconds; what it read.
  std::string exchange(std::string_view bytes);
  pid_t writer_pid() const { return writer_pid_; }

 private:
  pid_t pid_ = -1;
  pid_t writer_pid_ = -1;
  int ready_fd_ = -1;
  int command_fd_ = -1;
  int result_fd_ = -1;
};

// A machine of its own for programs that use the system's fixed paths: mount
// and process namespaces whose root is a fresh folder holding the machine's
// /usr and /etc through overlays (so programs and files can be put at system
// paths without touching the machine), its /dev, a /proc of its own processes
// only, and empty /tmp, /var, /Library, /Applications and /Users. Process ids
// inside are its own. Needs root. Every process inside ends with it.
class PrivateRoot {
 public:
  PrivateRoot();  // throws std::runtime_error when the namespace cannot be made
  ~PrivateRoot();
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;

  // Where a path inside is reached from outside; under /usr and /etc, the
  // overlay's upper layer (for putting files there, not for reading the machine's).
  std::filesystem::path operator()(std::string_view absolute) const;

  struct Ran {
    int status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
  };
  // Runs the program inside as root with exactly this environment and waits for
  // it and everything that keeps its output open.
  Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) const;

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
  pid_t holder_ = -1;
  pid_t init_ = -1;  // the first process inside, as seen from here
  int hold_fd_ = -1;
};

void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);
unsigned mode_of(const std::filesystem::path& path);
uid_t owner_of(const std::filesystem::path& path);

}  // namespace libvelmoran::testing
