/*
 * Tests that a signed custom-client text reaches the right setting maps, and that a text failing
 * at some step changes neither the name nor the local defaults. signed_file builds the input with
 * a fixed test key, and the fixture's read hands over the matching public key. read_custom_client
 * returns nothing, so the tests tell its failures apart by the captured log lines. The settings
 * outlive a single call, which is why the store is replaced around each test.
 */
#include <sodium.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <macos_signing/keys.h>
#include <nlohmann/json.hpp>

#include <libvelmoran/common/custom_client.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <test_store.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/log.h>

namespace libvelmoran::common {
namespace {

namespace config = vumo_common::config;

const macos_signing::KeyPair& test_key() {
  // Derived from a fixed text, so each run signs with the same key pair.
  static const auto key = macos_signing::KeyPair::FromSeedText("glimmerstead-test-custom-client-key");
  return key;
}

// The file text: base64 of the signature followed by the message.
std::string signed_file(const std::string& json, const macos_signing::KeyPair& key = test_key()) {
  return macos_signing::Base64(key.Sign(json) + json);
}

class CustomClient : public ::testing::Test {
 protected:
  void SetUp() override { vumo_common::testing::use_test_store(); }
  // Replaced after the test as well, so that an application name or default set here does not
  // reach tests of other fixtures.
  void TearDown() override { vumo_common::testing::use_test_store(); }
  void read(const std::string& text) {
    read_custom_client(text, macos_signing::Base64(test_key().public_key));
  }
};

TEST_F(CustomClient, SettingsAreRoutedByTheirKeyGroups) {
  read(signed_file(R"({
    "app-name": "Acme",
    "default-settings": {"view-only": "Y", "touch-mode": "D", "theme": "dark", "enable-keyboard": "N",
                         "hide-tray": "default", "a_b-c": "mixed", "number": 5},
    "override-settings": {"hide-tray": "forced", "approve-mode": "password"},
    "password": "preset", "salt": "s", "nested": {"x": "y"}
  })"));
  EXPECT_EQ(config::config_app_name(), "Acme");
  // The file spells this key "view-only"; it must be found under the underscore spelling too.
  EXPECT_EQ(config::default_display_settings().get("view_only"), "Y");
  EXPECT_EQ(config::default_display_settings().get("touch-mode"), "D");
  // A key that belongs to the display group must not turn up among the local defaults as well.
  EXPECT_FALSE(config::default_local_settings().contains("touch-mode"));
  EXPECT_EQ(config::default_local_settings().get("theme"), "dark");
  EXPECT_EQ(config::default_settings().get("enable-keyboard"), "N");
  EXPECT_EQ(config::override_settings().get("approve-mode"), "password");
  // The key stands in both groups of the file, as "default" and as "forced"; the forced value must
  // win.
  EXPECT_EQ(config::builtin_settings().get("hide-tray"), "forced");
  // A key of no known group goes into all three default maps, and mixed separators are found under
  // both pure spellings.
  for (const auto* map : {&config::default_display_settings(), &config::default_local_settings(),
                          &config::default_settings()}) {
    EXPECT_EQ(map->get("a_b_c"), "mixed");
    EXPECT_EQ(map->get("a-b-c"), "mixed");
  }
  // The value is the number 5, and only strings are taken as settings.
  EXPECT_FALSE(config::default_settings().contains("number"));
  EXPECT_EQ(config::preset_settings().get("password"), "preset");
  EXPECT_EQ(config::preset_settings().get("salt"), "s");
  // Other top-level strings become presets; an object is passed over without spoiling the rest.
  EXPECT_FALSE(config::preset_settings().contains("nested"));
}

TEST_F(CustomClient, AnythingThatFailsChangesNothing) {
  const std::string good = signed_file(R"({"app-name": "Acme", "default-settings": {"theme": "dark"}})");
  // The cases follow the order of the steps: two break the base64 text, with a line break inside
  // and a surplus "="; two break the signature, with another key and with five bytes that cannot
  // hold one; two break the JSON, with an array in place of an object and with text after the
  // closing brace.
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {good.substr(0, 20) + "\n" + good.substr(20), "Failed to decode custom client config"},
      {good + "=", "Failed to decode custom client config"},
      {signed_file(R"({"app-name": "Acme"})", macos_signing::StrangerKey()),
       "Failed to dec custom client config"},
      {macos_signing::Base64("short"), "Failed to dec custom client config"},
      {signed_file(R"(["app-name"])"), "Failed to parse custom client config"},
      {signed_file(R"({"app-name": "Acme"} x)"), "Failed to parse custom client config"},
  };
  for (const auto& c : cases) {
    // A new sink for each case, so a line logged by an earlier case cannot satisfy this one.
    vumo_common::log::CaptureSink log;
    read(c.text);
    EXPECT_TRUE(log.contains(c.line, kLogTarget)) << c.line;
    EXPECT_EQ(config::config_app_name(), "Velmoran");
    EXPECT_TRUE(config::default_local_settings().empty());
  }
  vumo_common::log::CaptureSink log;
  // The text is the good one, so the unusable key alone must stop it.
  read_custom_client(good, "not a key");
  EXPECT_TRUE(log.contains("Failed to parse public key of custom client"));
}

TEST_F(CustomClient, TheFileBesideTheBundleIsReadWithSpaceAround) {
  libvelmoran::testing::TempRoot root;
  // The loader gets the MacOS folder and has to find the file in Resources beside it; both lie
  // under the temporary root.
  const auto macos = root("/Applications/Acme.app/Contents/MacOS");
  std::filesystem::create_directories(macos);
  std::filesystem::create_directories(root("/Applications/Acme.app/Contents/Resources"));
  vumo_common::log::CaptureSink log;
  load_custom_client_from(macos.string(), macos_signing::Base64(test_key().public_key));
  EXPECT_TRUE(log.lines().empty()) << "a missing file is a stock installation";
  // The line breaks around the text must be trimmed before decoding, since one inside the base64
  // is an error. The numeric name is ignored without a log line, while the unknown string key
  // still becomes a preset.
  libvelmoran::testing::write_text(root("/Applications/Acme.app/Contents/Resources/custom.txt"),
                                   "\n " + signed_file(R"({"app-name": 7, "lang-x": "v"})") + "\n");
  load_custom_client_from(macos.string(), macos_signing::Base64(test_key().public_key));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(config::config_app_name(), "Velmoran");
  EXPECT_EQ(config::preset_settings().get("lang-x"), "v");
}

}  // namespace
}  // namespace libvelmoran::common
