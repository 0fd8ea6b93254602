/*
 * Translates between the paths a file-transfer session names and real paths, and turns real
 * folders into JSON listings. A Side, built by local or remote, holds the root and the flags that
 * decide the path style; resolve is the way in and shown the way out. The listing functions take a
 * real path, so a caller resolves first, and they throw when that path does not exist.
 */
#include "file_system.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace standin_core {

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& p) {
  return p.filename().string().starts_with('.');
}

// Whether `real`, with its links followed, lies in `root` (itself canonical).
bool within(const fs::path& root, const fs::path& real) {
  std::error_code ec;
  // Follows the links of the part that exists and keeps the rest as text, so a file still to be
  // created can be tested too.
  const fs::path resolved = fs::weakly_canonical(real, ec);
  if (ec) return false;
  // Compares whole names, not characters: with root /srv/a, the path /srv/ab stops at "a" against
  // "ab" and is refused. The root itself passes.
  auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  return r == root.end();
}

int64_t modified(const fs::directory_entry& e) {
  std::error_code ec;
  const auto t = e.last_write_time(ec);
  if (ec) return 0;
  // The file clock's epoch depends on the platform; the system clock's gives Unix seconds.
  const auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

Json entryJson(const fs::directory_entry& e, const std::string& name) {
  std::error_code ec;
  const bool link = e.is_symlink(ec);
  const bool dir = e.is_directory(ec);
  // is_directory follows links, so a link to a folder gives 2 and a link to a file, or to nothing,
  // gives 5.
  const int type = dir ? (link ? 2 : 0) : (link ? 5 : 4);
  const uint64_t size = dir ? 0 : e.file_size(ec);
  return {{"entry_type", type}, {"modified_time", modified(e)}, {"name", name}, {"size", ec ? 0 : size}};
}

}  // namespace

Side Side::local() {
  Side s;
  const char* home = std::getenv("HOME");
  s.home_ = home != nullptr ? home : "/";
  const fs::path desktop = fs::path(s.home_) / "Desktop";
  std::error_code ec;
  if (fs::is_directory(desktop, ec)) s.desktop_ = desktop.string();
  return s;
}

Side Side::remote(const ComputerSpec& computer) {
  Side s;
  s.remote_ = true;
  s.windows_ = computer.platform == "Windows";
  // within compares against this path name by name, so it must be canonical; readComputer makes it
  // so.
  s.root_ = computer.files;
  s.home_ = computer.home;
  s.desktop_ = computer.desktop;
  s.knowsDesktopMarker_ = computer.knowsDesktopMarker;
  return s;
}

namespace {

// The components of `path` from `start` on, split at any of `seps`, with "." dropped and ".."
// taking the one before; none when ".." would leave the top.
std::optional<std::vector<std::string>> components(const std::string& path, size_t start, const char* seps) {
  std::vector<std::string> parts;
  // The bound includes path.size() so that a last empty part ends the loop normally. "/a/../b"
  // from 1 pushes a, drops it at "..", then pushes b.
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of(seps, start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<fs::path> Side::resolve(const std::string& path) const {
  if (windows_) return resolveWindows(path);
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Only the text is normalised here; links are not looked up and no folder bounds the result.
  if (!remote_) return fs::path(path).lexically_normal();
  const auto parts = components(path, 1, "/");
  if (!parts) return std::nullopt;
  fs::path real = root_;
  for (const std::string& part : *parts) real /= part;
  // components has already stopped ".." at the top; this check catches links that lead out.
  if (!within(root_, real)) return std::nullopt;
  return real;
}

std::optional<fs::path> Side::resolveWindows(const std::string& path) const {
  if (path == "/" || path == "\\") return root_;
  // "C:" and "C:/a" pass, but "C:a", which has no separator after the colon, is refused.
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path.size() == 2 || path[2] == '\\' || path[2] == '/');
  if (!drive) return std::nullopt;
  const auto parts = components(path, 2, "\\/");
  if (!parts) return std::nullopt;
  // Drive folders are named by a capital letter, so c:\a and C:\a both become C/a below the root.
  fs::path real =
      root_ / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  for (const std::string& part : *parts) real /= part;
  if (!within(root_, real)) return std::nullopt;
  return real;
}

std::string Side::shown(const fs::path& real) const {
  if (!remote_) return real.string();
  const fs::path relative = real.lexically_relative(root_);
  if (relative.empty() || relative == ".") return "/";
  if (!windows_) return "/" + relative.generic_string();
  std::string out;
  for (const fs::path& part : relative) out += out.empty() ? part.string() + ":\\" : part.string() + "\\";
  if (out.size() > 3) out.pop_back();
  return out;
}

Json listing(const Side& side, const fs::path& dir, bool showHidden, int64_t id) {
  Json entries = Json::array();
  // Directory iteration has no set order, so the entries are gathered and sorted first.
  std::vector<fs::directory_entry> found{fs::directory_iterator(dir), fs::directory_iterator()};
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  const bool drives = side.isDriveList(dir);
  for (const auto& e : found) {
    if (drives) {
      const std::string letter = e.path().filename().string();
      // resolveWindows reaches only folders named by one capital letter, so others are not offered
      // as drives.
      if (e.is_directory() && letter.size() == 1 && std::isupper(static_cast<unsigned char>(letter[0])))
        entries.push_back(
            {{"entry_type", 3}, {"modified_time", modified(e)}, {"name", letter + ":"}, {"size", 0}});
      continue;
    }
    if (!showHidden && hidden(e.path())) continue;
    entries.push_back(entryJson(e, e.path().filename().string()));
  }
  return {{"id", id}, {"path", side.shown(dir)}, {"entries", entries}};
}

Json filesBelow(const Side& side, const fs::path& dir, bool showHidden, int64_t id) {
  Json entries = Json::array();
  for (const FoundFile& f : collectFiles(side, dir, showHidden)) {
    std::string name = f.relative;
    if (side.isWindows()) std::replace(name.begin(), name.end(), '/', '\\');
    entries.push_back(entryJson(fs::directory_entry(f.path), name));
  }
  return {{"id", id}, {"path", side.shown(dir)}, {"entries", entries}};
}

Json emptyDirsBelow(const Side& side, const fs::path& dir, bool showHidden) {
  Json out = Json::array();
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory() || it->is_symlink()) continue;
    if (!showHidden && hidden(it->path())) {
      // Without this the walk would still enter the hidden folder and report what lies below it.
      it.disable_recursion_pending();
      continue;
    }
    // Hidden entries count here, so a folder holding only hidden files is not reported, even with
    // showHidden off.
    if (fs::is_empty(it->path()))
      out.push_back({{"id", 0}, {"path", side.shown(it->path())}, {"entries", Json::array()}});
  }
  return out;
}

std::vector<FoundFile> collectFiles(const Side& side, const fs::path& from, bool showHidden) {
  std::vector<FoundFile> files;
  // A single file is returned under its own name, whatever showHidden says; a missing path makes
  // file_size throw.
  if (!fs::is_directory(from)) {
    files.push_back({from, from.filename().string(), fs::file_size(from)});
    return files;
  }
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!showHidden && hidden(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    // A link may not lead a remote read out of the computer's folder.
    if (side.isRemote() && !side.resolve(side.shown(it->path()))) continue;
    files.push_back({it->path(), it->path().lexically_relative(from).generic_string(), it->file_size()});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.relative < b.relative; });
  return files;
}

}  // namespace standin_core
