// This device's ID and passwords, the settings PIN, two-factor authentication and
// trusted devices (through the configuration store, the files the service reads),
// single sign-on and the account's pictures.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/password_security.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/temporary_password.h>
#include <vumo_common/config/trusted_devices.h>
#include <vumo_common/config/unlock_pin.h>

#include "family_util.h"
#include "http_client.h"
#include "update_feed.h"

namespace standin_core {
namespace {

namespace config = vumo_common::config;
using json = nlohmann::json;

// A character's position is its five-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31.
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int64_t kTotpStepSeconds = 30;

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, because substr would throw on a start of npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Collects bits in buffer and takes them off five at a time from the top. The byte 0x66 gives
// 01100, "M", and leaves 110, which is filled up with zeros to 11000, "Y", so the result is "MY".
// No "=" padding is added. Old bits shifted out of the buffer have already been written.
std::string base32(const std::vector<uint8_t>& bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

// The reverse of base32: "MY" is 12 and 24, ten bits, of which the upper eight give 0x66 and the
// last two are dropped. Lower case, blanks and "=" are refused, so callers must clean the text
// first.
std::optional<std::vector<uint8_t>> fromBase32(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    const auto at = kBase32.find(ch);
    if (at == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(at);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Ten bytes take 16 characters; anything shorter, the empty text of an unset option included,
  // does not count as a secret.
  if (out.size() < 10) return std::nullopt;
  return out;
}

// The six-digit time-based code of a secret for one 30-second step.
std::string totp(const std::vector<uint8_t>& secret, int64_t step) {
  uint8_t counter[8];
  // The step is written with its most significant byte first, as the TOTP standard requires; the
  // host's byte order plays no part.
  for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<uint8_t>(step & 0xff);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter, sizeof counter, mac, &length);
  // The last four bits of the MAC choose where to read four bytes. The offset is at most 15, so
  // the read ends at byte 18 of SHA-1's 20. Masking the first byte with 0x7f leaves a 31-bit
  // number.
  const int offset = mac[length - 1] & 0x0f;
  const uint32_t code =
      ((mac[offset] & 0x7fu) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
  char digits[7];
  // Leading zeros belong to the code: a remainder of 7081 becomes "007081".
  std::snprintf(digits, sizeof digits, "%06u", code % 1000000u);
  return digits;
}

// A code of the step before, now or after counts: clocks drift.
bool totpMatches(const std::string& secretText, const std::string& code) {
  const auto secret = fromBase32(secretText);
  // The length check also protects the comparison below, which reads exactly six bytes of the
  // code.
  if (!secret || code.size() != 6) return false;
  // At 59 seconds the step is 1, so the codes of steps 0, 1 and 2 count.
  const int64_t step = nowMs() / 1000 / kTotpStepSeconds;
  // The results are collected without leaving early, and sodium_memcmp takes constant time, so the
  // duration does not tell which step or digit matched.
  bool match = false;
  for (int64_t s = step - 1; s <= step + 1; ++s)
    match |= sodium_memcmp(totp(*secret, s).data(), code.data(), 6) == 0;
  return match;
}

// The stored secret of an option kept sealed ("2fa", "bot"), or empty.
std::string openedOption(const char* key) {
  const config::OpenedV00 opened = config::decrypt_text_v00(config::config_get_option(key));
  // Text that was stored unsealed also comes back empty, so it counts as not set.
  return opened.decrypted ? opened.text : std::string();
}

std::string percentEncoded(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes above 127 valid for isalnum and gives them two hex digits: a
  // space becomes %20 and "é" in UTF-8 becomes %C3%A9.
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

// Why an ID may not be taken, or empty.
std::string idProblem(const std::string& id) {
  if (config::builtin_flag("disable-change-id")) return "Changing the ID is disabled";
  const bool lengthOk = id.size() >= 6 && id.size() <= 16;
  // The first character must be a letter, so a purely numeric ID is refused here even when its
  // length fits.
  bool charsOk = !id.empty() && std::isalpha(static_cast<unsigned char>(id[0]));
  for (unsigned char ch : id) charsOk = charsOk && (std::isalnum(ch) || ch == '-' || ch == '_');
  if (!lengthOk || !charsOk)
    return "The ID must be 6 to 16 letters, digits, '-' or '_', and begin with a letter";
  return {};
}

// Turns text such as [[1,2],[255]] into two byte strings. One wrong element refuses the whole
// list, so no caller acts on part of it, while [] is a valid empty list.
std::optional<std::vector<config::Bytes>> hwidList(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // fails the next check.
  const json list = json::parse(text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<config::Bytes> out;
  for (const json& hwid : list) {
    if (!hwid.is_array()) return std::nullopt;
    config::Bytes bytes;
    for (const json& b : hwid) {
      // Negative numbers and fractions are not unsigned in the JSON library, so what passes fits a
      // byte.
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return std::nullopt;
      bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
    out.push_back(std::move(bytes));
  }
  return out;
}

}  // namespace

// Registers the handlers. What must last from one call to the next is kept in the state's runtime:
// the 2FA secret awaiting its first code, the sign-in under way, and the HTTP requests it polls.
void serveIdentity(Registry& r) {
  r.serve(OpId::main_get_home_dir, [](Call& c) -> Answer {
    const std::string& given = c.state().startup.homeDir;
    return given.empty() ? config::home_dir().string() : given;
  });
  r.serve(OpId::main_get_my_id, [](Call&) -> Answer { return config::config_get_id(); });
  r.serve(OpId::main_change_id, [](Call& c) -> Answer {
    const std::string id = trimmed(c[arg::main_change_id::newId]);
    std::string problem = idProblem(id);
    if (problem.empty()) {
      if (auto stored = config::config_set_id(id); !stored) problem = stored.error().message();
    }
    // The call answers an empty value either way; the outcome is left in asyncStatus, where empty
    // text means that the ID was stored.
    c.state().runtime.asyncStatus = problem;
    return Value{};
  });
  r.serve(OpId::send_url_scheme, [](Call& c) -> Answer {
    postGlobal(c, "main", {{"name", "on_url_scheme_received"}, {"url", c[arg::send_url_scheme::url]}});
    return Value{};
  });

  // ---- passwords and the settings PIN ----
  r.serve(OpId::main_get_temporary_password,
          [](Call&) -> Answer { return config::get_temporary_password(); });
  r.serve(OpId::main_update_temporary_password, [](Call&) -> Answer {
    config::update_temporary_password();
    return Value{};
  });
  r.serve(OpId::main_set_permanent_password_with_result, [](Call& c) -> Answer {
    namespace a = arg::main_set_permanent_password_with_result;
    // Too long a password is refused before the store is touched, so the previous one stays in
    // force.
    if (config::text_length(c[a::password]) > config::kSecretTextLimit) return false;
    return config::config_set_permanent_password(c[a::password]);
  });
  r.serve(OpId::main_get_unlock_pin, [](Call&) -> Answer { return config::config_get_unlock_pin(); });
  r.serve(OpId::main_set_unlock_pin, [](Call& c) -> Answer {
    namespace a = arg::main_set_unlock_pin;
    if (config::builtin_flag("disable-unlock-pin")) return std::string("Changing the unlock PIN is disabled");
    // The file keeps at most this many characters; a longer PIN would be lost at the next start.
    if (config::text_length(c[a::pin]) > config::kSecretTextLimit)
      return "The PIN is longer than " + std::to_string(config::kSecretTextLimit) + " characters";
    config::config_set_unlock_pin(c[a::pin]);
    return std::string();
  });

  // ---- two-factor authentication and trusted devices ----
  r.serve(OpId::main_has_valid_2fa_sync,
          [](Call&) -> Answer { return fromBase32(openedOption("2fa")).has_value(); });
  r.serve(OpId::main_has_valid_bot_sync, [](Call&) -> Answer { return !openedOption("bot").empty(); });
  r.serve(OpId::main_generate2fa, [](Call& c) -> Answer {
    // sodium_init answers 1 when it has already run, so just a negative result is a failure.
    if (sodium_init() < 0) return Error{"FAILED", "no random source", {}};
    // Twenty bytes are 160 bits, which makes exactly 32 base32 characters with none left over.
    std::vector<uint8_t> secret(20);
    randombytes_buf(secret.data(), secret.size());
    // The secret is not stored yet: main_verify2fa does that once a code proves that the
    // authenticator has it. Calling this again replaces the pending secret, and codes from the
    // earlier address stop matching.
    c.state().runtime.pending2faSecret = base32(secret);
    // Both parts are encoded on their own so that the colon between them remains the separator.
    const std::string label = percentEncoded(appName()) + ":" + percentEncoded(config::config_get_id());
    return "otpauth://totp/" + label + "?secret=" + c.state().runtime.pending2faSecret +
           "&issuer=" + percentEncoded(appName());
  });
  r.serve(OpId::main_verify2fa, [](Call& c) -> Answer {
    // A reference, so the clear below empties the state itself. After a wrong code or failed
    // sealing the secret stays pending, and the user can try again.
    std::string& pending = c.state().runtime.pending2faSecret;
    if (pending.empty() || !totpMatches(pending, trimmed(c[arg::main_verify2fa::code]))) return false;
    auto sealed = config::encrypt_text_v00(pending, config::kSecretTextLimit);
    if (!sealed) return false;
    config::config_set_option("2fa", *sealed);
    pending.clear();
    return true;
  });
  r.serve(OpId::main_verify_bot, [](Call& c) -> Answer {
    if (trimmed(c[arg::main_verify_bot::token]).empty()) return std::string("The bot token is empty");
    return std::string("The bot service cannot be reached from this computer");
  });
  r.serve(OpId::main_get_trusted_devices,
          [](Call&) -> Answer { return config::config_get_trusted_devices(); });
  r.serve(OpId::main_remove_trusted_devices, [](Call& c) -> Answer {
    namespace a = arg::main_remove_trusted_devices;
    auto hwids = hwidList(c[a::json]);
    // Refused as a whole before the store is called, so a malformed list removes no device.
    if (!hwids) return invalidArgument("not a JSON array of hardware ids: " + c[a::json]);
    config::config_remove_trusted_devices(*hwids);
    return Value{};
  });
  r.serve(OpId::main_clear_trusted_devices, [](Call&) -> Answer {
    config::config_clear_trusted_devices();
    return Value{};
  });

  // ---- single sign-on and the account's pictures ----
  // A provider's sign-in runs against the API server: the core asks it for a
  // sign-in address, the user signs in there in a browser, and each result
  // read asks the server whether that has happened.
  r.serve(OpId::main_account_auth, [](Call& c) -> Answer {
    namespace a = arg::main_account_auth;
    AccountAuth auth{c[a::op], "Requesting account auth", ""};
    // The failure is not reported here but kept with the sign-in, and the next result read hands
    // it out.
    if (apiServer().empty()) {
      auth.failedMsg = "No API server is configured";
    } else {
      auth.startUrl = apiServer() + "/api/oidc/auth";
      const json body{
          {"op", c[a::op]},
          {"id", config::config_get_id()},
          {"uuid", deviceUuid()},
          {"deviceInfo", {{"os", "macOS"}, {"type", "client"}, {"name", c.state().startup.deviceName}}}};
      // The request is filed under startUrl, which the result read uses to find it. Starting
      // another sign-in replaces a request still waiting there.
      c.state().runtime.http->start(
          {auth.startUrl, "post", body.dump(), {{"Content-Type", "application/json"}}});
    }
    c.state().runtime.accountAuth = std::move(auth);
    return Value{};
  });
  r.serve(OpId::main_account_auth_cancel, [](Call& c) -> Answer {
    // Drops the sign-in, so later result reads answer empty text. A request already running is not
    // stopped.
    c.state().runtime.accountAuth.reset();
    return Value{};
  });
  // Moves the sign-in on by at most one step per call and never waits for the network. The first
  // reply brings the code and the address for the browser; after that, auth-query is asked again
  // and again until it returns an access token.
  r.serve(OpId::main_account_auth_result, [](Call& c) -> Answer {
    auto& auth = c.state().runtime.accountAuth;
    if (!auth) return std::string();
    auto answer = [&](json extra = json::object()) {
      json out{{"state_msg", auth->stateMsg}, {"failed_msg", auth->failedMsg}};
      if (!auth->url.empty()) out["url"] = auth->url;
      for (auto& [k, v] : extra.items()) out[k] = v;
      return jsonText(out);
    };
    // A failure is final: further reads repeat it until the sign-in is cancelled or started anew.
    if (!auth->failedMsg.empty() || auth->startUrl.empty()) return answer();
    // No code yet means that the reply to the first request is still due, so this also selects the
    // address to poll.
    const bool starting = auth->code.empty();
    const std::string asked =
        starting ? auth->startUrl : apiServer() + "/api/oidc/auth-query?code=" + auth->code;
    const auto polled = c.state().runtime.http->poll(asked);
    // A single blank means still running. No result at all goes on as status 0 and ends as a
    // failure below.
    if (polled && *polled == " ") return answer();
    const json result = polled ? json::parse(*polled, nullptr, false) : json();
    const int status = result.is_object() ? result.value("status_code", 0) : 0;
    const json body = result.is_object() ? json::parse(result.value("body", ""), nullptr, false) : json();
    if (status != 200 || !body.is_object()) {
      // The server's own error text is preferred when the body carries one, whatever the status.
      auth->failedMsg = body.is_object() && body.contains("error") && body["error"].is_string()
                            ? body["error"].get<std::string>()
                            : "Failed to reach the API server";
      return answer();
    }
    if (starting) {
      if (!body.contains("code") || !body["code"].is_string() || !body.contains("url") ||
          !body["url"].is_string()) {
        auth->failedMsg = "The API server gave no sign-in address";
        return answer();
      }
      auth->code = body["code"];
      auth->url = body["url"];
    } else if (body.value("type", "") == "access_token" && body.contains("access_token") &&
               body["access_token"].is_string()) {
      // The core keeps the account's sign-in, as after a password login.
      config::local_config_set_option("access_token", body["access_token"].get<std::string>());
      config::local_config_set_option("user_info", jsonText(body.value("user", json::object())));
      // The answer has to be built before the reset, because the lambda reads the sign-in that the
      // reset destroys.
      const std::string shown = answer(json{{"auth_body", body}});
      auth.reset();
      return shown;
    }
    // Reached with a fresh code and also after a query that brought no token yet.
    auth->stateMsg = "Waiting account auth";
    // poll has used up the previous reply, so the next read needs a new request. Its address must
    // match the one built for asked above, or that read would find nothing and report a failure.
    c.state().runtime.http->start(
        {apiServer() + "/api/oidc/auth-query?code=" + auth->code, "get", std::nullopt, {}});
    return answer();
  });
  r.serve(OpId::main_get_login_device_info, [](Call& c) -> Answer {
    const std::string& name = c.state().startup.deviceName;
    return jsonText({{"os", "macOS"}, {"type", "client"}, {"name", name}});
  });
  r.serve(OpId::main_resolve_avatar_url, [](Call& c) -> Answer {
    const std::string avatar = trimmed(c[arg::main_resolve_avatar_url::avatar]);
    // Complete addresses and embedded pictures pass unchanged.
    for (std::string_view scheme : {"https://", "http://", "data:"})
      if (avatar.rfind(scheme, 0) == 0) return avatar;
    // A path such as "/a.png" is put behind the API server's address; without a server, or for
    // other text, the answer is empty.
    if (avatar.rfind('/', 0) == 0 && !apiServer().empty()) return apiServer() + avatar;
    return std::string();
  });

  // ---- update information ----
  r.serve(OpId::main_get_new_version, [](Call&) -> Answer { return std::string(); });
  r.serve(OpId::main_get_software_update_url, [](Call& c) -> Answer {
    const auto feed = updateFeed();
    // The event is posted even without a feed, with an empty url, so the listener still learns
    // that the check has ended.
    postGlobal(c, "",
               {{"name", "check_software_update_finish"}, {"url", feed ? feed->release : std::string()}});
    return Value{};
  });
}

}  // namespace standin_core
