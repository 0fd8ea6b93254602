// Devices trusted after two-factor verification, kept sealed in the service
// settings and dropped 90 days after they were trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vumo_common/config/records.h>

namespace vumo_common::config {

inline constexpr int64_t kTrustedDeviceLifetimeMs = 7'776'000'000;
inline constexpr std::size_t kTrustedDevicesTextLimit = 1'048'576;

// The list as JSON text, expired entries dropped (and the drop stored).
std::string config_get_trusted_devices();
// Stores the list (expired entries dropped); a list whose text exceeds 1 MiB is refused.
void config_set_trusted_devices(std::vector<TrustedDevice> devices);
// Stores the list without the entries whose hwid is among the given ones.
void config_remove_trusted_devices(const std::vector<Bytes>& hwids);

// The JSON form, and its lenient reader (objects or five-value arrays; hwid may be
// a text). None when any entry is malformed.
std::optional<std::string> trusted_devices_to_json(const std::vector<TrustedDevice>& devices);
std::optional<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text);

}  // namespace vumo_common::config
