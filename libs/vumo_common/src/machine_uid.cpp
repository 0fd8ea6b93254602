#include "machine_uid.h"

#include <mutex>
#include <thread>

#include "log.h"
#include "service_helpers.h"

namespace vumo_common {
namespace {

constexpr std::string_view kLogTarget = "vumo_common";

void real_sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

struct MachineUidState {
  std::mutex mutex;
  std::unique_ptr<MachineIdSource> source;
  Sleeper sleep = real_sleep;
  bool read = false;
  std::optional<std::string> uid;
};

MachineUidState& state() {
  static MachineUidState s;
  return s;
}

}  // namespace

tl::expected<std::string, std::string> FakeMachineIdSource::read() {
  ++calls_;
  if (!uid_ || calls_ <= failures_first_) return tl::unexpected(std::string("no machine identifier"));
  return *uid_;
}

std::optional<std::string> read_machine_uid(MachineIdSource& source, std::string_view user_name,
                                            const Sleeper& sleep) {
  const int attempts = user_name == "root" ? 16 : 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto uid = source.read();
    if (uid) return std::move(*uid);
    VLOG_ERROR(kLogTarget, "Failed to get machine uid in macOS retry #{}: {}", attempt, uid.error());
    sleep(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<std::string> machine_uid() {
  MachineUidState& s = state();
  // Held through the first read, so concurrent first callers wait for its outcome.
  std::lock_guard lock(s.mutex);
  if (!s.read) {
    if (!s.source) s.source = std::make_unique<LinuxMachineIdSource>();
    s.uid = read_machine_uid(*s.source, get_username(), s.sleep);
    s.read = true;
  }
  return s.uid;
}

void set_machine_id_source(std::unique_ptr<MachineIdSource> source, Sleeper sleep) {
  MachineUidState& s = state();
  std::lock_guard lock(s.mutex);
  s.source = std::move(source);
  s.sleep = sleep ? std::move(sleep) : Sleeper(real_sleep);
  s.read = false;
  s.uid.reset();
}

}  // namespace vumo_common
