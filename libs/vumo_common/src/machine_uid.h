// The machine identifier: a text that every process on this computer reads
// alike, used as key material for secrets kept at rest. Read once per process,
// with retries; the outcome, even a failure, is kept.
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

// For tests: fails a given number of times (or always), then answers the text.
class FakeMachineIdSource final : public MachineIdSource {
 public:
  explicit FakeMachineIdSource(std::optional<std::string> uid, std::size_t failures_first = 0)
      : uid_(std::move(uid)), failures_first_(failures_first) {}
  tl::expected<std::string, std::string> read() override;
  std::size_t calls() const { return calls_; }

 private:
  std::optional<std::string> uid_;
  std::size_t failures_first_;
  std::size_t calls_ = 0;
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The first-read rule on its own: 16 attempts for the user root, 8 for anyone
// else, each failure logged and followed by a 50 ms pause.
std::optional<std::string> read_machine_uid(MachineIdSource& source, std::string_view user_name,
                                            const Sleeper& sleep);

// The kept machine identifier of this process; the first call reads it.
std::optional<std::string> machine_uid();

// Replaces the process's source (and pause, for tests that must not sleep);
// the next machine_uid() reads afresh.
void set_machine_id_source(std::unique_ptr<MachineIdSource> source, Sleeper sleep = {});

}  // namespace vumo_common
