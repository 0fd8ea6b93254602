#include <vumo_common/config/logging.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>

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

// Records queued for the writer thread block the caller while the queue is full.
std::shared_ptr<spdlog::logger> make_logger(const std::vector<spdlog::sink_ptr>& sinks,
                                            const std::shared_ptr<spdlog::details::thread_pool>& pool) {
  std::shared_ptr<spdlog::logger> logger;
  if (pool) {
    logger = std::make_shared<spdlog::async_logger>("vumo", sinks.begin(), sinks.end(), pool,
                                                    spdlog::async_overflow_policy::block);
  } else {
    logger = std::make_shared<spdlog::logger>("vumo", sinks.begin(), sinks.end());
  }
  logger->set_formatter(log::line_formatter());
  // The facility's level rules already chose the record.
  logger->set_level(spdlog::level::trace);
  return logger;
}

// Holds the writer thread. Ending it hands the facility to a direct logger over
// the same sinks, then lets the thread write out what is queued and stop.
class WriterThread : public LogHandle {
 public:
  WriterThread(std::shared_ptr<spdlog::details::thread_pool> pool, std::shared_ptr<spdlog::logger> logger)
      : pool_(std::move(pool)), logger_(std::move(logger)) {}
  ~WriterThread() override {
    log::replace_logger(logger_, make_logger(logger_->sinks(), nullptr));
    logger_.reset();
    pool_.reset();
  }

 private:
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::logger> logger_;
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

fs::path log_file_path(std::string_view name) {
  fs::path directory = config_get_log_dir();
  if (!name.empty()) directory /= name;
  return directory / (program_base_name() + "_rCURRENT.log");
}

std::unique_ptr<LogHandle> init_log(bool asynchronous, std::string_view name) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return nullptr;

  fs::path directory = config_get_log_dir();
  if (!name.empty()) directory /= name;
  auto file = log::RotatingFileSink::open({.directory = directory, .base_name = program_base_name()});
  if (!file) return nullptr;

  std::shared_ptr<spdlog::details::thread_pool> pool;
  if (asynchronous) pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
  auto logger = make_logger({file}, pool);
  if (!log::install(logger, log_level_spec(std::getenv(kLogLevelVariable)))) return nullptr;
  if (!pool) return std::make_unique<LogHandle>();
  return std::make_unique<WriterThread>(std::move(pool), std::move(logger));
}

}  // namespace vumo_common::config
