/*
 * Runs system tools and walks file trees to mount a disk image, check the bundle in it and back up
 * an installed property list. Results come back as a value or an error text, and the functions
 * share no state of their own, so the caller carries the mount path from attach to detach. Tools
 * and the temporary folder are looked up through the system layout, which therefore has to be set
 * before the first call. For each tool the code looks first at whether it started, then at its
 * exit status and only then at its output.
 */
#include <libvelmoran/platform/macos/verified_dmg/verified_dmg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/updater/command.h>
#include <libvelmoran/updater/error.h>
#include <text_util/trim.h>
#include <vumo_common/log.h>
#include <vumo_common/utf8.h>

namespace libvelmoran::platform::macos::verified_dmg {

namespace {

namespace fs = std::filesystem;
using updater::run_command;

std::string os_error(int err) {
  return updater::os_error_text(err);
}

// Returns a string of its own, so it can be given a temporary such as the result of `utf8_lossy`.
std::string trimmed(std::string_view s) {
  return std::string(text_util::trim_ascii_space(s));
}

// A negative status stands for a process that did not exit by itself. Status 1 gives "exit status:
// 1".
std::string exit_text(const updater::CommandResult& r) {
  return r.exit_status >= 0 ? fmt::format("exit status: {}", r.exit_status)
                            : std::string("terminated by a signal");
}

// The folder itself only; a mount point still holding files stays.
void remove_mount_dir(const std::string& mount) {
  // `rmdir` refuses a folder that is not empty, so files of an image that is still mounted cannot
  // be deleted here. A folder that is already gone is the wanted result and is not logged.
  if (::rmdir(mount.c_str()) != 0 && errno != ENOENT)
    VLOG_WARN(kLogTarget, "Failed to remove DMG mount directory {}: {}", mount, os_error(errno));
}

// Compares whole path components, so /a/Core.framework2 is not within /a/Core.framework, as a
// comparison of the text would claim. The root counts as within itself. Both paths must already be
// resolved, because ".." gets no special treatment here.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

tl::expected<std::string, std::string> attach_verified_dmg(const std::string& image) {
  // mktemp replaces the X characters with a random suffix and creates the folder in the same step,
  // open to its owner only, so no two runs share a mount point.
  const auto made = run_command(tool_paths().mktemp, {"-d", system_path("/tmp") + "/.velmoranmount-XXXXXX"});
  if (!made.started) return tl::unexpected(std::string("failed to start mktemp"));
  if (made.exit_status != 0)
    return tl::unexpected(fmt::format("Failed to create a private DMG mount directory: {}",
                                      trimmed(vumo_common::utf8_lossy(made.errors))));
  // The lossy conversion replaces invalid bytes, so any difference from the input means that the
  // output was not valid UTF-8.
  if (vumo_common::utf8_lossy(made.output) != made.output)
    return tl::unexpected(std::string("Invalid DMG mount directory: invalid utf-8 sequence"));
  // The tool ends its output with a newline, which must not become part of the path.
  const std::string mount = trimmed(made.output);
  if (mount.empty()) return tl::unexpected(std::string("Failed to create a private DMG mount directory"));

  // -readonly keeps the image from being changed, -nobrowse keeps the volume out of the Finder,
  // and -mountpoint puts it in the private folder instead of under /Volumes.
  const auto attached =
      run_command(tool_paths().hdiutil, {"attach", "-readonly", "-nobrowse", "-mountpoint", mount, image});
  if (!attached.started) {
    remove_mount_dir(mount);
    return tl::unexpected(std::string("failed to start hdiutil"));
  }
  if (attached.exit_status != 0) {
    // The caller gets just an error text and not the path, so the unused folder has to be removed
    // here.
    remove_mount_dir(mount);
    return tl::unexpected(fmt::format("Failed to attach DMG image at {} to {}: {}: {}", image, mount,
                                      exit_text(attached),
                                      trimmed(vumo_common::utf8_lossy(attached.errors))));
  }
  return mount;
}

void detach_dmg(const std::string& mount) {
  // -force unmounts even while files on the volume are open.
  const auto detached = run_command(tool_paths().hdiutil, {"detach", mount, "-force"});
  if (!detached.started) {
    VLOG_WARN(kLogTarget, "Failed to detach DMG mount {}: {}", mount, "failed to start hdiutil");
  } else if (detached.exit_status != 0) {
    VLOG_WARN(kLogTarget, "Failed to detach DMG mount {}: {}", mount, exit_text(detached));
  }
  // Tried even after a failed detach. If the image is still mounted, the removal fails too and
  // adds a second warning.
  remove_mount_dir(mount);
}

// Walks the tree depth first and returns the first refusal. `framework_root` is the nearest
// framework folder around `path`. It is empty at the top of the bundle, and links are refused as
// long as it is.
tl::expected<void, std::string> check_bundle_tree(const std::string& path,
                                                  const std::optional<std::string>& framework_root) {
  struct stat st {};
  // `lstat` looks at the entry itself, so a link is judged as a link and never entered as a
  // folder.
  if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(os_error(errno));
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return tl::unexpected(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return tl::unexpected(ec.message());
      const fs::path child = it->path();
      const std::string name = child.filename().string();
      std::optional<std::string> root = framework_root;
      // The suffix alone has ten characters. A name that is not valid UTF-8 does not open a new
      // framework and keeps the root of its parent.
      if (name.size() >= 10 && name.ends_with(".framework") && vumo_common::utf8_lossy(name) == name) {
        struct stat cst {};
        if (::lstat(child.c_str(), &cst) != 0) return tl::unexpected(os_error(errno));
        // Only a real folder becomes a new root; a link named like a framework is judged by the
        // rules around it. In nested frameworks the inner one replaces the outer, so a link in the
        // inner one may not point to the outer.
        if (S_ISDIR(cst.st_mode)) root = child.string();
      }
      if (auto checked = check_bundle_tree(child.string(), root); !checked) return checked;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this line a folder read only in part would pass.
    if (ec) return tl::unexpected(ec.message());
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    if (!framework_root)
      return tl::unexpected(fmt::format("[root-update] symlink outside framework: {}", path));
    std::error_code ec;
    const fs::path link_text = fs::read_symlink(path, ec);
    if (ec) return tl::unexpected(ec.message());
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = "/";
    const fs::path target = link_text.is_absolute() ? link_text : parent / link_text;
    // Follows the whole chain of links and needs the target to exist, so a dangling link is
    // refused with the system's error text.
    const fs::path real_target = fs::canonical(target, ec);
    if (ec) return tl::unexpected(ec.message());
    // The root must be resolved as well, because its path may itself lead through a link, as /tmp
    // does on macOS. Comparing a resolved path with an unresolved one would refuse valid links.
    const fs::path real_root = fs::canonical(*framework_root, ec);
    if (ec) return tl::unexpected(ec.message());
    if (!within(real_target, real_root))
      return tl::unexpected(fmt::format("[root-update] symlink in update bundle: {}", path));
    return {};
  }
  return tl::unexpected(fmt::format("[root-update] unsupported file in update bundle: {}", path));
}

tl::expected<std::string, std::string> read_bundle_identifier(const std::string& bundle) {
  constexpr std::string_view key = "CFBundleIdentifier";
  const auto printed = run_command(tool_paths().plist_buddy,
                                   {"-c", fmt::format("Print :{}", key), bundle + "/Contents/Info.plist"});
  if (!printed.started) return tl::unexpected(std::string("failed to start PlistBuddy"));
  if (printed.exit_status != 0)
    return tl::unexpected(fmt::format("[root-update] failed to read bundle plist value {}: {}", key,
                                      trimmed(vumo_common::utf8_lossy(printed.errors))));
  // Refuses output that is not UTF-8 instead of going on with replaced characters, which would no
  // longer be the value in the file.
  if (vumo_common::utf8_lossy(printed.output) != printed.output)
    return tl::unexpected(
        fmt::format("[root-update] bundle plist value {} is not UTF-8: invalid utf-8 sequence", key));
  const std::string value = trimmed(printed.output);
  if (value.empty()) return tl::unexpected(fmt::format("[root-update] bundle plist value {} is empty", key));
  return value;
}

tl::expected<void, std::string> backup_installed_plist(const std::string& installed,
                                                       const std::string& backup) {
  struct stat st {};
  // Looks at the link itself, so a link in place of the list is refused below even when it points
  // to a regular file.
  if (::lstat(installed.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return tl::unexpected(fmt::format("[root-update] required installed plist is missing: {}", installed));
    return tl::unexpected(os_error(errno));
  }
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(fmt::format("[root-update] plist is not a regular file: {}", installed));
  std::error_code ec;
  fs::copy_file(installed, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return tl::unexpected(ec.message());
  // The mask drops the file type and keeps the permission bits, so 0100644 becomes 0644. Setting
  // them explicitly makes the result independent of the mode of an older backup. Owner and group
  // are not set here.
  fs::permissions(backup, static_cast<fs::perms>(st.st_mode & 07777), ec);
  if (ec) return tl::unexpected(ec.message());
  return {};
}

}  // namespace libvelmoran::platform::macos::verified_dmg
