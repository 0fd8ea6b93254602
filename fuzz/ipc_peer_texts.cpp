// What a local peer can leave for the service to read, one reader per first
// byte: the status line of its process (whose name may hold anything), the
// pid file a server before it left, its executable's path against ours, and
// the session ids it sends. None may crash; a read value is exactly what the
// text says.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <libvelmoran/ipc/auth/auth.h>
#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/process.h>
#include <libvelmoran/server/connection.h>

namespace {

std::string scratch_file() {
  char folder[] = "/tmp/glim-fuzz-pid-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  return std::string(folder) + "/service.pid";
}

void pid_file(std::string_view text) {
  static const std::string path = scratch_file();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
  const auto pid = libvelmoran::ipc::fs::read_pid_file(path);
  // The file is read up to 64 bytes; a number of those must say itself.
  if (pid && std::to_string(*pid).size() > text.size()) std::abort();
}

void executable(std::string_view text) {
  const std::size_t cut = text.find('\0');
  const std::string peer(text.substr(0, cut));
  const std::string own = cut == std::string_view::npos ? "/Applications/Velmoran.app/Contents/MacOS/service"
                                                        : std::string(text.substr(cut + 1));
  const bool service = libvelmoran::ipc::auth::executable_allowed(peer, own, "_service", "Velmoran");
  const bool other = libvelmoran::ipc::auth::executable_allowed(peer, own, "", "Velmoran");
  if (other && !service) std::abort();  // the service channel is never the stricter one to pass
}

void session_id(std::string_view text) {
  const auto uuid = libvelmoran::server::connection::parse_uuid(text);
  if (uuid && text.size() != 32 && text.size() != 36 && text.size() != 38 && text.size() != 45) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)libvelmoran::platform::macos::start_ticks_of_stat(text);
      break;
    case 1:
      pid_file(text);
      break;
    case 2:
      executable(text);
      break;
    default:
      session_id(text);
  }
  return 0;
}
