// The one-time password and the permanent password with its salt.
#include <gtest/gtest.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/temporary_password.h>
#include <vumo_common/log.h>

#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;

class OneTimePassword : public testing::TempHome {};

// Each row draws twenty passwords, since a single random draw could miss a stray character or a
// wrong length by luck.
TEST_F(OneTimePassword, LengthAndAlphabetFollowTheOptions) {
  struct Case {
    const char* length;
    const char* numeric;
    size_t size;
    std::string_view alphabet;
  };
  // The length option counts only as an exact text: "8" gives 8 and "10" gives 10, while "8 ",
  // "08" and "12" fall back to 6. The digits option needs a capital "Y", so the "10", "y" row
  // still uses the full alphabet. The "8 ", "Y" row shows that a rejected length does not cancel
  // the digits option.
  for (const Case& c : {
           Case{"", "", 6, kSaltAlphabet},
           Case{"6", "N", 6, kSaltAlphabet},
           Case{"8", "Y", 8, "0123456789"},
           Case{"10", "y", 10, kSaltAlphabet},
           Case{"8 ", "Y", 6, "0123456789"},
           Case{"08", "", 6, kSaltAlphabet},
           Case{"12", "", 6, kSaltAlphabet},
       }) {
    config_set_option("temporary-password-length", c.length);
    config_set_option("allow-numeric-one-time-password", c.numeric);
    for (int i = 0; i < 20; ++i) {
      const std::string password = temporary_password_new();
      ASSERT_EQ(password.size(), c.size) << c.length;
      // This finds characters outside the alphabet; a password that happens to use just part of
      // the alphabet also passes.
      EXPECT_EQ(password.find_first_not_of(c.alphabet), std::string::npos) << password;
    }
  }
}

// The length option changes between the reads, so the size tells a kept password from a renewed
// one: it stays at 10 until update_temporary_password(), then becomes 8.
TEST_F(OneTimePassword, KeptUntilRenewedAndNeverStored) {
  config_set_option("temporary-password-length", "10");
  const std::string first = get_temporary_password();
  EXPECT_EQ(first.size(), 10u);
  config_set_option("temporary-password-length", "8");
  EXPECT_EQ(get_temporary_password(), first) << "options act at the next renewal";
  update_temporary_password();
  const std::string second = get_temporary_password();
  EXPECT_EQ(second.size(), 8u);
  EXPECT_NE(second, first);
  // directory_iterator does not descend into subfolders, so this covers the files directly in the
  // config folder. The options set above have already been written there.
  for (const auto& entry : fs::directory_iterator(config_dir())) {
    EXPECT_EQ(testing::read_file(entry.path()).find(second), std::string::npos) << entry.path();
  }
}

// Hiding needs all three exact values of the first row. Each later row changes one of them, so a
// wrong result points at a single condition.
TEST_F(OneTimePassword, ConnectionManagerHidesOnlyForPermanentPasswordApproval) {
  struct Case {
    const char* approve;
    const char* method;
    const char* hide;
    bool expected;
  };
  for (const Case& c : {
           Case{"password", "use-permanent-password", "Y", true},
           Case{"password", "use-permanent-password", "y", false},
           Case{"password", "use-both-passwords", "Y", false},
           Case{"password", "", "Y", false},
           Case{"click", "use-permanent-password", "Y", false},
           Case{"", "use-permanent-password", "Y", false},
       }) {
    config_set_option("approve-mode", c.approve);
    config_set_option("verification-method", c.method);
    config_set_option("allow-hide-cm", c.hide);
    EXPECT_EQ(can_hide_cm(), c.expected) << c.approve << " " << c.method << " " << c.hide;
  }
}

class PermanentPassword : public testing::TempHome {
 protected:
  // Parses the file again instead of asking the store, so a check on the result proves that the
  // value was written and not just held in memory.
  Config on_disk() const { return read_config_file<Config>(config_dir() / "Velmoran.toml").value(); }
  Config2 settings_on_disk() const {
    return read_config_file<Config2>(config_dir() / "Velmoran2.toml").value();
  }
};

TEST_F(PermanentPassword, SettingStoresASaltedSealedHashAndClearsTrustedDevices) {
  // Gives the field a value to lose before the password is set. Returning true from the callback
  // has the change written to the file.
  modify_service([](Config2& c) {
    c.trusted_devices = "00devices";
    return true;
  });
  ASSERT_TRUE(config_set_permanent_password("hunter2"));
  const auto [storage, salt] = config_get_permanent_password_storage_and_salt();
  EXPECT_EQ(storage.size(), 118u);
  ASSERT_EQ(salt.size(), 32u);
  EXPECT_EQ(salt.find_first_not_of(kSaltAlphabet), std::string::npos);
  // The sealed text differs from one call to the next, so it cannot be compared directly. It is
  // opened first and then compared with a hash computed afresh from the password and the returned
  // salt.
  EXPECT_EQ(decode_hash_storage(storage), hash_password_with_salt("hunter2", salt));
  EXPECT_EQ(on_disk().password, storage) << "a hash storage is written as it is";
  EXPECT_EQ(on_disk().salt, salt);
  EXPECT_EQ(decrypt_text_v00(settings_on_disk().trusted_devices).text, "[]");
  EXPECT_TRUE(has_permanent_password());
  EXPECT_FALSE(is_permanent_password_preset());

  // Again: the same salt, a new seal, and the devices cleared again.
  modify_service([](Config2& c) {
    // The first call has already emptied the list, so without a new value here the check below
    // would pass even if the second call cleared nothing.
    c.trusted_devices = "00devices";
    return true;
  });
  ASSERT_TRUE(config_set_permanent_password("hunter2"));
  EXPECT_NE(config_get_permanent_password_storage_and_salt().first, storage);
  EXPECT_EQ(config_get_salt(), salt);
  EXPECT_EQ(decrypt_text_v00(settings_on_disk().trusted_devices).text, "[]");

  // An empty password removes the stored hash but leaves the salt in place. No preset is seeded
  // here, so nothing else can count as a permanent password.
  ASSERT_TRUE(config_set_permanent_password(""));
  EXPECT_EQ(config_get_permanent_password_storage_and_salt(), std::make_pair(std::string(), salt));
  EXPECT_FALSE(has_permanent_password());
}

TEST_F(PermanentPassword, ChangeCanBeDisabledByTheBuiltInSettings) {
  seed_custom_settings({{"disable-change-permanent-password", "Y"}}, {});
  EXPECT_TRUE(is_permanent_password_change_disabled());
  // The refusal shows in the return value, and the storage stays empty.
  EXPECT_FALSE(config_set_permanent_password("hunter2"));
  EXPECT_EQ(config_get_permanent_password_storage_and_salt().first, "");
}

TEST_F(PermanentPassword, PresetPasswords) {
  // The hashed form depends on "psalt", so the row that uses it has to seed the same salt.
  const std::string hashed_preset = "00" + base64_encode(hash_password_with_salt("preset-pw", "psalt"));
  struct Case {
    const char* what;
    std::string preset;
    std::string preset_salt;
    bool usable;
    std::string matching;  // a password the preset stands for
  };
  // Plain text is usable on its own. Next to a salt the preset has to be a hash, so "preset-pw"
  // with "psalt" counts as no password at all.
  for (const Case& c : {
           Case{"none", "", "", false, ""},
           Case{"plain", "preset-pw", "", true, "preset-pw"},
           Case{"hashed", hashed_preset, "psalt", true, "preset-pw"},
           Case{"plain with a salt", "preset-pw", "psalt", false, ""},
       }) {
    // Seeding takes effect once per store, so each row needs a new one. The folder is emptied as
    // well, or the password stored by the previous row would be loaded and hide the preset.
    testing::use_test_store();
    fs::remove_all(config_dir());
    SettingsEntries entries;
    if (!c.preset.empty()) entries.emplace_back("password", c.preset);
    if (!c.preset_salt.empty()) entries.emplace_back("salt", c.preset_salt);
    seed_preset_settings(entries);
    EXPECT_EQ(preset_password_usable(), c.usable) << c.what;
    EXPECT_EQ(has_permanent_password(), c.usable) << c.what;
    EXPECT_EQ(is_permanent_password_preset(), c.usable) << c.what;
    // Rows without a usable preset end here, as they have no password to try.
    if (c.matching.empty()) continue;

    // The preset password itself changes nothing while nothing is stored...
    EXPECT_TRUE(config_set_permanent_password(c.matching)) << c.what;
    EXPECT_EQ(config_get_permanent_password_storage_and_salt().first, "") << c.what;
    // ...but is stored like any other once a password is.
    ASSERT_TRUE(config_set_permanent_password("other"));
    ASSERT_TRUE(config_set_permanent_password(c.matching));
    const auto [storage, salt] = config_get_permanent_password_storage_and_salt();
    EXPECT_EQ(decode_hash_storage(storage), hash_password_with_salt(c.matching, salt)) << c.what;
    // A stored password takes precedence over the preset, even when both stand for the same text.
    EXPECT_FALSE(is_permanent_password_preset());
  }
}

TEST_F(PermanentPassword, SaltIsMadeOnceAndGuardedByAHashedPassword) {
  // Reading the salt for the first time creates it and writes it to the file at once, which the
  // on_disk() check confirms before the second read.
  const std::string salt = config_get_salt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(on_disk().salt, salt);
  EXPECT_EQ(config_get_salt(), salt);

  // No password is stored yet, so no hash depends on the old salt and it may be replaced.
  config_set_salt("replaced");
  EXPECT_EQ(config_get_salt(), "replaced");

  ASSERT_TRUE(config_set_permanent_password("hunter2"));
  log::CaptureSink log;
  // The stored hash was made with "replaced". Another salt would give a different hash for
  // "hunter2", and the password would stop matching.
  config_set_salt("again");
  EXPECT_EQ(config_get_salt(), "replaced");
  EXPECT_TRUE(
      log.contains("Refusing to set salt because permanent password is hashed", "vumo_common::config"));
}

TEST_F(PermanentPassword, HashWithoutSaltIsUnusableUntilASaltArrives) {
  ASSERT_TRUE(config_set_permanent_password("hunter2"));
  // Builds the state by hand: the hash stays and its salt goes. Setting the whole identity record
  // accepts this, although the validation below reports it as an error.
  Config record = config_get_identity();
  record.salt.clear();
  ASSERT_TRUE(config_set_identity(record).value());
  EXPECT_FALSE(has_permanent_password());
  Config check = record;
  EXPECT_EQ(validate_permanent_password_storage(check).error(),
            "Permanent password hash storage requires a non-empty salt");

  log::CaptureSink log;
  // Unlike a salt that is already in use, an empty one may be filled in while a hash is stored;
  // the call logs the case and goes ahead.
  config_set_salt("new salt");
  EXPECT_TRUE(log.contains("Salt is empty but permanent password is hashed and salt is empty"));
  EXPECT_EQ(config_get_salt(), "new salt");
  // True again although the hash was made with a different salt: the check asks for a hash
  // together with a non-empty salt, and does not test a password against them.
  EXPECT_TRUE(has_permanent_password());
}

TEST_F(PermanentPassword, LogLinesNeverShowThePasswordOrSalt) {
  // Capturing starts before the first call, so messages from setting the password and creating the
  // salt are included.
  log::CaptureSink log;
  ASSERT_TRUE(config_set_permanent_password("Sup3r-Secret-pw"));
  const std::string salt = config_get_salt();
  const std::string one_time = get_temporary_password();
  // A new store has to load the identity from the file, which brings the log lines of the loading
  // path into the search too.
  testing::use_test_store();
  (void)config_get_identity();
  const std::string all = log.all_text();
  for (const std::string& secret : {std::string("Sup3r-Secret-pw"), salt, one_time}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace vumo_common::config
