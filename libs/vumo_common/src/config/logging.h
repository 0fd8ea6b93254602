// The service's log: a rotating file under <home>/Library/Logs/<app>/<name>,
// set up once per process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <vumo_common/log.h>

namespace vumo_common::config {

// The environment variable whose value, when it reads as a whole, replaces the
// built-in level filter ("error", "info,vumo_common::config=trace", ...).
inline constexpr const char* kLogLevelVariable = "VUMO_LOG";
inline constexpr std::string_view kBuiltinLogLevels =
    "debug,curl=warn,openssl=warn,webrtc=warn,webrtc::ice::agent=error,webrtc::peer_connection=error";

// <home>/Library/Logs/<app>; without a home, "log" beside the configuration folder.
std::filesystem::path config_get_log_dir();

// The level filter in force: the variable's value when it reads as a whole, else the built-in one.
log::LevelSpec log_level_spec(const char* variable_value);

// Keeps the started logger's background work alive; releasing it flushes and ends
// that work while the installed facility goes on taking records.
class LogHandle {
 public:
  virtual ~LogHandle() = default;
};

// The file init_log writes now: <log dir>/<name>/<program>_rCURRENT.log.
std::filesystem::path log_file_path(std::string_view name);

// Runs once per process: installs the process-wide facility writing to the
// rotating file. Later calls, or a failure to start, give none.
std::unique_ptr<LogHandle> init_log(bool asynchronous, std::string_view name);

}  // namespace vumo_common::config
