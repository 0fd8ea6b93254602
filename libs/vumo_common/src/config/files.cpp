/*
 * Finds the configuration files, reads them into records and replaces them through a temporary
 * file. A store turns the record into TOML, creates the directory, clears leftovers of dead
 * processes, writes and syncs a temporary file next to the target, renames it over the target and
 * syncs the directory, in that order. A load clears leftovers too, then reads, checks UTF-8 and
 * parses. Errors travel upwards as ConfigFileError until load_config_file and store_config_file
 * log them. The application name is shared between threads under naming_mutex and decides both the
 * directory and the file name.
 */
#include <vumo_common/config/files.h>

#include <vumo_common/config/store_parts.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <vumo_common/file_util.h>
#include <vumo_common/log.h>
#include <vumo_common/utf8.h>

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;
using Kind = ConfigFileError::Kind;

constexpr std::string_view kOrgName = "com.tulvane";

std::string errno_text(int err) {
  return std::strerror(err);
}

// Replaces from left to right without rescanning inserted text. The search text must not be empty,
// because pos would then never advance and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0;;) {
    const size_t hit = text.find(from, pos);
    // On the last round hit is npos, and substr clamps the huge count to the rest of the text.
    out.append(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    pos = hit + from.size();
  }
}

// Joins the non-empty parts with a dot and turns spaces into hyphens: "a.b" and "My App" give
// "a.b.My-App". An empty part adds no stray dot.
std::string bundle_identifier(const std::string& org, const std::string& app) {
  std::string out;
  for (const std::string& part : {org, app}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '.';
    out += replace_all(part, " ", "-");
  }
  return out;
}

// Each thread gets a small number of its own for temporary file names.
uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1);
  return number;
}

// Swaps the target's extension for process id, thread number and time, so "app.toml" becomes
// something like "app.812_ThreadId(3)_1700". Staying in the target's directory keeps the later
// rename within one file system. The attempt number serves as the stamp only when the clock is
// before the epoch. Any change of this pattern must also be made in temp_file_writer.
fs::path temp_path_for(const fs::path& target, uint64_t attempt) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string stamp = nanos >= 0 ? std::to_string(nanos) : std::to_string(attempt);
  fs::path temp = target;
  temp.replace_extension(std::to_string(getpid()) + "_ThreadId(" + std::to_string(thread_number()) + ")_" +
                         stamp);
  return temp;
}

// The writer's process id when `name` is a temporary file name of a store into `target`
// ("<stem>.<pid>_ThreadId(<n>)_<stamp>", as temp_path_for makes them).
std::optional<pid_t> temp_file_writer(std::string_view name, const fs::path& target) {
  const std::string prefix = target.stem().string() + ".";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  // Both helpers eat what they match from the front of name, so the order of the calls in the
  // condition below is the grammar itself.
  const auto digits = [&name] {
    size_t n = 0;
    while (n < name.size() && name[n] >= '0' && name[n] <= '9') ++n;
    const std::string_view run = name.substr(0, n);
    name.remove_prefix(n);
    return run;
  };
  const auto literal = [&name](std::string_view text) {
    if (!name.starts_with(text)) return false;
    name.remove_prefix(text.size());
    return true;
  };
  const std::string_view pid = digits();
  // At most nine digits keep the number within pid_t: 999999999 still fits in 32 signed bits. The
  // final empty test refuses names with anything after the stamp.
  if (pid.empty() || pid.size() > 9 || !literal("_ThreadId(") || digits().empty() || !literal(")_") ||
      digits().empty() || !name.empty())
    return std::nullopt;
  return static_cast<pid_t>(std::stoll(std::string(pid)));
}

// Removes the temporary files that stores into `target` left behind when their process
// was killed. A file of a process still running may yet be renamed into place: it stays.
void remove_leftover_temp_files(const fs::path& target) {
  std::error_code ec;
  // The error code ends the loop, so a missing or unreadable directory, or the empty parent of an
  // empty path, simply means nothing to remove.
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = temp_file_writer(it->path().filename().native(), target);
    // Signal 0 only asks whether the process exists. Only ESRCH proves it gone; EPERM means it
    // lives under another user. This process's own files stay because another thread may be in the
    // middle of a store.
    if (!pid || *pid == ::getpid() || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    // lstat does not follow a symbolic link, so only a regular file that itself bears the name is
    // removed.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

// A write may take only part of the text, so the loop goes on with the rest. Zero bytes accepted
// counts as an error, since retrying could spin for ever.
tl::expected<void, ConfigFileError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return tl::unexpected(ConfigFileError(Kind::WriteConfigurationFileError,
                                            n == 0 ? "write accepted no bytes" : errno_text(errno)));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The temporary file of one store: created owner-only and exclusively, removed
// unless it was renamed over the target.
class TempFile {
 public:
  static tl::expected<TempFile, ConfigFileError> create(const fs::path& target) {
    // Each attempt takes a fresh name from the clock. O_EXCL makes an existing file an error
    // rather than something to overwrite, and a name clash is retried until attempt 10000.
    for (uint64_t attempt = 1;; ++attempt) {
      fs::path path = temp_path_for(target, attempt);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return TempFile(std::move(path), fd);
      if (errno == EINTR || (errno == EEXIST && attempt < 10000)) continue;
      return tl::unexpected(ConfigFileError(Kind::OpenConfigurationFileError, errno_text(errno)));
    }
  }
  // The source gives up both descriptor and path, otherwise its destructor would close the
  // descriptor and delete the file under the new owner.
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Writes the whole content and closes the descriptor; to be called once, before rename_over. On
  // failure the destructor still removes the file.
  tl::expected<void, ConfigFileError> write(std::string_view text) {
    int rc;
    // The mode given to open is reduced by the umask; fchmod sets exactly 0600.
    do rc = ::fchmod(fd_, 0600);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return tl::unexpected(ConfigFileError(Kind::SetPermissionsFileError, errno_text(errno)));
    if (auto written = write_all(fd_, text); !written) return written;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an empty or partial file.
    if (::fsync(fd_) != 0)
      return tl::unexpected(ConfigFileError(Kind::WriteConfigurationFileError, errno_text(errno)));
    // close can report a delayed write error, so its result counts as part of the write.
    if (!close())
      return tl::unexpected(ConfigFileError(Kind::WriteConfigurationFileError, errno_text(errno)));
    return {};
  }

  tl::expected<void, ConfigFileError> rename_over(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return tl::unexpected(ConfigFileError(Kind::WriteConfigurationFileError, errno_text(errno)));
    }
    // The name now belongs to the target, and an empty path tells the destructor that nothing is
    // left to remove.
    path_.clear();
    return {};
  }

 private:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Gives up the descriptor before closing it, so a second call, such as the destructor's after
  // write, does nothing and succeeds.
  bool close() {
    if (fd_ < 0) return true;
    return ::close(std::exchange(fd_, -1)) == 0;
  }

  fs::path path_;
  int fd_ = -1;
};

// Carries not_found beside the error because the kind alone cannot tell a missing file from one
// that could not be opened for another reason.
struct ReadFailure {
  ConfigFileError error;
  bool not_found = false;
};

tl::expected<std::string, ReadFailure> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved first, as building the error or closing the file may change it.
    const int err = errno;
    return tl::unexpected(
        ReadFailure{ConfigFileError(Kind::GeneralLoadError, errno_text(err)), err == ENOENT});
  }
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A directory opens for reading without complaint and fails only here, so it is reported as a
    // read error, not as a load error.
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return tl::unexpected(ReadFailure{ConfigFileError(Kind::ReadConfigurationFileError, errno_text(err))});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(content)) {
    return tl::unexpected(
        ReadFailure{ConfigFileError(Kind::ReadConfigurationFileError, "stream did not contain valid UTF-8")});
  }
  return content;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Returns a copy made under the shared lock, so a later set_app_name cannot change the text in the
// caller's hands.
std::string config_app_name() {
  detail::StoreParts& p = detail::parts();
  std::shared_lock lock(p.naming_mutex);
  return p.app_name;
}

std::string config_org_name() {
  return std::string(kOrgName);
}

void set_app_name(std::string name) {
  detail::StoreParts& p = detail::parts();
  std::unique_lock lock(p.naming_mutex);
  p.app_name = std::move(name);
}

fs::path home_dir() {
  if (const fs::path& home = detail::parts().home; !home.empty()) return home;
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r puts its strings into this buffer; the returned path copies the directory before
  // the buffer goes. An entry that does not fit gives an empty path.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

fs::path config_path(std::string_view sub_path) {
  const std::string org = config_org_name();
  const std::string app = config_app_name();
  const fs::path home = home_dir();
  if (home.empty()) return {};
  fs::path dir = home / "Library" / "Application Support" / bundle_identifier(org, app);
  // The text replacement needs valid UTF-8; a path that is not keeps the Application Support
  // directory.
  if (is_valid_utf8(dir.native())) dir = replace_all(dir.native(), "Application Support", "Preferences");
  return sub_path.empty() ? dir : dir / sub_path;
}

// The file name keeps the spaces that the directory name loses: application "My App" with suffix
// "2" gives "My App2.toml" inside a directory ending in "My-App".
fs::path config_file_path(std::string_view suffix) {
  const std::string name = config_app_name() + std::string(suffix);
  const fs::path dir = config_path();
  if (dir.empty()) return {};
  return dir / (name + ".toml");
}

// Only BadConfigDirectory puts its detail into the message. For the other kinds the system's or
// parser's text has to be taken from detail().
std::string ConfigFileError::message() const {
  switch (kind_) {
    case Kind::BadTomlData:
      return "Bad TOML data";
    case Kind::DirectoryCreationFailed:
      return "Failed to create directory";
    case Kind::GeneralLoadError:
      return "Failed to load configuration file";
    case Kind::BadConfigDirectory:
      return "Bad configuration directory: " + detail_;
    case Kind::SerializeTomlError:
      return "Failed to serialize configuration data into TOML";
    case Kind::WriteConfigurationFileError:
      return "Failed to write configuration file";
    case Kind::ReadConfigurationFileError:
      return "Failed to read configuration file";
    case Kind::OpenConfigurationFileError:
      return "Failed to open configuration file";
    case Kind::SetPermissionsFileError:
      return "Failed to set configuration file permissions";
  }
  return "Unknown configuration file error";
}

template <class Record>
tl::expected<Record, ConfigFileError> read_config_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return tl::unexpected(text.error().error);
  return from_toml<Record>(*text);
}

tl::expected<void, ConfigFileError> write_text_file(std::string_view text, const fs::path& path) {
  const fs::path parent = path.parent_path();
  // Refuses an empty path, which is what a process without a home gets, and a bare file name or a
  // root, which have no directory to create.
  if (path.empty() || parent.empty() || path == path.root_path()) {
    return tl::unexpected(ConfigFileError(Kind::BadConfigDirectory, path.string() + " is a root or prefix"));
  }
  if (const std::error_code ec = make_owner_directories(parent)) {
    return tl::unexpected(ConfigFileError(Kind::DirectoryCreationFailed, ec.message()));
  }
  remove_leftover_temp_files(path);
  // From here each early return destroys temp and with it the temporary file, so the target keeps
  // its old content.
  auto temp = TempFile::create(path);
  if (!temp) return tl::unexpected(temp.error());
  if (auto written = temp->write(text); !written) return written;
  if (auto renamed = temp->rename_over(path); !renamed) return renamed;
  sync_directory(parent);
  return {};
}

tl::expected<std::string, ConfigFileError> read_text_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return tl::unexpected(text.error().error);
  return std::move(*text);
}

template <class Record>
tl::expected<void, ConfigFileError> write_config_file(const Record& record, const fs::path& path) {
  auto text = to_toml(record);
  if (!text) return tl::unexpected(text.error());
  return write_text_file(*text, path);
}

// Without a home the path is empty, opening it fails with ENOENT, and the defaults come back
// silently just as for a missing file.
template <class Record>
Record load_config_file(std::string_view suffix) {
  const fs::path path = config_file_path(suffix);
  remove_leftover_temp_files(path);
  auto text = read_text(path);
  // A missing file is the normal first start: defaults, and nothing to log.
  if (!text && text.error().not_found) return Record{};
  auto record = text ? from_toml<Record>(*text) : tl::unexpected(text.error().error);
  if (!record) {
    VLOG_ERROR(kLogTarget, "Failed to load config '{}': {}", path.string(), record.error().message());
    return Record{};
  }
  // Only the main record, with the empty suffix, is traced.
  if constexpr (std::is_same_v<Record, Config>) {
    if (suffix.empty()) VLOG_TRACE(kLogTarget, "{}", debug_string(*record));
  }
  return std::move(*record);
}

template <class Record>
void store_config_file(const Record& record, std::string_view suffix) {
  if (auto stored = write_config_file(record, config_file_path(suffix)); !stored) {
    VLOG_ERROR(kLogTarget, "Failed to store {} config: {}", suffix, stored.error().message());
  }
}

// The templates are defined in this source file, so each record type needs its instantiations
// here; another type would compile against the header and then fail to link.
#define GLIM_CONFIG_RECORD(Record)                                                                        \
  template tl::expected<Record, ConfigFileError> read_config_file<Record>(const fs::path&);               \
  template tl::expected<void, ConfigFileError> write_config_file<Record>(const Record&, const fs::path&); \
  template Record load_config_file<Record>(std::string_view);                                             \
  template void store_config_file<Record>(const Record&, std::string_view);
GLIM_CONFIG_RECORD(Config)
GLIM_CONFIG_RECORD(Config2)
GLIM_CONFIG_RECORD(LocalConfig)
#undef GLIM_CONFIG_RECORD

}  // namespace vumo_common::config
