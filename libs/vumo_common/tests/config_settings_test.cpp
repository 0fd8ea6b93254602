/*
 * Checks how seeded settings are spread over separate maps by key tables, and how IPC socket paths
 * are built from the app name, user id and postfix. Seeding takes a section of defaults and a
 * section of overrides, and the tables decide which map receives a key and in which spelling. It
 * takes effect once per store, so a test that needs different seeds starts a new store first. The
 * path tests need no seeds; they depend on the current app name and, for per-user folders, on the
 * user id.
 */
#include <vumo_common/config/settings.h>

#include <set>

#include <gtest/gtest.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/ipc_path.h>

#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common::config {
namespace {

class SettingsMaps : public testing::TempHome {};

using Map = std::map<std::string, std::string, std::less<>>;

TEST_F(SettingsMaps, KeyTablesHaveTheirSizesAndShareOnlyTouchMode) {
  EXPECT_EQ(display_setting_keys().size(), 29u);
  EXPECT_EQ(local_setting_keys().size(), 49u);
  EXPECT_EQ(service_setting_keys().size(), 60u);
  EXPECT_EQ(builtin_setting_keys().size(), 36u);
  // A multiset keeps duplicates, so a name present in two tables is counted twice. A key added to
  // a table must also be reflected in the sizes above.
  std::multiset<std::string_view> all;
  for (auto table :
       {display_setting_keys(), local_setting_keys(), service_setting_keys(), builtin_setting_keys()}) {
    all.insert(table.begin(), table.end());
  }
  std::set<std::string_view> repeated;
  for (auto name : all) {
    if (all.count(name) > 1) repeated.insert(name);
  }
  EXPECT_EQ(repeated, std::set<std::string_view>{"touch-mode"});
}

TEST_F(SettingsMaps, EntriesAreRoutedByTheKeyTables) {
  ASSERT_TRUE(seed_custom_settings(
      {
          {"view-only", "Y"},        // display key, written with hyphens
          {"touch-mode", "Y"},       // in the display and the local table: display wins
          {"lang", "fr"},            // local key
          {"access-mode", "full"},   // service key
          {"register-device", "Y"},  // built-in key
          {"stop-service", "Y"},     // in no table
      },
      {
          {"register-device", "N"},  // a built-in key in both sections: the override wins
          {"a_b-c", "1"},
          {"proxy-url", "http://127.0.0.1:3128"},
      }));

  // "view-only" is saved in the table's own spelling, "view_only". "stop-service" is in no table,
  // so it goes to all three default maps, with hyphens and with underscores.
  EXPECT_EQ(default_display_settings().copy(),
            (Map{{"view_only", "Y"}, {"touch-mode", "Y"}, {"stop-service", "Y"}, {"stop_service", "Y"}}));
  EXPECT_EQ(default_local_settings().copy(),
            (Map{{"lang", "fr"}, {"stop-service", "Y"}, {"stop_service", "Y"}}));
  EXPECT_EQ(default_settings().copy(),
            (Map{{"access-mode", "full"}, {"stop-service", "Y"}, {"stop_service", "Y"}}));
  EXPECT_EQ(builtin_settings().copy(), (Map{{"register-device", "N"}}));
  // The mixed spelling "a_b-c" is not kept; it becomes "a-b-c" and "a_b_c" in each override map.
  // "proxy-url" appears in this map alone.
  EXPECT_EQ(override_settings().copy(),
            (Map{{"a-b-c", "1"}, {"a_b_c", "1"}, {"proxy-url", "http://127.0.0.1:3128"}}));
  EXPECT_EQ(override_local_settings().copy(), (Map{{"a-b-c", "1"}, {"a_b_c", "1"}}));
  EXPECT_EQ(override_display_settings().copy(), (Map{{"a-b-c", "1"}, {"a_b_c", "1"}}));
}

TEST_F(SettingsMaps, SeedingHappensOnce) {
  ASSERT_TRUE(seed_custom_settings({{"access-mode", "full"}}, {}));
  // The second call is ignored as a whole: its override is dropped too, although the first call
  // set none.
  EXPECT_FALSE(seed_custom_settings({{"access-mode", "view"}}, {{"key", "x"}}));
  EXPECT_EQ(default_settings().get("access-mode"), "full");
  EXPECT_TRUE(override_settings().empty());

  // Presets have their own once-only guard, so they are still accepted after the custom settings
  // were seeded.
  ASSERT_TRUE(seed_preset_settings({{"password", "p"}, {"salt", "s"}}));
  EXPECT_FALSE(seed_preset_settings({{"password", "other"}}));
  EXPECT_EQ(preset_settings().get("password"), "p");
}

TEST_F(SettingsMaps, RegisterDeviceIsOffOnlyForCapitalN) {
  for (const char* value : {"N", "Y", "n", "NO", ""}) {
    // Without a new store, the seeds of the first round would stay in force for the later values.
    testing::use_test_store();
    seed_custom_settings({}, {{"register-device", value}});
    EXPECT_EQ(is_register_device_off(), std::string_view(value) == "N") << value;
  }
  // With no entry at all, registration stays on.
  testing::use_test_store();
  EXPECT_FALSE(is_register_device_off());
}

TEST_F(SettingsMaps, BuiltinFlagsAreOnOnlyForCapitalY) {
  // Flags are seeded in both sections, as either one can supply a built-in key. "y" and "Yes"
  // count as off, just like a missing key.
  seed_custom_settings({{"allow-hostname-as-id", "y"}, {"hide-tray", "Y"}}, {{"disable-unlock-pin", "Yes"}});
  EXPECT_FALSE(builtin_flag("allow-hostname-as-id"));
  EXPECT_TRUE(builtin_flag("hide-tray"));
  EXPECT_FALSE(builtin_flag("disable-unlock-pin"));
  EXPECT_FALSE(builtin_flag("absent"));
}

class IpcPaths : public testing::TempHome {};

TEST_F(IpcPaths, SharedAndPerUserFolders) {
  struct Case {
    uint32_t uid;
    const char* postfix;
    const char* folder;
  };
  // The shared folder is for the exact postfix "_service" and for postfixes starting with
  // "_uinput_". Near misses such as "_servicex", "_Service" and "_uinput" get the folder of the
  // user. The last row shows that the largest uid is printed as an unsigned number.
  for (const Case& c : {
           Case{501, "_service", "/tmp/Velmoran-service"},
           Case{0, "_service", "/tmp/Velmoran-service"},
           Case{501, "_uinput_", "/tmp/Velmoran-service"},
           Case{501, "_uinput_1", "/tmp/Velmoran-service"},
           Case{501, "", "/tmp/Velmoran-501"},
           Case{0, "", "/tmp/Velmoran-0"},
           Case{501, "_servicex", "/tmp/Velmoran-501"},
           Case{501, "_Service", "/tmp/Velmoran-501"},
           Case{501, "_servic", "/tmp/Velmoran-501"},
           Case{501, "_uinput", "/tmp/Velmoran-501"},
           Case{4294967295u, "_cm", "/tmp/Velmoran-4294967295"},
       }) {
    EXPECT_EQ(ipc_path_for_uid(c.uid, c.postfix), c.folder) << c.uid << " '" << c.postfix << "'";
  }
}

TEST_F(IpcPaths, SocketPathOfThisProcessAndAfterARename) {
  const std::string uid = std::to_string(::geteuid());
  // The socket name is "ipc" followed directly by the postfix, so an empty postfix gives plain
  // "ipc".
  EXPECT_EQ(ipc_path("_service"), "/tmp/Velmoran-service/ipc_service");
  EXPECT_EQ(ipc_path(""), "/tmp/Velmoran-" + uid + "/ipc");
  EXPECT_EQ(ipc_path("_uinput_x"), "/tmp/Velmoran-service/ipc_uinput_x");
  // The root side composes another user's path the same way.
  EXPECT_EQ(ipc_path_for_uid(::geteuid(), "") + "/ipc", ipc_path(""));

  // Paths follow the new name at the next call, so they must not be cached across a rename. The
  // space in the name is kept as it is.
  set_app_name("My App");
  EXPECT_EQ(ipc_path("_service"), "/tmp/My App-service/ipc_service");
  EXPECT_EQ(ipc_path(""), "/tmp/My App-" + uid + "/ipc");
}

}  // namespace
}  // namespace vumo_common::config
