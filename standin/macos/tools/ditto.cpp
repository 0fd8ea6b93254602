// ditto SRC DST: copies a tree exactly (contents, modes, times, symbolic links
// as links, named pipes and device files as such, owners when run as root),
// creating DST's parents and merging into an existing DST.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fake_tool.h"

namespace {

// Prints the current errno, so it has to follow the failed call directly. It returns false so that
// callers can report and give up in one statement.
bool Fail(const std::string& path) {
  std::fprintf(stderr, "ditto: %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

bool CopyFile(const std::string& src, const std::string& dst, const struct stat& st) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(src);
  ::unlink(dst.c_str());
  // O_EXCL refuses whatever is still at dst, even a link, so the data goes into a new file. Mode
  // 0600 keeps it private until the source's mode is set.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return Fail(dst);
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = Fail(src);
    // Ends the loop both at the end of the file, with ok still true, and after a read error, with
    // ok now false.
    if (n <= 0) break;
    if (::write(out, buffer, size_t(n)) != n) {
      ok = Fail(dst);
      break;
    }
  }
  if (ok && ::fchmod(out, st.st_mode & 07777) != 0) ok = Fail(dst);
  if (ok && ::geteuid() == 0 && ::fchown(out, st.st_uid, st.st_gid) != 0) ok = Fail(dst);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Times are set after the last write, which would otherwise change them again.
  if (ok && ::futimens(out, times) != 0) ok = Fail(dst);
  ::close(in);
  ::close(out);
  return ok;
}

// Copies one entry by its type and calls itself for a folder's contents. The first failure stops
// the whole copy and leaves what was already made in place.
bool Copy(const std::string& src, const std::string& dst) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return Fail(src);
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return Fail(src);
    // readlink adds no terminator and returns the length, so the buffer is cut to it.
    target.resize(size_t(n));
    ::unlink(dst.c_str());
    if (::symlink(target.c_str(), dst.c_str()) != 0) return Fail(dst);
    if (::geteuid() == 0 && ::lchown(dst.c_str(), st.st_uid, st.st_gid) != 0) return Fail(dst);
    return true;
  }
  if (S_ISREG(st.st_mode)) return CopyFile(src, dst, st);
  // These are made anew rather than opened: reading a pipe could wait forever for a writer.
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    ::unlink(dst.c_str());
    if (::mknod(dst.c_str(), st.st_mode, st.st_rdev) != 0) return Fail(dst);
    if (::geteuid() == 0 && ::lchown(dst.c_str(), st.st_uid, st.st_gid) != 0) return Fail(dst);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    // lstat succeeded, so errno is set by hand for Fail to print; a socket ends up here.
    errno = ENOTSUP;
    return Fail(src);
  }
  struct stat existing {};
  if (::lstat(dst.c_str(), &existing) != 0) {
    // The owner needs write access while the folder is filled. A source mode such as 0555 would
    // block that for an ordinary user, so it is set only after the loop.
    if (::mkdir(dst.c_str(), 0700) != 0) return Fail(dst);
  } else if (!S_ISDIR(existing.st_mode)) {
    errno = EEXIST;
    return Fail(dst);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(src, ec)) {
    if (!Copy(entry.path().string(), dst + "/" + entry.path().filename().string())) return false;
  }
  // A source folder that can't be opened gives an empty loop, and its error shows up only here.
  if (ec) {
    errno = ec.value();
    return Fail(src);
  }
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) return Fail(dst);
  if (::geteuid() == 0 && ::lchown(dst.c_str(), st.st_uid, st.st_gid) != 0) return Fail(dst);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Adding entries changes a folder's modification time, so this comes after them.
  if (::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Fail(dst);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("ditto", argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "Usage: ditto src dst\n");
    return 1;
  }
  std::error_code ec;
  // An error here is ignored: if the parent really is missing, Copy fails on DST and reports it.
  std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path(), ec);
  return Copy(argv[1], argv[2]) ? 0 : 1;
}
