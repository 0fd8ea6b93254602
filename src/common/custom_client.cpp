/*
 * Looks for custom.txt in the Resources folder next to the executable's own folder, checks its
 * signature against the given key and turns the signed JSON into an app name and settings. Nothing
 * is applied until the signature holds and the content is a JSON object. A missing file ends the
 * load silently, while an unreadable or broken one is logged and leaves the settings as they were.
 */
#include <libvelmoran/common/custom_client.h>

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <libvelmoran/common/builtin.h>
#include <libvelmoran/platform/macos/process.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/log.h>
#include <vumo_common/utf8.h>

namespace libvelmoran::common {

namespace {

namespace config = vumo_common::config;

// Reserves 3 bytes for each 4 characters and 3 to spare, then cuts to the real length: a
// 44-character key gets 36 bytes and keeps 32. No characters are skipped, so a line break inside
// the text fails the decoding.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Needed because the decoder refuses whitespace, and a text file often ends in a line break.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text members of a settings object, in ascending key order.
config::SettingsEntries text_entries(const nlohmann::json& object) {
  config::SettingsEntries entries;
  // A section that isn't an object counts as empty and doesn't fail the whole file.
  if (!object.is_object()) return entries;
  for (const auto& [key, value] : object.items()) {
    // From {"a": "1", "b": 2} only "a" is kept; numbers and booleans are not converted.
    if (value.is_string()) entries.emplace_back(key, value.get<std::string>());
  }
  return entries;
}

}  // namespace

void load_custom_client() {
  auto exe = platform::macos::current_executable();
  if (!exe) return;
  const auto folder = std::filesystem::path(*exe).parent_path();
  if (folder.empty()) return;
  load_custom_client_from(folder.string(), builtin::custom_client_key());
}

void load_custom_client_from(std::string_view executable_folder, std::string_view key_base64) {
  const auto path = std::filesystem::path(executable_folder) / "../Resources" / "custom.txt";
  struct stat st {};
  // Having no such file is the ordinary case, so it isn't logged.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || !vumo_common::is_valid_utf8(text.str())) {
    VLOG_ERROR(kLogTarget, "Failed to read custom client config");
    return;
  }
  read_custom_client(trimmed(text.str()), key_base64);
}

void read_custom_client(std::string_view text, std::string_view key_base64) {
  if (sodium_init() < 0) return;
  const auto signed_message = base64_decode(text);
  if (!signed_message) {
    VLOG_ERROR(kLogTarget, "Failed to decode custom client config");
    return;
  }
  const auto key = base64_decode(key_base64);
  // The signature check reads a fixed number of key bytes, so a shorter key would be read past its
  // end.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
    VLOG_ERROR(kLogTarget, "Failed to parse public key of custom client");
    return;
  }
  std::string message(signed_message->size(), '\0');
  unsigned long long length = 0;
  // The signature stands in front of the message, so anything shorter than a signature is turned
  // away first.
  if (signed_message->size() < crypto_sign_BYTES ||
      crypto_sign_open(reinterpret_cast<unsigned char*>(message.data()), &length,
                       reinterpret_cast<const unsigned char*>(signed_message->data()), signed_message->size(),
                       reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    VLOG_ERROR(kLogTarget, "Failed to dec custom client config");
    return;
  }
  // Cuts off the unused tail of the buffer, whose zero bytes would otherwise make the JSON
  // invalid.
  message.resize(length);
  // Parses without exceptions; bad text comes back as a discarded value.
  nlohmann::json object = nlohmann::json::parse(message, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    VLOG_ERROR(kLogTarget, "Failed to parse custom client config");
    return;
  }
  if (auto name = object.find("app-name"); name != object.end()) {
    if (name->is_string()) config::set_app_name(name->get<std::string>());
    // Each named member is taken out once read, so that what is left at the end is the preset
    // settings. A name that isn't text is removed as well, without being used.
    object.erase(name);
  }
  config::SettingsEntries defaults, overrides;
  if (auto d = object.find("default-settings"); d != object.end()) {
    defaults = text_entries(*d);
    object.erase(d);
  }
  if (auto o = object.find("override-settings"); o != object.end()) {
    overrides = text_entries(*o);
    object.erase(o);
  }
  config::seed_custom_settings(defaults, overrides);
  config::seed_preset_settings(text_entries(object));
}

}  // namespace libvelmoran::common
