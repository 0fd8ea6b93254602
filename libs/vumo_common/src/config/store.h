// The configuration store of a process as one object: its naming and home, where
// the machine identifier and the facts for a new device id come from, the records
// loaded from its files, the one-time password and the settings a custom client
// brought. The configuration functions work on the store the process installed;
// until one is, a store with this computer's facts is made on first use.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include <vumo_common/machine_uid.h>

namespace vumo_common::config {

// Where a new device id comes from: the host name, or the link-level address.
struct DeviceFacts {
  std::function<tl::expected<std::string, std::string>()> host_name;
  std::function<std::optional<std::array<uint8_t, 6>>()> mac;
};
DeviceFacts system_device_facts();

struct StoreSetup {
  // May be replaced once at start-up by the custom-client loader.
  std::string app_name = "Velmoran";
  // None: HOME when set and not empty, else the user database's entry of the real user.
  std::filesystem::path home;
  // None: this computer's (/etc/machine-id, else the DMI product UUID).
  std::unique_ptr<MachineIdSource> machine_id_source;
  // The pause between attempts to read the machine identifier; none: a real one.
  Sleeper sleep;
  // None: this computer's host name and link-level address.
  std::optional<DeviceFacts> device_facts;
};

namespace detail {
struct StoreParts;
}  // namespace detail

class Store {
 public:
  explicit Store(StoreSetup setup = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The state of each part, for the configuration functions.
  detail::StoreParts& parts() { return *parts_; }

 private:
  std::unique_ptr<detail::StoreParts> parts_;
};

// The store the configuration functions of this process work on.
std::shared_ptr<Store> current_store();
// Makes `store` the process's store once the saves of new key pairs still running
// have ended. Install a store before other threads use the configuration: a call
// under way on another thread may finish on the store it began with.
void install_store(std::shared_ptr<Store> store);

}  // namespace vumo_common::config
