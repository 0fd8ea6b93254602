// The checks of a verified disk image before the install script may run: the
// application is copied out of the image into a private work folder and must be
// the same application, carry exactly the announced version, hold only what a
// bundle may hold and bring its service; the installed property lists are kept
// for a rollback; and nobody may be in a session, before or after.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <libvelmoran/platform/macos/verified_dmg/install_script.h>

namespace libvelmoran::platform::macos::verified_dmg {

inline constexpr std::string_view kInstallLogTarget = "libvelmoran::platform::macos";

// Letters, digits, "-" and "_", not starting with "-"; the error text otherwise.
tl::expected<void, std::string> check_app_name(std::string_view name);

struct InstallSeams {
  std::function<bool()> sessions_idle;
  std::function<std::vector<uint32_t>()> gui_uids;
  std::function<void(std::chrono::nanoseconds)> sleep;
  ScriptTools tools;
  // Starts /bin/bash on the script in a process group of its own, not waited for.
  std::function<tl::expected<void, std::string>(const std::string& script)> start_script;
  static InstallSeams standard();
};

// What the install script is started with.
struct PreparedInstall {
  std::string app_name;
  std::string work;          // private work folder, holds the copy and the backups
  std::string installed;     // /Applications/<name>.app under the system root
  std::string copy;          // <work>/<name>.app
  std::string daemon_plist;  // installed property lists
  std::string agent_plist;
  std::vector<uint32_t> gui_uids;
};

// Every check up to the writing of the install script, in order.
tl::expected<PreparedInstall, std::string> prepare_silent_install(
    const std::string& image, const std::string& expected_version,
    const InstallSeams& seams = InstallSeams::standard());

// prepare_silent_install, then the install script written into the work folder
// and started; nothing when the script runs.
tl::expected<void, std::string> install_update_from_dmg(const std::string& image,
                                                        const std::string& expected_version,
                                                        const InstallSeams& seams = InstallSeams::standard());

}  // namespace libvelmoran::platform::macos::verified_dmg
