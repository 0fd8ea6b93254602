// The machine identifier: a text that every process on this computer reads
// alike, used as key material for secrets kept at rest. Read once per
// configuration store, with retries; the outcome, even a failure, is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace vumo_common {

// Where the identifier comes from; each call is one attempt.
class MachineIdSource {
 public:
  virtual ~MachineIdSource() = default;
  virtual tl::expected<std::string, std::string> read() = 0;
};

// Linux: /etc/machine-id (readable by every user), else the DMI product UUID
// (often root-only). Both under a root folder, so tests can plant them.
class LinuxMachineIdSource final : public MachineIdSource {
 public:
  explicit LinuxMachineIdSource(std::filesystem::path root = "/") : root_(std::move(root)) {}
  tl::expected<std::string, std::string> read() override;

 private:
  std::filesystem::path root_;
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The first-read rule on its own: 16 attempts for the user root, 8 for anyone
// else, each failure logged and followed by a 50 ms pause.
std::optional<std::string> read_machine_uid(MachineIdSource& source, std::string_view user_name,
                                            const Sleeper& sleep);

// The kept machine identifier of the process's configuration store
// (config/store.h); the first call reads it from the store's source.
std::optional<std::string> machine_uid();

}  // namespace vumo_common
