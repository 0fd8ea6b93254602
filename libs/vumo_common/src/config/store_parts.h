// What a configuration store holds, for the files of the store's parts only.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <vumo_common/config/identity.h>
#include <vumo_common/config/loaded_record.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/records.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/store.h>

namespace vumo_common::config::detail {

struct StoreParts {
  explicit StoreParts(StoreSetup setup);

  std::shared_mutex naming_mutex;
  std::string app_name;
  const std::filesystem::path home;

  // The machine identifier is read once per store, with retries; the outcome, even a failure, is kept.
  std::mutex machine_uid_mutex;
  std::unique_ptr<MachineIdSource> machine_id_source;
  Sleeper sleep;
  bool machine_uid_read = false;
  std::optional<std::string> machine_uid;

  const DeviceFacts device_facts;

  LoadedRecord<Config> identity{load_identity_config};
  // Held throughout a first call, so concurrent first calls make one pair.
  std::mutex key_pair_mutex;
  std::optional<KeyPair> key_pair;

  LoadedRecord<Config2> service{load_service_config};
  LoadedRecord<LocalConfig> local{load_local_config};

  std::shared_mutex temporary_password_mutex;
  std::optional<std::string> temporary_password;

  SettingsMaps settings;
};

// The parts of the process's current store.
StoreParts& parts();

}  // namespace vumo_common::config::detail
