// The host fingerprint that the root updater's version check sends: a hash of
// some facts about this computer followed by the device id and MAC address
// encrypted under a built-in key, so that the version API (which holds the
// key) can tell devices apart while nobody else reads them. Also the MAC
// address of the interface that carries the default route.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include <vumo_common/command.h>
#include <vumo_common/network_interfaces.h>

namespace vumo_common {

// AES-128 key of the two encrypted fields: the build's fingerprint key setting.
// Every build that must give the same fingerprints (and the version API that
// reads them) uses the same value.
extern const std::array<uint8_t, 16> kFingerprintKey;

struct Processor {
  std::string brand;
  uint64_t frequency_mhz = 0;
};

// Where the facts come from: the system here, fakes in tests.
struct HostFactSources {
  // The logical processors, as the system-information snapshot lists them.
  std::function<std::vector<Processor>()> processors;
  // The system variable "hw.physicalcpu"; none when the query fails.
  std::function<std::optional<int32_t>()> physical_cpu;
  std::function<std::string()> device_id;
  std::function<tl::expected<std::optional<MacAddress>, std::error_code>()> interfaces;
  // Runs "route" and "networksetup", by these absolute paths.
  CommandRunner run;
  std::string route_tool = "/sbin/route";
  std::string networksetup_tool = "/usr/sbin/networksetup";

  // The system's facts, the stored device id and the real tools.
  static HostFactSources system();
};

// The facts by name; each value is the exact text the fingerprint takes.
struct HostFacts {
  std::string eol, endianness, brand, speed_max, cores, physical_cores, mem_total, platform, arch, id, addr;

  // The fact of exactly that name; none for any other name.
  const std::string* find(std::string_view name) const;
};

HostFacts gather_host_facts(const HostFactSources& sources);

// 64 bytes of SHA-512 over all but the last 32 bytes of the named facts'
// concatenation, then those last (at most 32) bytes in two AES blocks; 64
// bytes alone when the facts are empty.
std::vector<uint8_t> fingerprint_of(const HostFacts& facts, std::span<const std::string_view> names);

// The default route's interface and its MAC text (in the case the tool printed
// it) or why there is none; an error when the interface itself is not known.
struct RouteMac {
  std::string interface;
  tl::expected<std::string, std::string> mac;
};
tl::expected<RouteMac, std::string> default_route_mac(const HostFactSources& sources);

// The facts gathered once (concurrent first callers wait for the one
// gathering), and fingerprints of them.
class HostFingerprint {
 public:
  explicit HostFingerprint(HostFactSources sources) : sources_(std::move(sources)) {}

  const HostFacts& facts();
  std::vector<uint8_t> compute(std::span<const std::string_view> names);
  // As the version check asks: from the memo of earlier answers when there;
  // otherwise computed, and remembered unless this call gathered the facts.
  std::vector<uint8_t> cached(std::span<const std::string_view> names);

 private:
  HostFactSources sources_;
  std::once_flag gathered_;
  HostFacts facts_;
  std::mutex memo_mutex_;
  std::optional<std::map<std::string, std::vector<uint8_t>>> memo_;
};

// The process's facts come from these sources; false (nothing changed) once
// the process has gathered them.
bool set_host_fact_sources(HostFactSources sources);
std::vector<uint8_t> host_fingerprint(std::span<const std::string_view> names);
std::vector<uint8_t> cached_host_fingerprint(std::span<const std::string_view> names);

// The system-information readers of this platform, from /proc/cpuinfo text.
std::vector<Processor> processors_from_cpuinfo(std::string_view cpuinfo);
std::optional<int32_t> physical_cores_from_cpuinfo(std::string_view cpuinfo);

}  // namespace vumo_common
