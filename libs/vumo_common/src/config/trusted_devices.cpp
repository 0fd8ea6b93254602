/*
 * The device list is kept in the service settings as one encrypted JSON text. Reading decrypts and
 * parses it and drops expired entries, and saves the shorter list when something was dropped.
 * Saving drops expired entries again, turns the list into JSON, checks its size and encrypts it
 * before the record is changed. Removal is a read, a filter and a save.
 */
#include <vumo_common/config/trusted_devices.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include <vumo_common/config/files.h>
#include <vumo_common/config/password_security.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>

namespace vumo_common::config {
namespace {

using json = nlohmann::ordered_json;

int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 counts as time 0.
  return ms < 0 ? 0 : ms;
}

// Keeps the order of the others; true when something was dropped.
bool drop_expired(std::vector<TrustedDevice>& devices) {
  const size_t before = devices.size();
  // A device whose lifetime ends exactly now is still kept; it goes one millisecond later.
  std::erase_if(devices, [](const TrustedDevice& d) { return d.time + kTrustedDeviceLifetimeMs < now_ms(); });
  return devices.size() != before;
}

std::optional<Bytes> read_hwid(const json& j) {
  // Two forms are accepted: a string, whose bytes are taken as they are, or an array of numbers
  // from 0 to 255.
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    return Bytes(s.begin(), s.end());
  }
  if (!j.is_array()) return std::nullopt;
  Bytes out;
  for (const json& b : j) {
    // The parser marks only non-negative integers as unsigned, so -1 and 1.5 fail here, and 256
    // fails the range check before the cast.
    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
  }
  return out;
}

std::optional<TrustedDevice> read_entry(const json& hwid, const json& time, const json& id, const json& name,
                                        const json& platform) {
  auto bytes = read_hwid(hwid);
  // Integers above the signed 64-bit maximum are refused, as 9223372036854775808 would turn
  // negative in the conversion. Negative times are accepted.
  const bool time_fits =
      time.is_number_integer() &&
      (!time.is_number_unsigned() || time.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()));
  if (!bytes || !time_fits || !id.is_string() || !name.is_string() || !platform.is_string())
    return std::nullopt;
  return TrustedDevice{std::move(*bytes), time.get<int64_t>(), id.get<std::string>(), name.get<std::string>(),
                       platform.get<std::string>()};
}

std::vector<TrustedDevice> load_list() {
  const OpenedV00 opened = decrypt_text_v00(config_get_service().trusted_devices);
  if (!opened.decrypted) return {};
  // An unreadable list counts as empty. Nothing can expire from it, so the stored text is not
  // overwritten by this read.
  auto devices = trusted_devices_from_json(opened.text).value_or(std::vector<TrustedDevice>{});
  // The save gets a copy, so the list returned below stays intact.
  if (drop_expired(devices)) config_set_trusted_devices(devices);
  return devices;
}

}  // namespace

std::optional<std::string> trusted_devices_to_json(const std::vector<TrustedDevice>& devices) {
  // Made an array explicitly, so that no devices give "[]"; a default json value would give
  // "null".
  json list = json::array();
  for (const TrustedDevice& d : devices) {
    list.push_back(
        {{"hwid", d.hwid}, {"time", d.time}, {"id", d.id}, {"name", d.name}, {"platform", d.platform}});
  }
  try {
    return list.dump();
  } catch (const json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::optional<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text) {
  static constexpr std::string_view kFields[] = {"hwid", "time", "id", "name", "platform"};
  // The parser keeps the last of repeated keys; a repeated field must fail the whole list.
  bool repeated = false;
  // One set of keys for each object now open. Checks apply only at size 1, the entry itself, so
  // keys repeated in an object nested in a field are ignored. In {"id":"a","id":"b"} the second
  // insert fails and marks the list as repeated.
  std::vector<std::set<std::string>> seen;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end) seen.pop_back();
    if (event == json::parse_event_t::key && !seen.empty() && seen.size() == 1 &&
        !seen.back().insert(parsed.get<std::string>()).second) {
      for (std::string_view f : kFields) repeated = repeated || parsed.get<std::string>() == f;
    }
    // True keeps the parsed value; false would make the parser discard it.
    return true;
  };
  json list;
  try {
    list = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (repeated || !list.is_array()) return std::nullopt;
  std::vector<TrustedDevice> out;
  for (const json& entry : list) {
    std::optional<TrustedDevice> device;
    // The short form: five values without names, in the order of kFields.
    if (entry.is_array() && entry.size() == 5) {
      device = read_entry(entry[0], entry[1], entry[2], entry[3], entry[4]);
    } else if (entry.is_object()) {
      bool complete = true;
      // All fields must be present before the lookups below, because operator[] on a const object
      // requires the key to exist.
      for (std::string_view f : kFields) complete = complete && entry.contains(f);
      if (complete)
        device = read_entry(entry["hwid"], entry["time"], entry["id"], entry["name"], entry["platform"]);
    }
    // One bad entry refuses the whole list, so a caller never gets a partial one.
    if (!device) return std::nullopt;
    out.push_back(std::move(*device));
  }
  return out;
}

std::string config_get_trusted_devices() {
  return trusted_devices_to_json(load_list()).value_or(std::string());
}

void config_set_trusted_devices(std::vector<TrustedDevice> devices) {
  drop_expired(devices);
  const std::string text = trusted_devices_to_json(devices).value_or(std::string());
  // Over the limit nothing is stored and the previous list stays in place.
  if (text.size() > kTrustedDevicesTextLimit) {
    VLOG_ERROR(kLogTarget, "Trusted devices too large: {}", text.size());
    return;
  }
  auto sealed =
      text.empty() ? std::string() : encrypt_text_v00(text, kTrustedDevicesTextLimit).value_or(std::string());
  modify_service([&](Config2& record) {
    record.trusted_devices = std::move(sealed);
    return true;
  });
}

void config_remove_trusted_devices(const std::vector<Bytes>& hwids) {
  std::vector<TrustedDevice> devices = load_list();
  // With no identifiers given nothing is removed, but the list is still saved again below.
  if (!devices.empty() && !hwids.empty()) {
    std::erase_if(devices, [&](const TrustedDevice& d) {
      return std::find(hwids.begin(), hwids.end(), d.hwid) != hwids.end();
    });
  }
  config_set_trusted_devices(std::move(devices));
}

}  // namespace vumo_common::config
