// A machine-identifier source that fails a given number of times (or always),
// then answers its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <vumo_common/machine_uid.h>

namespace vumo_common::testing {

class FakeMachineIdSource final : public MachineIdSource {
 public:
  explicit FakeMachineIdSource(std::optional<std::string> uid, std::size_t failures_first = 0)
      : uid_(std::move(uid)), failures_first_(failures_first) {}
  tl::expected<std::string, std::string> read() override {
    ++calls_;
    if (!uid_ || calls_ <= failures_first_) return tl::unexpected(std::string("no machine identifier"));
    return *uid_;
  }
  std::size_t calls() const { return calls_; }

 private:
  std::optional<std::string> uid_;
  std::size_t failures_first_;
  std::size_t calls_ = 0;
};

}  // namespace vumo_common::testing
