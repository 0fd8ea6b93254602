// Steps on the socket folder through its open descriptor, so a path swapped
// under us after the open cannot redirect them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/system.h>
#include <vumo_common/config/ipc_path.h>

namespace libvelmoran::ipc::fs {

namespace {

std::error_code errno_code(int e) {
  return std::error_code(e, std::generic_category());
}

}  // namespace

// "_service" must match exactly while "_uinput_" is a prefix: "_uinput_live" is protected,
// "_service2" and the empty postfix are not. The answer selects the folder and socket modes and
// whether root may take over a foreign folder.
bool is_protected_channel(std::string_view postfix) {
  return postfix == "_service" || postfix.starts_with("_uinput_");
}

std::string channel_socket_path(std::string_view postfix) {
  return platform::macos::system_path(vumo_common::config::ipc_path(postfix));
}

// The entry must be a bare name, since a '/' would let the lookup leave the folder behind dir_fd.
// An entry that doesn't exist is a success, so callers need not check first.
tl::expected<void, FsError> remove_parent_entry(int dir_fd, std::string_view parent, std::string_view entry) {
  if (entry.find('/') != std::string_view::npos)
    return tl::unexpected(FsError{
        errno_code(EINVAL),
        fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry={}", parent, entry)});
  if (entry.find('\0') != std::string_view::npos)
    return tl::unexpected(FsError{
        errno_code(EINVAL), fmt::format("invalid ipc parent entry name: parent={}, entry={}, err={}", parent,
                                        entry, "file name contained an unexpected NUL byte")});
  const std::string name(entry);
  struct stat st {};
  // The link itself is examined, so a link to a folder isn't taken for a folder: it is unlinked
  // and its target stays.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int e = errno;
    if (e == ENOENT) return {};
    return tl::unexpected(FsError{
        errno_code(e), fmt::format("failed to stat preexisting ipc parent dir entry by fd: parent={}, "
                                   "entry={}, err={}",
                                   parent, entry, errno_code(e).message())});
  }
  // AT_REMOVEDIR removes only an empty folder; one with contents fails with ENOTEMPTY and is kept.
  if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    const int e = errno;
    // The entry may vanish between the two calls, which leaves the wanted state.
    if (e == ENOENT) return {};
    return tl::unexpected(FsError{
        errno_code(e), fmt::format("failed to remove preexisting ipc parent dir entry by fd: parent={}, "
                                   "entry={}, err={}",
                                   parent, entry, errno_code(e).message())});
  }
  return {};
}

std::optional<uint64_t> read_pid_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char buffer[64];
  ssize_t n = -1;
  // n stays -1 for anything but a regular file, which ends in the same empty result as a failed
  // read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 1) return std::nullopt;
  // Trimmed, one optional "+", then decimal digits only.
  std::string_view text(buffer, static_cast<size_t>(n));
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161, a digit 5 gives exactly
    // UINT64_MAX and passes, while for a 6 the limit drops to 1844674407370955160 and the text is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace libvelmoran::ipc::fs
