/*
 * Asks a source for the machine identifier until one attempt succeeds, and gives up with an empty
 * result after a fixed number of failures.
 */
#include "machine_uid.h"

#include "log.h"

namespace vumo_common {
namespace {

constexpr std::string_view kLogTarget = "vumo_common";

}  // namespace

std::optional<std::string> read_machine_uid(MachineIdSource& source, std::string_view user_name,
                                            const Sleeper& sleep) {
  const int attempts = user_name == "root" ? 16 : 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto uid = source.read();
    if (uid) return std::move(*uid);
    VLOG_ERROR(kLogTarget, "Failed to get machine uid in macOS retry #{}: {}", attempt, uid.error());
    // The last failure is followed by a pause too, so giving up takes at least 400 ms, or 800 ms
    // for root.
    sleep(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace vumo_common
