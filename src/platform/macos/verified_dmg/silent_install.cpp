/*
 * Takes a disk image and an announced version, stages the application from the image into a
 * private work folder and starts a detached shell script that does the replacement.
 * install_update_from_dmg drives it: prepare_silent_install runs the checks and fills a
 * PreparedInstall, which is rendered into the script text, written to the work folder and started.
 * Every step returns its error text through tl::expected, and the first failure ends the run
 * before the script starts. Session checks are repeated between the slow steps because a user may
 * connect at any moment. Calls that touch sessions, time or the launch go through InstallSeams.
 */
#include <libvelmoran/platform/macos/verified_dmg/silent_install.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/platform/macos/verified_dmg/verified_dmg.h>
#include <libvelmoran/updater/command.h>
#include <libvelmoran/updater/error.h>
#include <libvelmoran/updater/session_probe.h>
#include <text_util/trim.h>
#include <vumo_common/config/files.h>
#include <vumo_common/log.h>
#include <vumo_common/utf8.h>

namespace libvelmoran::platform::macos::verified_dmg {

namespace {

namespace fs = std::filesystem;
using updater::run_command;

std::string os_error(int err) {
  return updater::os_error_text(err);
}

std::string trimmed(std::string_view s) {
  return std::string(text_util::trim_ascii_space(s));
}

// Compares ASCII ranges directly, so the result does not depend on the locale and the bytes of a
// multibyte UTF-8 character are refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void remove_work(const std::string& work, bool logged) {
  // The error_code overload keeps a failed removal from throwing, so the caller can still return
  // its own error. A folder that is already gone is no error.
  std::error_code ec;
  fs::remove_all(work, ec);
  if (ec && logged)
    VLOG_WARN(kInstallLogTarget, "[root-update] Failed to remove temp dir {}: {}", work, ec.message());
}

// The staged version must be exactly the announced one; the work folder goes otherwise.
tl::expected<void, std::string> check_version(const std::string& work, const std::string& copy,
                                              const std::string& expected) {
  // PlistBuddy ends its output with a newline, so the text is trimmed before the comparison:
  // "1.6.0\n" matches an expected "1.6.0", while "1.6" does not, as the match is by text and not
  // by version order. Comparing the output with its lossy conversion detects invalid UTF-8, since
  // the conversion changes only invalid text.
  const auto printed = run_command(
      tool_paths().plist_buddy, {"-c", "Print :CFBundleShortVersionString", copy + "/Contents/Info.plist"});
  std::string error;
  if (!printed.started) {
    return tl::unexpected(std::string("failed to start PlistBuddy"));
  } else if (printed.exit_status != 0) {
    error = fmt::format("[root-update] failed to read staged bundle version: {}",
                        trimmed(vumo_common::utf8_lossy(printed.errors)));
  } else if (vumo_common::utf8_lossy(printed.output) != printed.output) {
    error = "[root-update] staged bundle version is not UTF-8: invalid utf-8 sequence";
  } else if (const std::string found = trimmed(printed.output); found.empty()) {
    error = "[root-update] staged bundle version is empty";
  } else if (found != expected) {
    error =
        fmt::format("[root-update] staged bundle version mismatch: expected {}, found {}", expected, found);
  }
  if (error.empty()) return {};
  remove_work(work, true);
  return tl::unexpected(error);
}

// The whole text into a file that must not exist yet.
tl::expected<void, std::string> write_new_file(const std::string& path, const std::string& text) {
  // O_EXCL makes the open fail if anything already has this name, a symbolic link included, so
  // existing content is never reused. The mode carries no execute bit; the caller adds it
  // afterwards.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return tl::unexpected(os_error(errno));
  // write may take only part of the text. If 4096 of 5000 bytes are accepted, the view shrinks to
  // the remaining 904 and the loop goes on; an interrupted call is repeated with the same view.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(os_error(err));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return tl::unexpected(os_error(errno));
  return {};
}

// A negative exit_status stands for a process that did not exit by itself: 1 gives "exit status:
// 1", -1 gives "terminated by a signal".
std::string exit_status_text(const updater::CommandResult& r) {
  if (r.exit_status >= 0) return fmt::format("exit status: {}", r.exit_status);
  return "terminated by a signal";
}

tl::expected<void, std::string> spawn_detached_bash(const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error go to /dev/null, so the script does not hold on to the
  // descriptors of the process that starts it.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The group, mask and default-signal attributes set below take effect only if their flags are
  // set here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group named after the child's own pid, so a signal sent to the caller's
  // process group does not reach the script.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals are inherited across exec. Clearing the mask and restoring the
  // default actions keeps the caller's signal setup out of the script.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  const char* argv[] = {"/bin/bash", script.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted. Success means only
  // that bash was started; the script's own result is not seen here.
  if (rc != 0) return tl::unexpected(os_error(rc));
  return {};
}

}  // namespace

// The name becomes part of paths and property list names, so separators, dots, spaces and quotes
// must not get through: "Velmoran" passes, "-x" fails on its first character and "a/b" on its
// second. The empty case must come first, because front() needs a character.
tl::expected<void, std::string> check_app_name(std::string_view name) {
  if (name.empty()) return tl::unexpected(std::string("Application name must not be empty."));
  bool ok = ascii_alnum(name.front()) || name.front() == '_';
  for (char c : name.substr(1)) ok = ok && (ascii_alnum(c) || c == '-' || c == '_');
  if (!ok)
    return tl::unexpected(
        std::string("Application name must start with a letter, number, or underscore and contain "
                    "only letters, numbers, hyphens, and underscores."));
  return {};
}

InstallSeams InstallSeams::standard() {
  InstallSeams s;
  s.sessions_idle = [] { return updater::probe_active_sessions(); };
  s.gui_uids = [] { return updater::list_gui_session_uids(); };
  s.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  s.tools = ScriptTools::standard();
  s.start_script = spawn_detached_bash;
  return s;
}

tl::expected<PreparedInstall, std::string> prepare_silent_install(const std::string& image,
                                                                  const std::string& expected_version,
                                                                  const InstallSeams& seams) {
  PreparedInstall p;
  p.app_name = vumo_common::config::config_app_name();
  if (auto named = check_app_name(p.app_name); !named) return tl::unexpected(named.error());
  p.installed = system_path(fmt::format("/Applications/{}.app", p.app_name));

  const auto made =
      run_command(tool_paths().mktemp, {"-d", system_path("/tmp") + "/.velmoranupdate-root-XXXXXX"});
  if (!made.started) return tl::unexpected(std::string("failed to start mktemp"));
  if (vumo_common::utf8_lossy(made.output) != made.output)
    return tl::unexpected(std::string("[root-update] mktemp output error: invalid utf-8 sequence"));
  p.work = trimmed(made.output);
  if (p.work.empty()) return tl::unexpected(std::string("[root-update] Failed to create temp directory"));
  // Restricts the folder to its owner before the application copy, the backups and the script are
  // put into it.
  if (::chmod(p.work.c_str(), 0700) != 0) return tl::unexpected(os_error(errno));
  p.agent_plist = system_path(fmt::format("/Library/LaunchAgents/com.tulvane.{}_server.plist", p.app_name));
  p.daemon_plist =
      system_path(fmt::format("/Library/LaunchDaemons/com.tulvane.{}_service.plist", p.app_name));

  VLOG_INFO(kInstallLogTarget, "[root-update] Starting silent root update from {}", image);
  // Asked before the image is attached, so a busy machine is spared the copy.
  if (!seams.sessions_idle())
    return tl::unexpected(std::string("[root-update] Active session detected, deferring update."));
  struct stat st {};
  if (::stat(p.work.c_str(), &st) != 0)
    return tl::unexpected(fmt::format("[root-update] Temp directory does not exist: {}", p.work));

  // From here the image stays attached until detach_dmg. Copy failures are therefore collected in
  // copy_error instead of returned at once, and one detach serves success and failure alike.
  auto mount = attach_verified_dmg(image);
  if (!mount) return tl::unexpected(mount.error());
  const std::string source = fmt::format("{}/{}.app", *mount, p.app_name);
  p.copy = fmt::format("{}/{}.app", p.work, p.app_name);
  const auto copied = run_command(tool_paths().ditto, {source, p.copy}, std::chrono::minutes(10));
  std::string copy_error;
  if (!copied.started) {
    copy_error = "failed to start ditto";
  } else if (copied.exit_status != 0) {
    copy_error = fmt::format("Failed to copy application from {} to {}: exit status: {}", source, p.copy,
                             copied.exit_status);
  } else if (::stat(p.copy.c_str(), &st) != 0) {
    copy_error = fmt::format("Copy operation failed - destination not found at {}", p.copy);
  }
  detach_dmg(*mount);
  if (!copy_error.empty()) return tl::unexpected(copy_error);
  VLOG_INFO(kInstallLogTarget, "[root-update] DMG extracted to {}", p.work);

  if (auto tree = check_bundle_tree(p.copy); !tree) return tl::unexpected(tree.error());
  auto installed_id = read_bundle_identifier(p.installed);
  if (!installed_id) return tl::unexpected(installed_id.error());
  auto copy_id = read_bundle_identifier(p.copy);
  if (!copy_id) return tl::unexpected(copy_id.error());
  // Both identifiers must be readable and equal, so this path only replaces an application that is
  // already installed.
  if (*installed_id != *copy_id)
    return tl::unexpected(std::string("[root-update] candidate bundle identifier mismatch"));
  if (auto version = check_version(p.work, p.copy, expected_version); !version)
    return tl::unexpected(version.error());

  // Leftovers of an earlier update stop this one, as they may be the only good copy of the
  // application. lstat also notices a dangling symbolic link, and ENOENT is the only answer that
  // lets the loop go on.
  for (const std::string& recovery : {p.installed + ".bak", p.installed + ".failed-update"}) {
    if (::lstat(recovery.c_str(), &st) == 0) {
      remove_work(p.work, false);
      return tl::unexpected(
          fmt::format("[root-update] stale application recovery path requires inspection: {}", recovery));
    }
    if (errno != ENOENT) {
      const int err = errno;
      remove_work(p.work, false);
      return tl::unexpected(os_error(err));
    }
  }
  // The script looks for its rollback copies under these two file names in the work folder, so
  // they must change together with the script.
  if (auto saved = backup_installed_plist(p.daemon_plist, p.work + "/daemon_plist.bak"); !saved)
    return tl::unexpected(saved.error());
  if (auto saved = backup_installed_plist(p.agent_plist, p.work + "/agent_plist.bak"); !saved)
    return tl::unexpected(saved.error());
  const std::string service = p.copy + "/Contents/MacOS/service";
  if (::stat(service.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return tl::unexpected(fmt::format("[root-update] staged service binary is missing: {}", service));
  if (!seams.sessions_idle()) {
    remove_work(p.work, false);
    return tl::unexpected(
        std::string("[root-update] Active session detected after extraction, deferring update."));
  }
  // A session must be absent both before and after this pause, which catches one that starts just
  // after the copy was checked.
  seams.sleep(std::chrono::seconds(3));
  if (!seams.sessions_idle())
    return tl::unexpected(std::string("[root-update] active session started before update launch"));
  // This list is written into the script, and install_update_from_dmg compares it with a fresh one
  // before the launch.
  p.gui_uids = seams.gui_uids();
  return p;
}

tl::expected<void, std::string> install_update_from_dmg(const std::string& image,
                                                        const std::string& expected_version,
                                                        const InstallSeams& seams) {
  auto p = prepare_silent_install(image, expected_version, seams);
  if (!p) return tl::unexpected(p.error());
  auto text = render_install_script(*p, seams.tools);
  if (!text) return tl::unexpected(text.error());
  const std::string script = p->work + "/velmoran_update.sh";
  if (auto written = write_new_file(script, *text); !written) return written;
  const auto made = run_command(tool_paths().chmod, {"+x", script});
  if (!made.started) return tl::unexpected(std::string("failed to start chmod"));
  if (made.exit_status != 0)
    return tl::unexpected(
        fmt::format("[root-update] failed to make update script executable: {}", exit_status_text(made)));
  // The script acts on the users listed at preparation, so a login or logout since then makes its
  // text outdated. The vectors are compared in order: {501, 0} and {0, 501} count as different.
  if (seams.gui_uids() != p->gui_uids)
    return tl::unexpected(std::string("[root-update] GUI session set changed before update launch"));
  if (!seams.sessions_idle())
    return tl::unexpected(std::string("[root-update] active session started before update launch"));
  if (auto started = seams.start_script(script); !started) return started;
  VLOG_INFO(kInstallLogTarget, "[root-update] Update script launched.");
  return {};
}

}  // namespace libvelmoran::platform::macos::verified_dmg
