// Whether a release newer than this service exists: the version API is asked
// once per cycle, its answer read strictly, and the release address it names
// checked before it is kept for the scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include <libvelmoran/updater/error.h>

namespace libvelmoran::updater {

inline constexpr std::string_view kServiceVersion = "1.5.1";

// The eleven host facts the device fingerprint of the request is made from.
inline constexpr std::string_view kFingerprintFacts[] = {
    "eol",       "endianness", "brand", "speed_max", "cores", "physical_cores",
    "mem_total", "platform",   "arch",  "id",        "addr"};

struct VersionCheckRequest {
  std::string os_version;
  std::vector<uint8_t> device_id;
};
// {"os":"macos","os_version":..,"arch":"aarch64","device_id":[..],"typ":"velmoran-client"}
std::string version_check_request_json(const VersionCheckRequest& request);

// The "url" of the answer ("" when absent); errors are the reader's own text.
tl::expected<std::string, std::string> read_version_check_response(std::string_view body);

// The running system's product version; empty when it cannot be read.
std::string os_product_version();

// The device fingerprint of the request, from the eleven facts.
std::vector<uint8_t> host_fingerprint_of_facts();

// What the request carries about this machine.
struct VersionCheckSources {
  std::function<std::string()> os_version = os_product_version;
  std::function<std::vector<uint8_t>()> device_id = host_fingerprint_of_facts;
};

// Asks the version API; leaves the outcome in software_update_url().
tl::expected<void, Error> check_software_update(const VersionCheckSources& sources = {});
// The release address after a check that found a newer release; empty otherwise.
std::string software_update_url();

}  // namespace libvelmoran::updater
