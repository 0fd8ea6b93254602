#include "sync.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include <vumo_common/api_request.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/log.h>
#include <vumo_common/server_address.h>
#include <vumo_common/server_options.h>

namespace libvelmoran::vumos_http {
namespace {

using namespace vumo_common;
constexpr std::string_view kTarget = "libvelmoran::vumos_http::sync";
// A server time further than this from ours is not signed: a registration for
// a moment of someone else's choosing could be kept and played back.
constexpr std::int64_t kLargestClockSkew = 24 * 60 * 60;

std::string base64(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string sha256_base64(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return base64(digest);
}

std::int64_t system_unix_seconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms / 1000;
}

// The device's secret key, wiped when it goes.
struct SecretKey {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> bytes{};
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::string signed_body(const std::string& id, const std::string& verifier, const std::string& timestamp,
                        const SecretKey& key) {
  std::string message(kSwitchGrantMessageLabel);
  message += '\0' + id + '\0' + verifier + '\0' + timestamp;
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.bytes.data());
  // Compact, members by name.
  nlohmann::json body{{"id", id},
                      {"signature", base64(signature)},
                      {"switch_code_verifier", verifier},
                      {"timestamp", timestamp}};
  return body.dump();
}

}  // namespace

std::string switch_code_hash(std::string_view code) {
  return sha256_base64(code);
}

std::string switch_code_verifier(std::string_view code) {
  std::string input(kSwitchGrantVerifierLabel);
  input += '\0';
  input += switch_code_hash(code);
  return sha256_base64(input);
}

boost::asio::awaitable<void> register_switch_grant(std::string code, UnixClock now) {
  if (!now) now = &system_unix_seconds;
  const std::string base =
      get_api_server(get_cached_option("api-server"), get_cached_option("custom-rendezvous-server"));
  if (base.empty() || is_public_server_host(base)) co_return;
  const std::string verifier = switch_code_verifier(code);
  const std::int64_t local_time = now();
  std::string timestamp = std::to_string(local_time);
  const std::string id = config::config_get_id();
  SecretKey key;
  {
    auto pair = config::config_get_key_pair();
    if (pair.first.size() != key.bytes.size()) {
      sodium_memzero(pair.first.data(), pair.first.size());
      VLOG_ERROR(kTarget, "Failed to register switch grant: no device key");
      co_return;
    }
    std::copy(pair.first.begin(), pair.first.end(), key.bytes.begin());
    sodium_memzero(pair.first.data(), pair.first.size());
  }
  const std::string url = base + "/api/switch-grant";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto answer = co_await post_request(url, signed_body(id, verifier, timestamp, key), "");
    if (!answer) {
      VLOG_ERROR(kTarget, "Failed to register switch grant: {}", redact_urls_in(answer.error()));
      co_return;
    }
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(*answer);
    } catch (const nlohmann::json::parse_error& error) {
      VLOG_ERROR(kTarget, "Failed to register switch grant: invalid response: {}", error.what());
      co_return;
    }
    if (!document.is_object() || !document.contains("accepted") || !document["accepted"].is_boolean()) {
      VLOG_ERROR(kTarget, "Failed to register switch grant: missing accepted response");
      co_return;
    }
    if (document["accepted"].get<bool>()) co_return;
    const auto server_time = document.find("server_time");
    const bool usable_time = server_time != document.end() && server_time->is_number_integer() &&
                             (!server_time->is_number_unsigned() ||
                              server_time->get<std::uint64_t>() <=
                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!usable_time) {
      VLOG_ERROR(kTarget, "Failed to register switch grant: rejected by server");
      co_return;
    }
    if (attempt == 2) {
      VLOG_ERROR(kTarget, "Failed to register switch grant after retrying with server time");
      co_return;
    }
    const std::int64_t theirs = server_time->get<std::int64_t>();
    const __int128 gap = static_cast<__int128>(theirs) - local_time;
    if (gap > kLargestClockSkew || gap < -kLargestClockSkew) {
      VLOG_ERROR(kTarget, "Failed to register switch grant: server time {} is more than a day from ours",
                 theirs);
      co_return;
    }
    VLOG_WARN(kTarget, "Switch grant timestamp rejected, retrying with server time");
    timestamp = std::to_string(theirs);
  }
}

}  // namespace libvelmoran::vumos_http
