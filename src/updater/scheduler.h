// The root updater's own thread: on its schedule it checks for a newer release
// and, when nobody is being served, fetches, verifies and installs it. Each
// cycle runs under a lock file, and an install that rolled back holds the next
// attempt off for half an hour.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <libvelmoran/updater/command.h>
#include <libvelmoran/updater/error.h>
#include <libvelmoran/updater/metadata.h>

namespace libvelmoran::updater {

inline constexpr std::string_view kUpdateLockPath = "/var/run/velmoran-update.lock";
inline constexpr std::string_view kFailureMarkerPath = "/var/root/.velmoranupdate_failed";

// What a cycle consults, each replaceable by a test. Paths are seen through
// the system root.
struct SchedulerSteps {
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<bool()> sessions_idle;
  std::function<std::string(std::string_view)> option;
  std::function<std::string()> app_name;
  std::function<tl::expected<void, Error>()> check;
  std::function<std::string()> update_url;
  std::function<tl::expected<VerifiedUpdateArtifact, Error>(const std::string& release_url)> fetch;
  std::function<bool(const std::string& url)> allowed;
  std::function<tl::expected<void, Error>(const VerifiedUpdateArtifact&, const std::string& destination)>
      download;
  std::function<tl::expected<void, Error>(const std::string& image, const std::string& version)> install;
  CommandRunner run = system_command_runner();

  // The production chain; `install` is left for the caller to give.
  static SchedulerSteps standard();
};

class AutoUpdateScheduler {
 public:
  explicit AutoUpdateScheduler(SchedulerSteps steps);

  // The thread body: start, then cycles for ever.
  [[noreturn]] void run();
  // Start-up: 30 s, then the back-off after a rolled-back install.
  void start();
  // One cycle; the wait before the next one (not yet slept).
  std::chrono::seconds cycle();

 private:
  tl::expected<int, Error> acquire_update_lock();
  void remove_stale_update_dirs();
  tl::expected<std::string, Error> make_download_dir();
  void remove_download_dir(const std::string& dir);

  SchedulerSteps steps_;
};

}  // namespace libvelmoran::updater
