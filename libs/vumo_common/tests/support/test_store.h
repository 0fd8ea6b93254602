// Configuration stores for tests: a fixed machine identifier and fixed device
// facts, so ids and seals repeat, and no pause between machine-id attempts.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vumo_common/config/store.h>

#include "fake_machine_id_source.h"

namespace vumo_common::testing {

// The machine identifier and link-level address tests run with.
inline constexpr std::string_view kTestMachineUid = "5D3A1B2C-7E8F-4A6B-9C0D-1E2F3A4B5C6D";

// `home` empty: the store follows HOME.
inline config::StoreSetup test_store_setup(
    std::filesystem::path home = {}, std::optional<std::string> machine_uid = std::string(kTestMachineUid)) {
  config::StoreSetup setup;
  setup.home = std::move(home);
  setup.machine_id_source = std::make_unique<FakeMachineIdSource>(std::move(machine_uid));
  setup.sleep = [](std::chrono::milliseconds) {};
  setup.device_facts = config::DeviceFacts{
      [] { return tl::expected<std::string, std::string>(std::string("test host")); },
      [] {
        return std::optional<std::array<uint8_t, 6>>({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
      },
  };
  return setup;
}

// Installs a new test store: what a new process on the same files would start with.
inline void use_test_store(config::StoreSetup setup = test_store_setup()) {
  config::install_store(std::make_shared<config::Store>(std::move(setup)));
}

}  // namespace vumo_common::testing
