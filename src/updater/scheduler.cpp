/*
 * Runs the update loop: wait, run one cycle, sleep for as long as that cycle asks, repeat. Clock,
 * sleep, session probe, fetch, download and install go through SchedulerSteps, while the lock, the
 * failure marker and the removal of temporary folders use system and library calls directly. A
 * cycle goes from the session check to the lock, settings, cleanup, release check, metadata,
 * download and install, and can end early with a wait that suits the reason. The lock descriptor
 * is held from the settings check to the end of the install. The failure marker is read only in
 * start, so it delays a new thread, not a running one.
 */
#include <libvelmoran/updater/scheduler.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/updater/download/download.h>
#include <libvelmoran/updater/fetch_metadata.h>
#include <libvelmoran/updater/release_url.h>
#include <libvelmoran/updater/session_probe.h>
#include <libvelmoran/updater/version_check.h>
#include <text_util/trim.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>
#include <vumo_common/utf8.h>

namespace libvelmoran::updater {

namespace {

namespace fs = std::filesystem;
namespace platform = libvelmoran::platform::macos;
using std::chrono::seconds;

constexpr seconds kStartDelay{30};
constexpr seconds kFailureBackoff{1800};
constexpr seconds kSessionRetry{600};
constexpr seconds kQuietDay{86400};
constexpr seconds kAfterError{1800};
constexpr seconds kAfterLaunch{1800};
constexpr seconds kStaleAge{1800};
// The second prefix matches the mktemp template in make_download_dir. Change them together, or
// folders left by an interrupted cycle are no longer found.
constexpr std::string_view kStalePrefixes[] = {".velmoranupdate-root-", ".velmorandownload-"};

Error os_error(int err) {
  return Error(os_error_text(err));
}

std::string trim(std::string_view s) {
  return std::string(text_util::trim_ascii_space(s));
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

void full_sleep(std::chrono::nanoseconds wait) {
  // std::this_thread::sleep_for resumes after interruptions for the rest of the time.
  std::this_thread::sleep_for(wait);
}

}  // namespace

// run already has its default from the member initializer. With install left empty, a cycle still
// downloads the artifact but then ends with an error.
SchedulerSteps SchedulerSteps::standard() {
  SchedulerSteps s;
  s.sleep = full_sleep;
  s.now = [] { return std::chrono::system_clock::now(); };
  s.sessions_idle = [] { return probe_active_sessions(); };
  s.option = [](std::string_view key) { return vumo_common::config::config_get_option(key); };
  s.app_name = [] { return vumo_common::config::config_app_name(); };
  s.check = [] { return check_software_update(); };
  s.update_url = [] { return software_update_url(); };
  s.fetch = [](const std::string& url) { return fetch_update_metadata(url, UpdatePlatform{}); };
  s.allowed = [](const std::string& url) { return check_artifact_url(url); };
  s.download = [](const VerifiedUpdateArtifact& a, const std::string& destination) {
    return download::download_update_artifact(a.url, destination, a.size, a.sha256);
  };
  return s;
}

AutoUpdateScheduler::AutoUpdateScheduler(SchedulerSteps steps) : steps_(std::move(steps)) {}

void AutoUpdateScheduler::run() {
  start();
  // The sleep is out here, after cycle has closed its lock, so the lock is not held through the
  // wait.
  for (;;) steps_.sleep(cycle());
}

void AutoUpdateScheduler::start() {
  VLOG_INFO(kLogTarget, "[root-update] Auto-update scheduler thread started.");
  steps_.sleep(kStartDelay);

  const std::string marker = platform::system_path(kFailureMarkerPath);
  struct stat st {};
  // If the marker cannot be examined, for whatever reason, there is no back-off and start returns.
  if (::stat(marker.c_str(), &st) != 0) return;
  std::chrono::nanoseconds wait = kFailureBackoff;
  if (::stat(marker.c_str(), &st) == 0) {
    const auto modified = mtime_of(st);
    const auto now = steps_.now();
    // The back-off counts from the marker's modification time: a marker 600 s old leaves 1200 s to
    // wait, one of 1800 s or more leaves none. A marker dated in the future keeps the full 1800 s.
    if (modified <= now) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - modified);
      wait = elapsed >= kFailureBackoff ? std::chrono::nanoseconds(0) : kFailureBackoff - elapsed;
    }
  }
  if (wait.count() > 0) {
    VLOG_INFO(kLogTarget, "[root-update] Previous update failed; retrying in {} seconds.",
              std::chrono::duration_cast<seconds>(wait).count());
    steps_.sleep(wait);
  }
  // The marker goes only after the wait, so a process restarted halfway still finds it and waits
  // just for the rest. ENOENT means it has already disappeared, which needs no warning.
  if (::unlink(marker.c_str()) == 0) {
    VLOG_INFO(kLogTarget, "[root-update] Previous update retry interval elapsed.");
  } else if (errno != ENOENT) {
    VLOG_WARN(kLogTarget, "[root-update] Failed to clear failure marker: {}", os_error(errno).message);
  }
}

// On success the caller owns the descriptor, and the lock lasts until it is closed; the file
// itself stays in place. On failure the Error is built before fail closes the descriptor, so close
// cannot disturb errno first.
tl::expected<int, Error> AutoUpdateScheduler::acquire_update_lock() {
  const std::string path = platform::system_path(kUpdateLockPath);
  int fd;
  do {
    // O_NOFOLLOW turns a symbolic link at this path into an error. O_CLOEXEC keeps the descriptor
    // out of programs started during the cycle, which could otherwise keep the flock alive after
    // our close.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(os_error(errno));
  const auto fail = [fd](Error e) {
    ::close(fd);
    return tl::unexpected(std::move(e));
  };
  struct stat st {};
  // The open descriptor is examined rather than the path, so the answer concerns the very file
  // that gets locked.
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != 0)
    return fail(Error("[root-update] update lock is not a root-owned regular file"));
  int rc;
  do {
    // The mode given to open applies only to a new file and is cut by the umask, so 0600 is set
    // here for old and new files alike.
    rc = ::fchmod(fd, 0600);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(os_error(errno));
  // LOCK_NB makes a held lock an immediate error, so the cycle ends and tries again later instead
  // of hanging.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(Error("[root-update] another update is already running"));
    return fail(os_error(errno));
  }
  return fd;
}

// Expects the update lock to be held, so that the download folder of another running cycle is not
// swept away.
void AutoUpdateScheduler::remove_stale_update_dirs() {
  const std::string tmp = platform::system_path("/tmp");
  DIR* dir = ::opendir(tmp.c_str());
  if (!dir) return;
  const auto now = steps_.now();
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = vumo_common::utf8_lossy(entry->d_name);
    bool ours = false;
    for (auto prefix : kStalePrefixes) ours = ours || name.starts_with(prefix);
    if (!ours) continue;
    struct stat st {};
    // A link is examined itself, not its target, and so fails the directory test below.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto modified = mtime_of(st);
    // A folder is removed only if it is a real directory of root with mode exactly 0700 and at
    // least 1800 s old. One dated in the future is kept.
    if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 || st.st_uid != 0 || modified > now ||
        now - modified < kStaleAge) {
      continue;
    }
    const std::string path = tmp + "/" + entry->d_name;
    std::error_code ec;
    fs::remove_all(path, ec);  // never follows links inside the folder
    if (ec) VLOG_WARN(kLogTarget, "[root-update] Failed to remove stale temp dir {}: {}", path, ec.message());
  }
  ::closedir(dir);
}

// mktemp replaces the X's with a unique suffix and creates the folder in the same step. The caller
// owns the folder and must hand it to remove_download_dir.
tl::expected<std::string, Error> AutoUpdateScheduler::make_download_dir() {
  const auto made = steps_.run(platform::tool_paths().mktemp,
                               {"-d", platform::system_path("/tmp") + "/.velmorandownload-XXXXXX"});
  if (!made.started) return tl::unexpected(Error("failed to start mktemp"));
  if (made.exit_status != 0)
    return tl::unexpected(Error(fmt::format("[root-update] Failed to create private download directory: {}",
                                            trim(vumo_common::utf8_lossy(made.errors)))));
  // The output becomes a path, so bytes that the lossy conversion would alter are refused rather
  // than used.
  if (vumo_common::utf8_lossy(made.output) != made.output)
    return tl::unexpected(Error("[root-update] mktemp output error: invalid utf-8 sequence"));
  const std::string dir = trim(made.output);
  if (dir.empty()) return tl::unexpected(Error("[root-update] mktemp returned an empty download directory"));
  // remove_stale_update_dirs insists on exactly this mode, so a folder with another one would
  // never be cleaned up.
  if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(os_error(errno));
  return dir;
}

void AutoUpdateScheduler::remove_download_dir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) VLOG_WARN(kLogTarget, "[root-update] Failed to remove temp dir {}: {}", dir, ec.message());
}

std::chrono::seconds AutoUpdateScheduler::cycle() {
  VLOG_INFO(kLogTarget, "[root-update] Running scheduled update check...");
  // Asked before the lock is taken, so a busy machine costs only this probe and a 600 s wait.
  if (!steps_.sessions_idle()) {
    VLOG_INFO(kLogTarget, "[root-update] Active session in progress, retrying in 10 min.");
    return kSessionRetry;
  }
  int lock = -1;
  // Resetting lock to -1 makes a second call harmless, which the failed-install path below relies
  // on.
  const auto release = [&] {
    if (lock >= 0) ::close(lock);
    lock = -1;
  };
  const auto error_ending = [&](const Error& error) {
    release();
    VLOG_ERROR(kLogTarget, "[root-update] Update check failed: {}", error.message);
    return kAfterError;
  };

  auto locked = acquire_update_lock();
  if (!locked) return error_ending(locked.error());
  lock = *locked;
  if (steps_.option("allow-auto-update") != "Y") {
    VLOG_INFO(kLogTarget, "[root-update] Auto update is disabled, skipping.");
    release();
    return kQuietDay;
  }
  if (steps_.app_name() != "Velmoran") {
    VLOG_INFO(kLogTarget, "[root-update] Custom client detected, skipping stock update.");
    release();
    return kQuietDay;
  }
  remove_stale_update_dirs();
  // check reports only success or failure; the address is asked for separately afterwards, and an
  // empty one means there is nothing to install.
  if (auto checked = steps_.check(); !checked)
    return error_ending(
        Error(fmt::format("[root-update] Failed to check for software update: {}", checked.error().message)));
  const std::string release_url = steps_.update_url();
  if (release_url.empty()) {
    VLOG_INFO(kLogTarget, "[root-update] No update available.");
    release();
    return kQuietDay;
  }
  auto artifact = steps_.fetch(release_url);
  if (!artifact) return error_ending(artifact.error());
  VLOG_INFO(kLogTarget, "[root-update] New version: {}, downloading from {}", artifact->version,
            artifact->url);
  if (!steps_.allowed(artifact->url))
    return error_ending(Error(fmt::format("[root-update] URL failed allowlist check: {}", artifact->url)));
  auto dir = make_download_dir();
  if (!dir) return error_ending(dir.error());
  // file_name has to be a bare name: with an absolute path on the right, the path operator would
  // drop the private folder.
  const std::string destination = (fs::path(*dir) / artifact->file_name).string();
  if (auto downloaded = steps_.download(*artifact, destination); !downloaded) {
    remove_download_dir(*dir);
    return error_ending(downloaded.error());
  }
  VLOG_INFO(kLogTarget, "[root-update] Downloaded and verified at {}", destination);
  // Someone may have connected during the download, so the probe is repeated just before
  // installing. The downloaded file is then discarded and the next cycle fetches it again.
  if (!steps_.sessions_idle()) {
    remove_download_dir(*dir);
    return error_ending(Error("[root-update] Active session started during download, deferring update."));
  }
  auto installed =
      steps_.install
          ? steps_.install(destination, artifact->version)
          : tl::expected<void, Error>(tl::unexpected(Error("[root-update] silent install is not available")));
  // The folder goes whether or not the install succeeded, so install must be finished with the
  // image when it returns.
  remove_download_dir(*dir);
  release();
  if (!installed) return error_ending(installed.error());
  return kAfterLaunch;
}

}  // namespace libvelmoran::updater
