// The records the user side keeps next to the service's: local options, the
// proxy setting, the unlock PIN and the trusted devices.
#include <gtest/gtest.h>

#include <chrono>

#include <vumo_common/config/files.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/password_security.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/config/trusted_devices.h>
#include <vumo_common/config/unlock_pin.h>

#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;

// Fixture around two TOML files in a temporary configuration folder. Tests set a value through the
// public functions, call restart() and read it again: the first read may be served from memory,
// the second has to come from the file. The on_disk helpers bypass the getters, so they show a
// record as it is stored, with its sealed fields still sealed.
class UserSide : public testing::TempHome {
 protected:
  fs::path local_file() const { return config_dir() / "Velmoran_local.toml"; }
  fs::path service_file() const { return config_dir() / "Velmoran2.toml"; }
  // value() throws when the file is missing or unreadable, so a test that may not have written
  // anything yet checks fs::exists first.
  LocalConfig local_on_disk() const { return read_config_file<LocalConfig>(local_file()).value(); }
  Config2 service_on_disk() const { return read_config_file<Config2>(service_file()).value(); }
  // A new process on the same files: the next use reads them.
  static void restart() { testing::use_test_store(); }
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(UserSide, LocalOptionsLayerForcedStoredDefault) {
  // The custom client's settings, read at every start.
  const auto start = [] {
    // The first map holds defaults, the second forced values. start() runs again after each
    // restart(), because the checks that follow need both layers in place.
    seed_custom_settings({{"theme", "dark"}, {"lang", "fr"}}, {{"enable-check-update", "N"}});
  };
  start();
  // The rows share one store and build on each other: theme=light is stored because it differs
  // from the default dark, and the later empty access_token removes the "tok" that the first row
  // left in the file.
  struct Case {
    const char* key;
    const char* write;
    const char* read;    // after the write
    const char* stored;  // the file's entry, nullptr for none
  } cases[] = {
      {"access_token", "tok", "tok", "tok"},
      {"theme", "dark", "dark", nullptr},  // the default value is not stored
      {"theme", "light", "light", "light"},
      {"enable-check-update", "Y", "N", nullptr},  // forced: never stored, still read forced
      {"lang", "default", "", ""},                 // "default" keeps an empty entry
      {"access_token", "", "", nullptr},           // empty removes
      {"never-written", "", "", nullptr},
  };
  for (const Case& c : cases) {
    local_config_set_option(c.key, c.write);
    EXPECT_EQ(local_config_get_option(c.key), c.read) << c.key << "=" << c.write;
    restart();
    start();
    EXPECT_EQ(local_config_get_option(c.key), c.read) << c.key << " after a restart";
    const auto options =
        fs::exists(local_file()) ? local_on_disk().options : std::map<std::string, std::string>{};
    auto it = options.find(c.key);
    if (c.stored == nullptr)
      EXPECT_EQ(it, options.end()) << c.key;
    else
      EXPECT_EQ(it == options.end() ? "<none>" : it->second, c.stored) << c.key;
  }
}

TEST_F(UserSide, LocalOptionWritesOnlyOnChange) {
  local_config_set_option("a", "1");
  // With the file gone, a later write shows up as the file coming back.
  fs::remove(local_file());
  local_config_set_option("a", "1");  // unchanged: no store
  local_config_set_option("b", "");   // clearing what is not there: no store
  EXPECT_FALSE(fs::exists(local_file()));
  local_config_set_option("lang", "default");  // always stored
  EXPECT_TRUE(fs::exists(local_file()));
}

TEST_F(UserSide, LocalFieldsKeepTheirFileLayout) {
  modify_local_config([](LocalConfig& c) {
    c.fav = {"1", "2"};
    c.remote_id = "123";
    c.ui_options["peer-tab-index"] = "2";
    return true;
  });
  restart();
  const LocalConfig c = local_config_get();
  EXPECT_EQ(c.fav, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(c.remote_id, "123");
  EXPECT_EQ(c.ui_options.at("peer-tab-index"), "2");
  EXPECT_EQ(testing::mode_of(local_file()), 0600u);
}

TEST_F(UserSide, ProxySettingPrecedence) {
  const Socks5Server stored{"127.0.0.1:1080", "u", "secret"};
  config_set_socks(stored);
  EXPECT_EQ(config_get_socks(), stored);
  restart();
  EXPECT_EQ(config_get_socks(), stored) << "read back from the file";
  // The raw record is compared with the plain password: the getter unseals it, the file keeps the
  // sealed form.
  EXPECT_NE(service_on_disk().socks->password, "secret") << "sealed at rest";
  config_set_socks(std::nullopt);
  EXPECT_EQ(config_get_socks(), std::nullopt);
  EXPECT_FALSE(service_on_disk().socks.has_value());
}

TEST_F(UserSide, ProxyDefaultsAndForcedValues) {
  seed_custom_settings({{"proxy-url", "d:1"}, {"proxy-username", "du"}, {"proxy-password", "dp"}}, {});
  const Socks5Server defaults{"d:1", "du", "dp"};
  EXPECT_EQ(config_get_socks(), defaults);
  config_set_socks(defaults);
  EXPECT_FALSE(fs::exists(service_file())) << "what the defaults give is not stored";
  config_set_socks(Socks5Server{"d:1", "du", "other"});
  EXPECT_EQ(config_get_socks()->password, "other");

  restart();
  seed_custom_settings({}, {{"proxy-url", ""}, {"proxy-username", "ignored?"}});
  // No password is forced, and it comes out empty rather than as the stored "other": once the
  // address is forced, the record is not completed from the stored one.
  EXPECT_EQ(config_get_socks(), (Socks5Server{"", "ignored?", ""})) << "a forced empty address wins";
  config_set_socks(Socks5Server{"x:2", "", ""});
  EXPECT_EQ(config_get_socks()->proxy, "") << "forced: the change is refused";
}

TEST_F(UserSide, UnlockPin) {
  config_set_unlock_pin("2468");
  restart();
  EXPECT_EQ(config_get_unlock_pin(), "2468");
  EXPECT_NE(service_on_disk().unlock_pin, "2468") << "sealed at rest";
  config_set_unlock_pin("");
  EXPECT_EQ(config_get_unlock_pin(), "");

  config_set_unlock_pin("1357");
  restart();
  seed_custom_settings({{"disable-unlock-pin", "Y"}}, {});
  EXPECT_EQ(config_get_unlock_pin(), "") << "switched off";
  // The new PIN is dropped, not merely hidden: after a restart without the switch the getter
  // returns 1357, so 9999 did not reach the file.
  config_set_unlock_pin("9999");
  restart();
  EXPECT_EQ(config_get_unlock_pin(), "1357") << "a PIN set while switched off is ignored";
}

TEST_F(UserSide, TrustedDevicesJsonForms) {
  const std::vector<TrustedDevice> one = {{{1, 2, 255}, 1700000000000, "123", "Mac", "Mac OS"}};
  EXPECT_EQ(trusted_devices_to_json(one),
            R"([{"hwid":[1,2,255],"time":1700000000000,"id":"123","name":"Mac","platform":"Mac OS"}])");
  // Readable forms are objects with their keys in any order and unknown keys ignored, five-element
  // arrays in field order, and hwid as a string. Refused are a missing or repeated field, a byte
  // of 256, a time given as text, anything after the list, and a top-level value that is not a
  // list.
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"([{"hwid":[1,2,255],"time":1700000000000,"id":"123","name":"Mac","platform":"Mac OS"}])", true},
      {R"([ {"platform":"Mac OS","name":"Mac","id":"123","time":1700000000000,"hwid":[1,2,255],"x":1} ])",
       true},
      {R"([[[1,2,255],1700000000000,"123","Mac","Mac OS"]])", true},
      {R"([{"hwid":"\u0001\u0002","time":1700000000000,"id":"123","name":"Mac","platform":"Mac OS"}])", true},
      {R"([[[1,2,255],1700000000000,"123","Mac"]])", false},
      {R"([{"hwid":[1],"time":1,"time":2,"id":"1","name":"M","platform":"P"}])", false},
      {R"([{"hwid":[256],"time":1,"id":"1","name":"M","platform":"P"}])", false},
      {R"([{"hwid":[1],"id":"1","name":"M","platform":"P"}])", false},
      {R"([{"hwid":[1],"time":"1","id":"1","name":"M","platform":"P"}])", false},
      {R"([] x)", false},
      {R"({})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted_devices_from_json(c.text).has_value(), c.readable) << c.text;
  // Picked by index, so rows inserted above these two would shift what is compared.
  EXPECT_EQ(trusted_devices_from_json(cases[1].text), one);
  EXPECT_EQ(trusted_devices_from_json(cases[2].text), one);
}

TEST_F(UserSide, TrustedDevicesExpireRemoveAndStaySealed) {
  const int64_t now = now_ms();
  const int64_t day = 86'400'000;
  EXPECT_EQ(config_get_trusted_devices(), "[]");
  // 89 and 91 days lie on either side of the expiry limit, so "a" stays and "b" goes. Whole days
  // of distance keep the result independent of how long the test runs.
  config_set_trusted_devices({{{1}, now - 89 * day, "a", "A", "Mac OS"},
                              {{2}, now - 91 * day, "b", "B", "Mac OS"},
                              {{3}, now, "c", "C", "Linux"}});
  restart();
  const auto listed = trusted_devices_from_json(config_get_trusted_devices()).value();
  ASSERT_EQ(listed.size(), 2u) << "the expired one is dropped";
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[1].id, "c");
  EXPECT_TRUE(decrypt_text_v00(service_on_disk().trusted_devices).decrypted) << "sealed at rest";

  // hwid 3 is "c"; 9 matches no device and is ignored, so "a" is left.
  config_remove_trusted_devices({{3}, {9}});
  EXPECT_EQ(trusted_devices_from_json(config_get_trusted_devices()).value().size(), 1u);
  config_clear_trusted_devices();
  EXPECT_EQ(config_get_trusted_devices(), "[]");
}

TEST_F(UserSide, TrustedDevicesTooLargeAreRefused) {
  config_set_trusted_devices({{{1}, now_ms(), "keep", "K", "P"}});
  // The id alone is as long as the limit, so the JSON text around it goes over. Both lists use
  // hwid 1, so finding "keep" shows that the new list was refused as a whole.
  config_set_trusted_devices({{{1}, now_ms(), std::string(kTrustedDevicesTextLimit, 'x'), "K", "P"}});
  EXPECT_NE(config_get_trusted_devices().find("keep"), std::string::npos) << "the previous list stays";
}

}  // namespace
}  // namespace vumo_common::config
