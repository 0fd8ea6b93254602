// Identity, passwords, the settings PIN, two-factor authentication and trusted devices
// through the core, kept in the configuration files the service reads.
#include <gmock/gmock.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/store.h>
#include <vumo_common/config/trusted_devices.h>
#include <chrono>
#include <fstream>
#include <sstream>

#include "library.h"
#include "wire_json.h"

namespace standin_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Calls the core's identity functions and checks their answers, what a new process reads back, and
// what reaches the configuration files. configFiles joins the files lying directly in a folder
// into one text, which tests search for secrets that must not appear in it. totpNow computes the
// code an authenticator app would show, to confirm a generated secret. Some calls only start work,
// and a second call fetches the outcome: main_change_id is followed by main_get_async_status,
// main_account_auth by main_account_auth_result.
std::string configFiles(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

// The current six-digit code of a base32 secret.
std::string totpNow(const std::string& base32, int64_t stepOffset = 0) {
  std::vector<uint8_t> key;
  uint32_t buffer = 0;
  int bits = 0;
  // Each character adds 5 bits, and a byte is taken as soon as 8 are there: after two characters
  // 10 bits are held, the upper 8 go to the key and 2 wait for the next character. The text must
  // be upper-case base32 without padding.
  for (char ch : base32) {
    buffer =
        (buffer << 5) | static_cast<uint32_t>(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find(ch));
    if ((bits += 5) >= 8) key.push_back(static_cast<uint8_t>(buffer >> (bits -= 8)));
  }
  // The number of whole 30-second periods since 1970, so second 60 is step 2. The offset moves to
  // a neighbouring period's code.
  int64_t step =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count() /
          30 +
      stepOffset;
  uint8_t counter[8];
  // Writes the step with its highest byte first, filling from the end: step 258 puts 2 in
  // counter[7] and 1 in counter[6].
  for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<uint8_t>(step);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, 8, mac, &n);
  // The low four bits of the last byte pick a start from 0 to 15, so the four bytes read next end
  // at index 18 at most, within SHA-1's 20.
  const int o = mac[n - 1] & 15;
  // Clearing the top bit leaves a 31-bit number, as the TOTP standard asks.
  const uint32_t code = ((mac[o] & 0x7fu) << 24) | (mac[o + 1] << 16) | (mac[o + 2] << 8) | mac[o + 3];
  char digits[7];
  // Leading zeros count: 42 becomes "000042". The seventh char holds the terminator.
  std::snprintf(digits, sizeof digits, "%06u", code % 1000000u);
  return digits;
}

class Identity : public CoreTest {};

TEST_F(Identity, TheIdIsMadeOnceKeptSealedAndChangedOnlyToValidIds) {
  const std::string id = value("main_get_my_id");
  EXPECT_THAT(id, MatchesRegex("[0-9]+"));
  EXPECT_EQ(inNewProcess({{"main_get_my_id", json::array()}})[0][1], id);
  // Searching with the quotes finds the id only as a whole string, not as digits inside some
  // longer value.
  EXPECT_THAT(configFiles(configDir()), Not(HasSubstr("\"" + id + "\""))) << "only the sealed form is stored";

  // The refused ids break one rule each: 5 characters, a leading digit, a space inside, and 17
  // characters.
  const struct {
    const char* asked;
    bool taken;
  } cases[] = {{"short", false},       {"9starts-digit", false},
               {"has space 1", false}, {"seventeen-chars-x", false},
               {"  desk_42  ", true},  {"Front-Desk-07", true}};
  std::string current = id;
  for (const auto& c : cases) {
    value("main_change_id", {c.asked});
    // main_change_id itself does not tell the outcome. The status does: empty after a change, a
    // message after a refusal.
    const std::string status = value("main_get_async_status");
    if (c.taken) {
      EXPECT_EQ(status, "") << c.asked;
      current = json(c.asked).get<std::string>();
      // Trims the expected id the way the core does, so "  desk_42  " is compared as "desk_42".
      current = current.substr(current.find_first_not_of(' '));
      current = current.substr(0, current.find_last_not_of(' ') + 1);
    } else {
      EXPECT_THAT(status, Not(IsEmpty())) << c.asked;
    }
    // After a refused id, current still holds the last accepted one, so this also checks that a
    // refusal changes nothing.
    EXPECT_EQ(value("main_get_my_id"), current) << c.asked;
  }
  EXPECT_EQ(inNewProcess({{"main_get_my_id", json::array()}})[0][1], "Front-Desk-07");

  useClient({{"default-settings", {{"disable-change-id", "Y"}}}});
  value("main_change_id", {"another_id"});
  EXPECT_THAT(value("main_get_async_status").get<std::string>(), HasSubstr("disabled"));
  EXPECT_EQ(value("main_get_my_id"), "Front-Desk-07");
}

TEST_F(Identity, PasswordsAndThePinAreStoredSealedAndNeverLogged) {
  EXPECT_EQ(value("main_set_permanent_password_with_result", {"Tr1cky-pass"}), true);
  EXPECT_EQ(value("main_get_common", {"permanent-password-set"}), "true");
  // The earlier password survives this refusal: the new process below still reports one as set.
  EXPECT_EQ(value("main_set_permanent_password_with_result", {std::string(129, 'x')}), false)
      << "too long to seal";
  EXPECT_EQ(value("main_get_unlock_pin"), "");
  // This setter returns an error text, so the empty string means success.
  EXPECT_EQ(value("main_set_unlock_pin", {"2468"}), "");
  EXPECT_EQ(value("main_get_unlock_pin"), "2468");
  EXPECT_THAT(value("main_set_unlock_pin", {std::string(129, '7')}).get<std::string>(),
              HasSubstr("longer than 128"));
  EXPECT_EQ(value("main_get_unlock_pin"), "2468") << "a refused PIN changes nothing";

  const auto later =
      inNewProcess({{"main_get_unlock_pin", json::array()}, {"main_get_common", {"permanent-password-set"}}});
  // The two answers differ in shape: the PIN call gives [value, true], while main_get_common gives
  // [0, value].
  EXPECT_EQ(later[0], (json{"2468", true}));
  EXPECT_EQ(later[1], (json{0, "true"}));
  const std::string files = configFiles(configDir());
  EXPECT_THAT(files, Not(HasSubstr("2468")));
  EXPECT_THAT(files, Not(HasSubstr("Tr1cky-pass")));
  // The text belongs to the library and goes back through standin_free_text, so it is copied into
  // a string first.
  char* log = symbol<char*()>("standin_call_log")();
  const std::string calls = log;
  symbol<void(char*)>("standin_free_text")(log);
  EXPECT_THAT(calls, Not(HasSubstr("2468")));
  EXPECT_THAT(calls, Not(HasSubstr("Tr1cky-pass")));
  // Proves that the call was logged, with its argument masked. Without this, an empty log would
  // pass the two checks above.
  EXPECT_THAT(calls, HasSubstr(R"({"op":"main_set_unlock_pin","args":{"pin":"<secret>"}})"));

  EXPECT_EQ(value("main_set_permanent_password_with_result", {""}), true) << "the empty text removes it";
  EXPECT_EQ(value("main_get_common", {"permanent-password-set"}), "false");

  useClient({{"default-settings", {{"disable-unlock-pin", "Y"}}}});
  // With the setting in force, the PIN stored earlier reads as empty, and a new one is refused.
  EXPECT_EQ(value("main_get_unlock_pin"), "");
  EXPECT_THAT(value("main_set_unlock_pin", {"1111"}).get<std::string>(), HasSubstr("disabled"));
}

TEST_F(Identity, TheOneTimePasswordLivesInMemory) {
  const std::string first = value("main_get_temporary_password");
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(value("main_get_temporary_password"), first);
  value("main_set_option", {"temporary-password-length", "8"});
  // The option sets the length, and the update makes a new password with it.
  value("main_update_temporary_password");
  EXPECT_EQ(value("main_get_temporary_password").get<std::string>().size(), 8u);
  EXPECT_THAT(configFiles(configDir()), Not(HasSubstr(first)));
}

TEST_F(Identity, TwoFactorAuthenticationIsOnOnlyAfterAValidCode) {
  EXPECT_EQ(value("main_has_valid_2fa_sync"), false);
  EXPECT_EQ(value("main_verify2fa", {"123456"}), false) << "nothing generated yet";
  const std::string uri = value("main_generate2fa");
  EXPECT_THAT(uri, StartsWith("otpauth://totp/Velmoran:"));
  // The 7 skips "secret=". If no & follows, substr simply runs to the end of the link.
  const auto at = uri.find("secret=") + 7;
  const std::string secret = uri.substr(at, uri.find('&', at) - at);
  ASSERT_GE(secret.size(), 16u);

  std::string wrong = totpNow(secret);
  // Changes the first digit, wrapping 9 to 0, so the code differs from the current one: 123456
  // becomes 223456.
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
  EXPECT_EQ(value("main_verify2fa", {wrong}), false);
  EXPECT_EQ(value("main_has_valid_2fa_sync"), false);
  // Spaces around a code are ignored.
  EXPECT_EQ(value("main_verify2fa", {" " + totpNow(secret) + " "}), true);
  EXPECT_EQ(value("main_has_valid_2fa_sync"), true);
  EXPECT_EQ(inNewProcess({{"main_has_valid_2fa_sync", json::array()}})[0], (json{true, true}));
  EXPECT_THAT(value("main_get_option", {"2fa"}).get<std::string>(), Not(HasSubstr(secret))) << "kept sealed";

  // The option holds the sealed secret, so emptying it turns two-factor authentication off.
  value("main_set_option", {"2fa", ""});
  EXPECT_EQ(value("main_has_valid_2fa_sync"), false);
  EXPECT_EQ(value("main_has_valid_bot_sync"), false);
  EXPECT_THAT(value("main_verify_bot", {"123:abc"}).get<std::string>(), Not(IsEmpty()));
}

TEST_F(Identity, TrustedDevicesAreListedRemovedAndCleared) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // This process's own store, on the same files, as a new process of this computer would start it.
  vumo_common::config::install_store(std::make_shared<vumo_common::config::Store>());
  vumo_common::config::config_set_trusted_devices(
      {{{1, 2}, now - 1000, "111", "Mac one", "Mac OS"}, {{3}, now, "222", "Mac two", "Mac OS"}});
  // The restart comes after the write, so that the core starts with the list already in its files.
  restart();
  const json listed = json::parse(value("main_get_trusted_devices").get<std::string>());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["hwid"], json({1, 2}));
  EXPECT_EQ(listed[1]["name"], "Mac two");

  // Takes a JSON list of hardware ids, each a list of bytes, in the form the listing gives them.
  value("main_remove_trusted_devices", {"[[1,2]]"});
  EXPECT_EQ(json::parse(value("main_get_trusted_devices").get<std::string>()).size(), 1u);
  // No JSON at all, an object instead of a list, a number above the byte range, and an id that is
  // not a list.
  for (const char* bad : {"", "{}", "[[256]]", "[\"x\"]"})
    EXPECT_EQ(error("main_remove_trusted_devices", {bad}), "INVALID_ARGUMENT") << bad;
  value("main_clear_trusted_devices");
  EXPECT_EQ(value("main_get_trusted_devices"), "[]");
  EXPECT_EQ(inNewProcess({{"main_get_trusted_devices", json::array()}})[0], (json{0, "[]"}));
}

TEST_F(Identity, SingleSignOnReportsWhyItCannotRun) {
  EXPECT_EQ(value("main_account_auth_result"), "");
  // Cancelling with no sign-on under way is allowed.
  value("main_account_auth_cancel");
  value("main_account_auth", {"oidc/github", true});
  const json state = json::parse(value("main_account_auth_result").get<std::string>());
  // The last step reached stays in state_msg next to the reason for the failure.
  EXPECT_EQ(state["state_msg"], "Requesting account auth");
  EXPECT_THAT(state["failed_msg"].get<std::string>(), HasSubstr("No API server"));
  value("main_account_auth_cancel");
  EXPECT_EQ(value("main_account_auth_result"), "");
  EXPECT_TRUE(json::parse(value("main_get_login_device_info").get<std::string>()).is_object());
}

TEST_F(Identity, AvatarsResolveAgainstTheApiServer) {
  // The address ends in a slash and the path below begins with one; the resolved link has a single
  // slash between them.
  value("main_set_option", {"api-server", "https://api.example/"});
  // Full https links and data images pass unchanged, a path is joined to the server, and the
  // javascript link gives an empty result.
  const struct {
    const char* avatar;
    const char* resolved;
  } cases[] = {{"https://cdn.example/a.png", "https://cdn.example/a.png"},
               {"/avatar/7.png", "https://api.example/avatar/7.png"},
               {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
               {"javascript:alert(1)", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(value("main_resolve_avatar_url", {c.avatar}), c.resolved) << c.avatar;
}

TEST_F(Identity, LinksAndUpdateChecksArriveAsEvents) {
  value("send_url_scheme", {"velmoran://connect/123456789"});
  EXPECT_EQ(
      events("main"),
      (std::vector<json>{{{"name", "on_url_scheme_received"}, {"url", "velmoran://connect/123456789"}}}));
  EXPECT_THAT(events("cm"), IsEmpty()) << "only the main window handles links";
  EXPECT_EQ(value("main_get_new_version"), "");
  value("main_get_software_update_url");
  // Reading events removes them, so the link event checked above is not listed again. The empty
  // url goes with a check that found no update.
  EXPECT_EQ(events("main"), (std::vector<json>{{{"name", "check_software_update_finish"}, {"url", ""}}}));
  EXPECT_EQ(value("main_get_home_dir"), home().string());
}

}  // namespace
}  // namespace standin_test
