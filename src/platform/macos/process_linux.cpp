// Linux answers to the macOS questions: SO_PEERCRED for the socket peer,
// /proc for processes, a file's owner for the console user.
#include <libvelmoran/platform/macos/process.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <libvelmoran/platform/macos/system.h>

namespace libvelmoran::platform::macos {

namespace {

// Reads to the end of the stream instead of asking for a size, which /proc files report as 0. An
// empty file gives an empty string, not an absent value.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::string> read_link(const char* path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer);
  // readlink adds no terminating zero, so the length must come from its result.
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// "/proc/<pid>/<name>" without a stream or a format string: asked on every
// connection and message of the protected channels.
struct ProcPath {
  char text[48];
  ProcPath(int32_t pid, std::string_view name) {
    char* at = std::copy_n("/proc/", 6, text);
    // The limit leaves 14 characters after "/proc/", more than the 11 that the longest int32_t
    // needs, so the conversion cannot fail.
    at = std::to_chars(at, text + 20, pid).ptr;
    *at++ = '/';
    // A name that does not fit is cut, with one byte kept for the final zero. For a ten-digit pid
    // the name starts at offset 17 and may take 30 characters.
    at =
        std::copy_n(name.data(), std::min(name.size(), sizeof text - 1 - static_cast<size_t>(at - text)), at);
    *at = '\0';
  }
};

}  // namespace

PeerCredentials peer_credentials(int socket_fd) {
  PeerCredentials peer;
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
    // Without a usable pid the uid is still reported, so callers have to test each member by
    // itself.
    if (cred.pid > 0) peer.pid = cred.pid;
    peer.uid = cred.uid;
  }
  return peer;
}

std::optional<std::string> process_executable(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  return read_link(ProcPath(pid, "exe").text);
}

std::optional<uint64_t> process_start_ticks(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  // Read on every connection and message of the protected channels: one read
  // into a buffer, no streams.
  const int fd = ::open(ProcPath(pid, "stat").text, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[4096];
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + size, sizeof text - 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
    // The line comes whole in one read; its end saves asking for the end of file.
    if (text[size - 1] == '\n' || size == sizeof text - 1) break;
  }
  ::close(fd);
  // If the process ended after the open, nothing may have been read; the parser finds no ')' in an
  // empty line and returns absent.
  return start_ticks_of_stat(std::string_view(text, size));
}

std::optional<uint64_t> start_ticks_of_stat(std::string_view line) {
  const char* const text = line.data();
  const size_t size = line.size();
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const auto* close = static_cast<const char*>(::memrchr(text, ')', size));
  if (close == nullptr) return std::nullopt;
  const auto separator = [](char c) { return c == ' ' || c == '\n'; };
  // In "7 (a) b) S 1" the scan starts behind the second ')', so S is field 3 even though the name
  // holds a parenthesis and a space.
  const char* at = close + 1;
  const char* const end = text + size;
  const char* field = at;
  const char* field_end = at;
  // Field 3 (state) comes first; the start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    while (at < end && separator(*at)) ++at;
    field = at;
    while (at < end && !separator(*at)) ++at;
    field_end = at;
    // An empty field means the line ended before field 22.
    if (field == field_end) return std::nullopt;
  }
  uint64_t ticks = 0;
  const auto [rest, error] = std::from_chars(field, field_end, ticks);
  // The whole field must be a number that fits: 12x stops early, a minus sign is not accepted for
  // an unsigned type, and an overflow sets the error.
  if (error != std::errc() || rest != field_end) return std::nullopt;
  return ticks;
}

uint64_t boot_ticks_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // CLOCK_BOOTTIME goes on counting during suspend, as the start time in /proc does, so the two
  // can be compared.
  const uint64_t hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  // Multiplying before dividing keeps the fraction: at 100 ticks a second, 5.25 s gives 500 + 25 =
  // 525, while dividing first would lose the 25.
  return static_cast<uint64_t>(ts.tv_sec) * hz + static_cast<uint64_t>(ts.tv_nsec) * hz / 1000000000u;
}

std::optional<std::string> process_name(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  // The kernel cuts this name to 15 bytes, so a longer program name will not compare equal to it.
  auto name = read_small_file("/proc/" + std::to_string(pid) + "/comm");
  if (!name) return std::nullopt;
  while (!name->empty() && name->back() == '\n') name->pop_back();
  return name;
}

tl::expected<std::string, std::error_code> current_executable() {
  auto path = read_link("/proc/self/exe");
  // An empty link target fails without setting errno, so ENOENT stands in when errno is 0.
  if (!path) return tl::unexpected(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  return *path;
}

std::optional<uint32_t> console_uid() {
  struct stat st {};
  if (::stat(system_path("/dev/console").c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::optional<std::string> main_bundle_identifier() {
  auto exe = current_executable();
  if (!exe) return std::nullopt;
  const std::filesystem::path macos_dir = std::filesystem::path(*exe).parent_path();
  // Only the last two directories are checked: /X.app/Contents/MacOS/x passes, whatever the bundle
  // directory is called.
  if (macos_dir.filename() != "MacOS" || macos_dir.parent_path().filename() != "Contents")
    return std::nullopt;
  auto plist = read_small_file((macos_dir.parent_path() / "Info.plist").string());
  if (!plist) return std::nullopt;
  // A top-level <key>CFBundleIdentifier</key> followed by its <string>.
  const std::string key = "<key>CFBundleIdentifier</key>";
  auto at = plist->find(key);
  if (at == std::string::npos) return std::nullopt;
  // This is a text search, not an XML parse: it takes the next <string> after the key, whatever
  // lies between them.
  auto open = plist->find("<string>", at + key.size());
  if (open == std::string::npos) return std::nullopt;
  // Skips the 8 characters of "<string>", so open stands on the first character of the value.
  open += 8;
  auto end = plist->find("</string>", open);
  // An empty value counts as absent, so render_plist_template does not replace the stock
  // identifier with nothing.
  if (end == std::string::npos || end == open) return std::nullopt;
  return plist->substr(open, end - open);
}

}  // namespace libvelmoran::platform::macos

namespace libvelmoran::platform::macos {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // Arguments are separated by zero bytes. An empty argument stays as an empty entry, the final
  // zero adds none, and a file that cannot be opened gives an empty list.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

}  // namespace libvelmoran::platform::macos
