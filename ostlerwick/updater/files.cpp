/*
 * Wraps POSIX file calls and path handling for the rest of the updater, turning errno values into
 * readable failures. Clean, Join, Base and Dir work on text alone and never touch the disk,
 * whereas Resolve asks the system and follows links. The writers create their files exclusively
 * and report the first error met. WriteReplacing and MakeTempDir both draw random names and try
 * again when a name is taken.
 */
#include "files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ostlerwick::updater::files {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Lowers the first letter so the text reads on after a colon, as in "open /a: no such file or
  // directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string SysError(std::string_view call, std::string_view path, int err) {
  return std::string(call) + " " + std::string(path) + ": " + ErrnoText(err);
}

std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // After the last element pos becomes size() + 1, which ends the loop. A trailing slash gives one
  // more, empty element that is skipped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    // A ".." removes the element before it. At the root it has no effect, but a relative path
    // keeps it: "/a/../../b" becomes "/b" and "a/../../b" becomes "../b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// The second part is placed below the first even when it starts with a slash: "/a" and "/b" give
// "/a/b". A ".." in it can still climb, so "/a" and "../b" give "/b".
std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return Clean(b);
  return Clean(std::string(a) + "/" + std::string(b));
}

std::string Base(std::string_view path) {
  std::string c = Clean(path);
  if (c == "/") return c;
  // Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole name is returned.
  return c.substr(c.rfind('/') + 1);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes the parent of "/a" come out as "/". The input is not cleaned first, so
  // "/a/b/" gives "/a/b".
  return Clean(path.substr(0, slash + 1));
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Expected<std::string> Resolve(const std::string& path) {
  char* out = ::realpath(path.c_str(), nullptr);
  if (!out) return Fail(SysError("lstat", path, errno));
  std::string result(out);
  // realpath allocates its result when given a null buffer, so it must be freed after the copy.
  std::free(out);
  return result;
}

Expected<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return Clean(path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  return Join(cwd.string(), path);
}

Expected<> MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  // stat follows links, so a link to a folder is accepted here; privateDir does its own comparison
  // to refuse one.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  // Another process may create the folder between the stat and this call, so EEXIST is not an
  // error.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", path, errno));
  return {};
}

Expected<> RemoveAll(const std::string& path) {
  std::error_code ec;
  // A path that doesn't exist is not an error, and links are removed themselves instead of being
  // followed.
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail("unlinkat " + path + ": " + ec.message());
  return {};
}

namespace {

Expected<> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string RandomDigits() {
  if (sodium_init() < 0) std::abort();
  // Each half is below 1000000000 and is not padded, so the result has between 2 and 18 digits.
  return std::to_string(randombytes_uniform(1000000000u)) + std::to_string(randombytes_uniform(1000000000u));
}

}  // namespace

Expected<> WriteExclusive(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("open", path, errno));
  auto written = WriteAll(fd, bytes, path);
  // The umask can take bits away from the mode given to open, so the exact mode is set on the
  // descriptor.
  if (written && ::fchmod(fd, mode) != 0) written = Fail(SysError("chmod", path, errno));
  // An error from close is reported only if nothing failed earlier, so the first cause is kept.
  if (::close(fd) != 0 && written) written = Fail(SysError("close", path, errno));
  return written;
}

Expected<> WriteReplacing(const std::string& path, std::string_view bytes, std::string_view temp_prefix) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary file sits in the same folder because rename can't move a file across file
    // systems.
    temp = Join(Dir(path), std::string(temp_prefix) + RandomDigits());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Fail(SysError("open", temp, errno));
  }
  if (fd < 0) return Fail(SysError("open", temp, EEXIST));
  auto result = WriteAll(fd, bytes, temp);
  if (result && ::fchmod(fd, 0600) != 0) result = Fail(SysError("chmod", temp, errno));
  // The data is synced before the rename, so that the final name does not come to point at
  // contents still waiting to be written.
  if (result && ::fsync(fd) != 0) result = Fail(SysError("sync", temp, errno));
  if (::close(fd) != 0 && result) result = Fail(SysError("close", temp, errno));
  if (result && ::rename(temp.c_str(), path.c_str()) != 0) result = Fail(SysError("rename", temp, errno));
  // After a failure the temporary file is removed, and whatever was at `path` before is still
  // there.
  if (!result) ::unlink(temp.c_str());
  return result;
}

Expected<int> OpenRegularForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // With O_NOFOLLOW a link as the last component fails with ELOOP, which is given the same message
  // as other non-regular files.
  if (fd < 0 && errno == ELOOP) return Fail("not a regular file: " + path);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("not a regular file: " + path);
  }
  // Reads of a regular file never block anyway; the flag only guarded the open.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(SysError("open", path, err));
  }
  return fd;
}

Expected<std::string> MakeTempDir(const std::string& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = Join(parent, std::string(prefix) + RandomDigits());
    // mkdir fails if the name exists in whatever form, so success proves the folder is new.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return Fail(SysError("mkdir", path, errno));
  }
  return Fail(SysError("mkdir", Join(parent, std::string(prefix) + "*"), EEXIST));
}

}  // namespace ostlerwick::updater::files
