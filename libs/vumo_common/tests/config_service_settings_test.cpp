/*
 * Checks the service settings record: the layers its options are read through, when a change
 * reaches the file, and how its secrets are sealed there. The tests change the record through the
 * setters or modify_service() and compare what the store returns with the file parsed again. The
 * file's inode number serves as the sign of a write, because writing replaces the file. Forced and
 * default values live outside the stored map and are seeded separately. Starting a new test store
 * makes the next read come from the file, which exercises loading and decryption.
 */
#include <vumo_common/config/service_settings.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/log.h>

#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ServiceSettings : public testing::TempHome {
 protected:
  fs::path file() const { return config_dir() / "Velmoran2.toml"; }
  Config2 on_disk() const { return read_config_file<Config2>(file()).value(); }
  // Returns 0 when the file does not exist, so the very first write also shows as a change. The
  // method depends on a write creating a new file; overwriting the old one in place would keep the
  // number and look like no write.
  ino_t inode() const {
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Forced "approve-mode" and "api-server"; defaults for "api-server" and "allow-websocket".
  void seed_layers() {
    seed_custom_settings({{"api-server", "https://default.example"}, {"allow-websocket", "N"}},
                         {{"approve-mode", "password"}});
  }
};

TEST_F(ServiceSettings, OptionsReadForcedThenStoredThenDefault) {
  seed_layers();
  // modify_service() puts the entries in unfiltered. The option setters would drop "approve-mode"
  // because it is forced, and the conflict between the forced and the stored value could not be
  // set up.
  modify_service([](Config2& c) {
    c.options = {{"approve-mode", "click"}, {"api-server", "https://stored.example"}, {"key", "K"}};
    return true;
  });
  struct Case {
    const char* key;
    const char* value;
  };
  // The forced "password" beats the stored "click", the stored address beats the default one, and
  // "allow-websocket" falls through to its default. A key found in no layer reads as empty.
  for (const Case& c : {
           Case{"approve-mode", "password"},
           Case{"api-server", "https://stored.example"},
           Case{"allow-websocket", "N"},
           Case{"key", "K"},
           Case{"unknown", ""},
       }) {
    EXPECT_EQ(config_get_option(c.key), c.value) << c.key;
  }
  // The merged map follows the same precedence with one entry per key. "unknown" reads as empty
  // above but gets no entry here.
  EXPECT_EQ(config_get_options(), (OptionMap{{"approve-mode", "password"},
                                             {"api-server", "https://stored.example"},
                                             {"allow-websocket", "N"},
                                             {"key", "K"}}));
}

TEST_F(ServiceSettings, SetOptionStoresOnlyWhatChangesTheStoredMap) {
  seed_layers();
  struct Step {
    const char* key;
    const char* value;
    bool writes;
    std::optional<std::string> stored;  // the entry afterwards; none: absent
  };
  // The steps share one store and must run in this order, as each starts from what the previous
  // one left. Setting "key" to "K" writes, repeating it does not, the empty value removes the
  // entry, and removing it again writes nothing.
  for (const Step& s : {
           Step{"key", "K", true, "K"}, Step{"key", "K", false, "K"}, Step{"key", "", true, std::nullopt},
           Step{"key", "", false, std::nullopt},
           Step{"allow-websocket", "N", false, std::nullopt},  // equal to its default
           Step{"allow-websocket", "Y", true, "Y"},
           Step{"allow-websocket", "N", true, std::nullopt},    // back to the default removes it
           Step{"approve-mode", "click", false, std::nullopt},  // forced
       }) {
    // Taken anew for each step, so a write is credited to the step that caused it.
    const ino_t before = inode();
    config_set_option(s.key, s.value);
    EXPECT_EQ(inode() != before, s.writes) << s.key << "=" << s.value;
    const auto& options = config_get_service().options;
    const auto found = options.find(s.key);
    EXPECT_EQ(found == options.end() ? std::nullopt : std::optional<std::string>(found->second), s.stored)
        << s.key << "=" << s.value;
    // Also checked after steps that write nothing, so memory and file may not drift apart. The
    // first step creates the file that this read needs.
    EXPECT_EQ(on_disk().options, options);
  }
}

TEST_F(ServiceSettings, ForcedKeysAreDroppedEvenWhenAlreadyStored) {
  modify_service([](Config2& c) {
    c.options = {{"approve-mode", "click"}};
    return true;
  });
  // Seeding comes after the entry is stored, so the file already holds a key that then becomes
  // forced.
  seed_layers();
  // The new value is not stored, and the old "click" is removed as well, whatever value is passed.
  config_set_option("approve-mode", "anything");
  EXPECT_TRUE(on_disk().options.empty());
  config_set_options({{"approve-mode", "click"}, {"key", "K"}});
  EXPECT_EQ(on_disk().options, (OptionMap{{"key", "K"}}));
}

TEST_F(ServiceSettings, SetOptionsReplacesTheMapAndKeepsEmptyValues) {
  seed_layers();
  config_set_options({{"key", "K"}, {"relay-server", "r"}});
  ino_t before = inode();
  // "allow-websocket" equals its default and "approve-mode" is forced, so both are dropped. The
  // two entries left are those already stored.
  config_set_options({{"key", "K"}, {"relay-server", "r"}, {"allow-websocket", "N"}, {"approve-mode", "x"}});
  EXPECT_EQ(inode(), before) << "equal after filtering: nothing written";

  // The given map replaces the old one, so "key" disappears. An empty value is kept here, whereas
  // config_set_option() treats it as a request to remove the entry.
  config_set_options({{"relay-server", "r2"}, {"api-server", ""}});
  EXPECT_EQ(on_disk().options, (OptionMap{{"relay-server", "r2"}, {"api-server", ""}}));
  EXPECT_EQ(config_get_option("api-server"), "") << "a stored empty value hides the default";
  EXPECT_EQ(config_get_option("key"), "");
}

TEST_F(ServiceSettings, SerialReadsAtLeastThree) {
  // Values below 3 read as 3, so both 0 and -5 give 3. From 3 upwards the stored number is
  // returned unchanged, up to the largest int32_t.
  for (const auto& [stored, read] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 3}, {1, 3}, {2, 3}, {3, 3}, {-5, 3}, {4, 4}, {2147483647, 2147483647}}) {
    modify_service([stored](Config2& c) {
      c.serial = stored;
      // Returning false asks for no write, yet the changed serial stays in memory, and that is
      // what the read below sees.
      return false;
    });
    EXPECT_EQ(config_get_serial(), read) << stored;
  }
}

TEST_F(ServiceSettings, NatTypeAndWholeRecordStoreOnlyOnAChange) {
  config_set_nat_type(2);
  ino_t before = inode();
  EXPECT_EQ(on_disk().nat_type, 2);
  config_set_nat_type(2);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(config_get_nat_type(), 2);

  Config2 record = config_get_service();
  // The result tells whether anything changed: false for an equal record, true once a field
  // differs. An error is a separate outcome, which is why value() is needed.
  EXPECT_FALSE(config_set_service(record).value());
  EXPECT_EQ(inode(), before);
  record.rendezvous_server = "rs.example:21116";
  record.socks = Socks5Server{"socks5://127.0.0.1:1080", "me", "pw"};
  EXPECT_TRUE(config_set_service(record).value());
  EXPECT_NE(inode(), before);
  EXPECT_EQ(config_get_service(), record);
}

TEST_F(ServiceSettings, SecretsAreSealedInTheFileAndPlainInMemory) {
  Config2 record;
  record.unlock_pin = "4711";
  record.socks = Socks5Server{"socks5://127.0.0.1:1080", "me", "proxy pw"};
  ASSERT_TRUE(config_set_service(record).value());
  const Config2 disk = on_disk();
  // Sealing is not repeatable, so the file's text is decrypted for the comparison instead of being
  // matched with an expected ciphertext.
  EXPECT_EQ(decrypt_text_v00(disk.unlock_pin).text, "4711");
  EXPECT_EQ(decrypt_text_v00(disk.socks->password).text, "proxy pw");
  EXPECT_EQ(read_file(file()).find("4711"), std::string::npos);

  // An unrelated change keeps both ciphertexts.
  config_set_nat_type(1);
  // Sealing the same text again would give a different ciphertext. Equality therefore shows that
  // unchanged secrets were carried over when the file was rewritten for the NAT type.
  EXPECT_EQ(on_disk().unlock_pin, disk.unlock_pin);
  EXPECT_EQ(on_disk().socks->password, disk.socks->password);

  // Drops the plain values held in memory, so the reads below have to decrypt what the file
  // contains.
  testing::use_test_store();
  EXPECT_EQ(config_get_service().unlock_pin, "4711");
  EXPECT_EQ(config_get_service().socks->password, "proxy pw");
}

TEST_F(ServiceSettings, ClearTextSecretsInTheFileAreSealedAtLoad) {
  // The file must be in place before the first read, because that read loads it.
  write_file(file(), "unlock_pin = '4711'\n[socks]\nproxy = 'p:1'\nusername = 'u'\npassword = 'pw'\n");
  // This read triggers the load, which returns the clear text and rewrites the file with sealed
  // secrets. The file may be examined only after it.
  EXPECT_EQ(config_get_service().unlock_pin, "4711");
  const Config2 disk = on_disk();
  EXPECT_EQ(decrypt_text_v00(disk.unlock_pin).text, "4711");
  EXPECT_EQ(decrypt_text_v00(disk.socks->password).text, "pw");
  EXPECT_EQ(disk.socks->proxy, "p:1");
}

TEST_F(ServiceSettings, TooLongSecretsAreRefusedAndTheOldValuesKept) {
  Config2 record;
  record.unlock_pin = "4711";
  ASSERT_TRUE(config_set_service(record).value());
  const ino_t before = inode();

  // Each pass puts one secret a single character over the limit, 129 against 128, and starts from
  // the stored record so that the other secret stays valid.
  for (const bool pin : {true, false}) {
    Config2 too_long = config_get_service();
    if (pin) {
      too_long.unlock_pin = std::string(129, '9');
    } else {
      too_long.socks = Socks5Server{"p:1", "u", std::string(129, 'w')};
    }
    const auto refused = config_set_service(too_long);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), pin ? "unlock_pin is longer than 128 characters"
                                             : "proxy password is longer than 128 characters");
  }
  // A refused record is rejected as a whole, leaving both memory and file as they were.
  EXPECT_EQ(config_get_service(), record);
  EXPECT_EQ(inode(), before);

  // A value that reaches the store some other way keeps the stored text.
  log::CaptureSink log;
  // This path has no error to return, so the oversized PIN is replaced by the stored one while the
  // NAT type from the same change is still saved.
  modify_service([](Config2& c) {
    c.unlock_pin = std::string(129, '9');
    c.nat_type = 2;
    return true;
  });
  EXPECT_TRUE(
      log.contains("Keeping the stored unlock_pin: the new unlock_pin is longer than 128 characters"));
  EXPECT_EQ(decrypt_text_v00(on_disk().unlock_pin).text, "4711");
  EXPECT_EQ(on_disk().nat_type, 2);
}

TEST_F(ServiceSettings, ClearingTrustedDevicesStoresTheSealedEmptyList) {
  // Even with no devices stored, clearing writes a sealed "[]" and does not leave the field empty.
  config_clear_trusted_devices();
  const std::string first = on_disk().trusted_devices;
  EXPECT_EQ(decrypt_text_v00(first).text, "[]");
  config_clear_trusted_devices();
  EXPECT_NE(on_disk().trusted_devices, first) << "written again, with a fresh nonce";
}

TEST_F(ServiceSettings, LogLinesNeverShowSecrets) {
  log::CaptureSink log;
  Config2 record;
  record.unlock_pin = "pin-4711-secret";
  record.socks = Socks5Server{"socks5://127.0.0.1:1080", "me", "proxy-pw-secret"};
  // A secret can also sit in the option map as a plain entry, so its value must stay out of the
  // output as well.
  record.options = {{"proxy-password", "opt-pw-secret"}};
  ASSERT_TRUE(config_set_service(record).value());
  testing::use_test_store();
  (void)config_get_service();
  // The printed form of the record is searched together with the log, so it has to mask the same
  // values.
  const std::string all = log.all_text() + debug_string(config_get_service());
  for (const char* secret : {"pin-4711-secret", "proxy-pw-secret", "opt-pw-secret"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace vumo_common::config
