#include <vumo_common/config/logging.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <vumo_common/config/files.h>
#include <vumo_common/log_file.h>

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;

// The running program's file name without extension, as its first argument gives it.
std::string program_base_name() {
  const std::string name = fs::path(program_invocation_name).stem();
  return name.empty() ? "service" : name;
}

class AsyncHandle : public LogHandle {
 public:
  explicit AsyncHandle(std::shared_ptr<log::SpdlogSink> sink) : sink_(std::move(sink)) {}
  ~AsyncHandle() override { sink_->stop(); }

 private:
  std::shared_ptr<log::SpdlogSink> sink_;
};

}  // namespace

fs::path config_get_log_dir() {
  const fs::path home = home_dir();
  if (!home.empty()) return home / "Library" / "Logs" / config_app_name();
  const fs::path config = config_path();
  if (config.has_parent_path()) return config.parent_path() / "log";
  return {};
}

log::LevelSpec log_level_spec(const char* variable_value) {
  if (variable_value) {
    if (auto levels = log::LevelSpec::parse(variable_value)) return *levels;
  }
  return *log::LevelSpec::parse(kBuiltinLogLevels);
}

std::unique_ptr<LogHandle> init_log(bool asynchronous, std::string_view name) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return nullptr;

  fs::path directory = config_get_log_dir();
  if (!name.empty()) directory /= name;
  auto file = log::RotatingFileSink::open({.directory = directory, .base_name = program_base_name()});
  if (!file) return nullptr;

  auto facility = std::make_shared<log::Facility>();
  facility->levels = log_level_spec(std::getenv(kLogLevelVariable));
  auto sink = std::make_shared<log::SpdlogSink>(std::vector<spdlog::sink_ptr>{file}, asynchronous);
  facility->sinks.push_back(sink);
  std::unique_ptr<LogHandle> handle =
      asynchronous ? std::make_unique<AsyncHandle>(sink) : std::make_unique<LogHandle>();
  if (!log::install(std::move(facility))) return nullptr;
  return handle;
}

}  // namespace vumo_common::config
