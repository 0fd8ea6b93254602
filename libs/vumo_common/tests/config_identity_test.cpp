/*
 * Exercises the device identity: an id made from the network address or host name, a signing key
 * pair, and the password and salt, held in memory by a store and sealed in one TOML file. Calls go
 * through the config_get and config_set functions, and the tests then read the file itself to see
 * what was really written. Installing a new test store acts as a restart, so whatever is still
 * known afterwards came from disk. Key pairs are saved in the background, so a test has to wait
 * for that save before it looks at the file.
 */
#include <vumo_common/config/identity.h>

#include <sodium.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/log.h>
#include <vumo_common/machine_uid.h>

#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Sealed under the test machine identifier, and under another computer's.
constexpr std::string_view kSealedHunter2 =
    "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF6sCBmXMBJ4witMyJxt8hKDyOMIP7o7A";
constexpr std::string_view kForeignHunter2 =
    "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF7jp5C9g/eBV6Yu7CmxQcymrcyG5ik5y";

class Identity : public testing::TempHome {
 protected:
  // This path comes from the fixture's own home folder, so it stays the same when a test installs
  // a store with another home.
  fs::path file() const { return config_dir() / "Velmoran.toml"; }
  // Reads the file past the store's memory, so sealed fields appear just as written. value()
  // throws when the file is missing or unreadable, so it suits only points where a store must have
  // happened.
  Config on_disk() const { return read_config_file<Config>(file()).value(); }
  // A store replaces the file, so a new inode tells that it was written.
  ino_t inode() const {
    // The struct keyword is needed because a function has the same name. A missing file gives 0.
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // What a new process would see.
  void restart() { testing::use_test_store(); }
  // A new process on a computer with these facts.
  void use_facts(std::optional<std::string> host, std::optional<std::array<uint8_t, 6>> mac) {
    // The lambdas copy host and mac, since the store calls them long after this function has
    // returned. An empty host turns into an error with a fixed text that a later test looks for in
    // the log, and an empty mac means there is no address.
    StoreSetup setup = testing::test_store_setup();
    setup.device_facts = DeviceFacts{
        [host]() -> tl::expected<std::string, std::string> {
          if (host) return *host;
          return tl::unexpected(std::string("no host name"));
        },
        [mac] { return mac; },
    };
    testing::use_test_store(std::move(setup));
  }
};

TEST_F(Identity, FirstUseMakesAnIdAndStoresItSealed) {
  log::CaptureSink log;
  // The test address ends in 22 33 44 55. Read as one number that is 0x22334455, and its low 29
  // bits are 0x02334455, or 36914261 in decimal.
  EXPECT_EQ(config_get_id(), "36914261");
  EXPECT_TRUE(log.contains("ID is invalid, generating new one", "vumo_common::config"));
  EXPECT_TRUE(log.contains("Generated id 36914261", "vumo_common::config"));

  // The comparison covers the whole text, so it also shows that the plain id gets no key of its
  // own, that an empty password stays empty instead of being sealed, and that no key pair is made
  // just because an id was asked for.
  const std::string text = read_file(file());
  const std::string enc_id = on_disk().enc_id;
  EXPECT_EQ(text, "enc_id = '" + enc_id +
                      "'\n"
                      "password = ''\n"
                      "salt = ''\n"
                      "key_pair = [\n"
                      "    [],\n"
                      "    [],\n"
                      "]\n"
                      "key_confirmed = false\n"
                      "\n"
                      "[keys_confirmed]\n");
  EXPECT_EQ(decrypt_text_v00(enc_id).text, "36914261");
  EXPECT_EQ(mode_of(file()), 0600u);

  restart();
  EXPECT_EQ(config_get_id(), "36914261");
  // Sealing draws a fresh nonce each time, so an equal ciphertext means the stored text was kept
  // and not sealed again.
  EXPECT_EQ(on_disk().enc_id, enc_id) << "an unchanged id keeps its ciphertext";
}

TEST_F(Identity, NumericIdFromTheLinkLevelAddress) {
  struct Case {
    std::array<uint8_t, 6> mac;
    const char* id;
  };
  // The id is the last four bytes, most significant first, cut to 29 bits. All bits set gives
  // 536870911, which is 2 to the power of 29 minus 1. The bytes 20 00 00 00 have just the bit
  // above that range and give 0. The first two bytes play no part.
  for (const Case& c : {
           Case{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "36914261"},
           Case{{0x00, 0x11, 0xff, 0xff, 0xff, 0xff}, "536870911"},
           Case{{0xaa, 0xbb, 0x20, 0x00, 0x00, 0x00}, "0"},
           Case{{0xaa, 0xbb, 0x00, 0x00, 0x01, 0x00}, "256"},
       }) {
    EXPECT_EQ(device_id_from_mac_bytes(c.mac), c.id);
  }
}

TEST_F(Identity, HostNameServesAsIdOnlyWhenTheBuiltInSaysCapitalY) {
  struct Case {
    const char* flag;  // nullptr: not set
    std::optional<std::string> host;
    const char* id;
    bool warned;
  };
  // Only a capital "Y" switches the host name on, and a space in it becomes a hyphen. If the host
  // name cannot be had, the id falls back to the address with a warning instead of failing.
  for (const Case& c : {
           Case{"Y", "My Mac", "My-Mac", false},
           Case{"y", "My Mac", "36914261", false},
           Case{nullptr, "My Mac", "36914261", false},
           Case{"Y", std::nullopt, "36914261", true},
       }) {
    // The order matters: use_facts() installs a new store, and the settings belong to the store,
    // so a flag seeded earlier would be lost. The new store also clears the flag of the previous
    // row, which the unset case relies on.
    use_facts(c.host, std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    if (c.flag) seed_custom_settings({{"allow-hostname-as-id", c.flag}}, {});
    log::CaptureSink log;
    EXPECT_EQ(generate_device_id(), c.id) << (c.flag ? c.flag : "unset");
    EXPECT_EQ(log.contains("Failed to get hostname, \"no host name\", fallback to auto id"), c.warned);
  }
}

TEST_F(Identity, WithoutAnyIdNothingIsStoredAndEveryCallTriesAgain) {
  use_facts(std::nullopt, std::nullopt);
  log::CaptureSink log;
  EXPECT_EQ(config_get_id(), "");
  size_t failures = 0;
  for (const auto& line : log.lines()) failures += line.message == "Failed to generate new id";
  // One call with neither source reports the failure three times before it gives back an empty id.
  // An empty id is never worth a file, hence the check that none exists.
  EXPECT_EQ(failures, 3u);
  EXPECT_FALSE(fs::exists(file()));

  use_facts(std::nullopt, std::array<uint8_t, 6>{0, 0, 0, 0, 0, 7});
  EXPECT_EQ(config_get_id(), "7");
  EXPECT_EQ(decrypt_text_v00(on_disk().enc_id).text, "7");
}

TEST_F(Identity, OlderFilesAndFilesFromElsewhere) {
  struct Case {
    const char* what;
    std::string file_text;
    std::string id;
  };
  // An id that cannot be used is replaced by the one from the address, 36914261. That covers a
  // text sealed elsewhere, a sealed text sitting in the plain id field, and a file that does not
  // parse. A plain id is taken over as it is.
  for (const Case& c : {
           Case{"plain id of an older file", "id = '123456789'\n", "123456789"},
           Case{"enc_id sealed here", "enc_id = '" + std::string(kSealedHunter2) + "'\n", "hunter2"},
           Case{"enc_id from another computer", "enc_id = '" + std::string(kForeignHunter2) + "'\n",
                "36914261"},
           Case{"sealed text in the plain id", "id = '" + std::string(kSealedHunter2) + "'\n", "36914261"},
           Case{"not TOML", "key_pair = [[1], [2], [3]]\n", "36914261"},
       }) {
    // The previous row's record has to leave memory first. The file is then in place before
    // config_get_id() loads it.
    restart();
    write_file(file(), c.file_text);
    EXPECT_EQ(config_get_id(), c.id) << c.what;
    const Config disk = on_disk();
    // Whatever the file looked like before, reading the id moves it to the sealed field and clears
    // the plain one.
    EXPECT_EQ(disk.id, "") << c.what;
    EXPECT_EQ(decrypt_text_v00(disk.enc_id).text, c.id) << c.what;
  }
}

TEST_F(Identity, SettersStoreOnlyOnAChange) {
  config_set_key_confirmed(true);
  Config with_flags = config_get_identity();
  with_flags.keys_confirmed = {{"rs-1", true}};
  ASSERT_TRUE(config_set_identity(with_flags).value());
  ino_t before = inode();

  // This is the id the test address has already produced, so setting it is no change.
  ASSERT_TRUE(config_set_id("36914261").has_value());
  config_set_key_confirmed(true);
  // The value inside the result tells whether anything changed, not whether the call succeeded.
  EXPECT_FALSE(config_set_identity(config_get_identity()).value());
  EXPECT_EQ(inode(), before) << "nothing changed, nothing written";

  ASSERT_TRUE(config_set_id("987").has_value());
  EXPECT_NE(inode(), before);
  EXPECT_EQ(decrypt_text_v00(on_disk().enc_id).text, "987");

  // true -> false empties keys_confirmed; false -> false leaves them.
  config_set_key_confirmed(false);
  EXPECT_FALSE(config_get_key_confirmed());
  EXPECT_TRUE(on_disk().keys_confirmed.empty());
  // The flags are put back while key_confirmed is already false. The next call with false must
  // then leave them alone, which shows that the clearing hangs on the step from true to false and
  // not on the value.
  Config flags_while_false = config_get_identity();
  flags_while_false.keys_confirmed = {{"rs-2", false}};
  ASSERT_TRUE(config_set_identity(flags_while_false).value());
  before = inode();
  config_set_key_confirmed(false);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(config_get_identity().keys_confirmed.size(), 1u);
}

TEST_F(Identity, KeyPairIsMadeOnceAndKept) {
  log::CaptureSink log;
  const KeyPair first = config_get_key_pair();
  // The secret key comes first in the pair. In libsodium's Ed25519 it takes 64 bytes, and the
  // public key of 32 bytes can be derived from it, which the lines below use to show that the two
  // halves belong together.
  ASSERT_EQ(first.first.size(), 64u);
  ASSERT_EQ(first.second.size(), 32u);
  Bytes derived(32);
  crypto_sign_ed25519_sk_to_pk(derived.data(), first.first.data());
  EXPECT_EQ(derived, first.second);
  EXPECT_EQ(config_get_key_pair(), first);
  EXPECT_TRUE(log.contains("Generated new keypair for id: "));

  // The pair is handed out before it is on disk. Reading the file without this wait could find the
  // old content or no file at all.
  detail::wait_for_key_pair_saves();
  EXPECT_EQ(on_disk().key_pair, first);
  EXPECT_EQ(config_get_identity().key_pair, first);
  restart();
  EXPECT_EQ(config_get_key_pair(), first);
}

TEST_F(Identity, ConcurrentFirstCallsShareOneKeyPair) {
  // The vector has its full size before any thread starts, so the references to its slots stay
  // valid, and each thread writes to a slot of its own.
  std::vector<KeyPair> seen(8);
  std::vector<std::thread> callers;
  for (auto& slot : seen) callers.emplace_back([&slot] { slot = config_get_key_pair(); });
  for (auto& t : callers) t.join();
  for (const auto& pair : seen) EXPECT_EQ(pair, seen[0]);
  detail::wait_for_key_pair_saves();
  EXPECT_EQ(on_disk().key_pair, seen[0]);
}

// Each store keeps to its own home: a pair made just before another store takes
// over is saved where it was made, and the next store starts from the files alone.
TEST_F(Identity, StoresKeepTheirStateAndFilesApart) {
  seed_custom_settings({{"allow-hostname-as-id", "Y"}}, {});
  const KeyPair made = config_get_key_pair();
  const fs::path other_home = home() / "other";
  // There is deliberately no wait before the switch. The next line finds the pair in the first
  // home, so installing another store must first let the pending save finish there.
  testing::use_test_store(testing::test_store_setup(other_home));
  EXPECT_EQ(on_disk().key_pair, made);

  EXPECT_EQ(config_path(), other_home / "Library" / "Preferences" / "com.tulvane.Velmoran");
  EXPECT_FALSE(builtin_flag("allow-hostname-as-id")) << "settings are the store's";
  EXPECT_NE(config_get_key_pair(), made);
  // The second store's save has to be over too, or a write to the wrong home could come after the
  // check.
  detail::wait_for_key_pair_saves();
  EXPECT_EQ(on_disk().key_pair, made) << "the first home is left alone";
}

TEST_F(Identity, SynchronisedKeyPairReplacesTheCachedOne) {
  const KeyPair made = config_get_key_pair();
  detail::wait_for_key_pair_saves();

  // The record differs in its flags but not in its keys. It counts as a change and is stored, yet
  // the cached key pair must stay.
  Config same_keys = config_get_identity();
  same_keys.keys_confirmed = {{"rs-1", true}};
  log::CaptureSink log;
  ASSERT_TRUE(config_set_identity(same_keys).value());
  EXPECT_FALSE(log.contains("key pair cache invalidated"));

  Config other = config_get_identity();
  // These bytes have the right lengths but do not form a real pair. They still come back
  // unaltered, so a pair from outside is taken over as given.
  other.key_pair = {Bytes(64, 1), Bytes(32, 2)};
  ASSERT_TRUE(config_set_identity(other).value());
  EXPECT_TRUE(log.contains("key pair cache invalidated", "vumo_common::config"));
  EXPECT_EQ(config_get_key_pair(), other.key_pair);
  EXPECT_NE(config_get_key_pair(), made);
}

TEST_F(Identity, TooLongSecretsAreRefusedAndTheOldValuesKept) {
  ASSERT_EQ(config_get_id(), "36914261");
  const ino_t before = inode();
  const std::string long_text(129, 'x');

  const auto id = config_set_id(long_text);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "id is longer than 128 characters");

  // One field over the limit refuses the whole record. The unchanged inode further down shows that
  // no part of it reached the file.
  Config with_long_password = config_get_identity();
  with_long_password.password = long_text;
  const auto whole = config_set_identity(with_long_password);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message(), "password is longer than 128 characters");

  EXPECT_EQ(config_get_id(), "36914261");
  EXPECT_EQ(config_get_identity().password, "");
  EXPECT_EQ(inode(), before);
  EXPECT_TRUE(config_set_id(std::string(128, 'x')).has_value());
}

TEST_F(Identity, TooLongValueReachingTheStoreKeepsTheStoredText) {
  Config record = config_get_identity();
  record.password = "hunter2";
  ASSERT_TRUE(config_set_identity(record).value());
  log::CaptureSink log;
  // The callback edits the record directly and so gets past the length check of
  // config_set_identity(). The store is the second line of defence: it writes the rest and keeps
  // the old sealed password.
  modify_identity([](Config& c) {
    c.password = std::string(200, 'p');
    return true;
  });
  EXPECT_TRUE(log.contains("Keeping the stored password: the new password is longer than 128 characters"));
  EXPECT_EQ(decrypt_text_v00(on_disk().password).text, "hunter2");
}

TEST_F(Identity, LegacyClearTextPasswordsSurviveTheNextStore) {
  struct Case {
    const char* what;
    std::string password;
  };
  // Two of these clear-text passwords have a storage prefix followed by valid base64. They do not
  // open as sealed text, so they have to be kept letter for letter and then sealed like the plain
  // one.
  for (const Case& c : {
           Case{"plain", "hunter2"},
           Case{"plain that looks sealed", "00" + base64_encode(Bytes(20, 0xAB))},
           Case{"plain that looks hashed", "01" + base64_encode(Bytes(40, 0xCD))},
       }) {
    restart();
    write_file(file(), "password = '" + c.password + "'\nsalt = 'abcdefghijkmnpqrstuvwxyz23456789'\n");
    EXPECT_EQ(config_get_identity().password, c.password) << c.what;
    config_set_key_confirmed(true);  // any store

    const Config disk = on_disk();
    EXPECT_NE(disk.password, c.password) << c.what << ": written in the clear";
    // Opening the stored text once must give the old password. A value that merely looked sealed
    // and was written back unsealed would fail here.
    EXPECT_EQ(decrypt_text_v00(disk.password).text, c.password) << c.what;
    EXPECT_EQ(disk.salt, "abcdefghijkmnpqrstuvwxyz23456789") << c.what;
    restart();
    EXPECT_EQ(config_get_identity().password, c.password) << c.what;
  }
}

TEST_F(Identity, UnreadablePasswordStorageIsKeptNotWiped) {
  write_file(file(), "password = '" + std::string(kForeignHunter2) + "'\nsalt = 's'\n");
  log::CaptureSink log;
  EXPECT_EQ(config_get_identity().password, kForeignHunter2);
  EXPECT_TRUE(
      log.contains("Failed to validate or decrypt permanent password storage: "
                   "Invalid permanent password encrypted hash storage"));
  config_set_key_confirmed(true);
  // The text that cannot be opened is treated as the value itself and sealed once more under this
  // computer's key. Opening it after the restart takes that layer off again, so the original
  // storage is still there if it can be read one day.
  EXPECT_EQ(decrypt_text_v00(on_disk().password).text, kForeignHunter2);
  EXPECT_EQ(on_disk().salt, "s");
  restart();
  EXPECT_EQ(config_get_identity().password, kForeignHunter2);
}

TEST_F(Identity, DebugFormAndLogLinesNeverShowSecrets) {
  const std::string password = "Sup3r-Secret-pw";
  const std::string salt = "k7salt7salt7salt7salt7salt7salt7";
  log::CaptureSink log;
  Config record = config_get_identity();
  record.password = password;
  record.salt = salt;
  ASSERT_TRUE(config_set_identity(record).value());
  const KeyPair pair = config_get_key_pair();
  detail::wait_for_key_pair_saves();
  // The load after this restart is what writes the record to the log, now with a password, a salt
  // and a key pair in it.
  restart();
  (void)config_get_identity();  // the load logs the record at trace level
  (void)config_set_id(std::string(200, 'q'));

  const std::string debug = debug_string(config_get_identity());
  const std::string all = log.all_text() + "\n" + debug;
  // Without this check the search for secrets could pass simply because nothing had been logged.
  EXPECT_TRUE(log.contains("Config { id: \"\", enc_id: \"00")) << "the load's trace line";
  // The secret key is looked for in two spellings, as base64 and as a list of decimal numbers, for
  // which the first three bytes are enough.
  for (const std::string& secret : {password, salt, base64_encode(pair.first),
                                    std::to_string(pair.first[0]) + ", " + std::to_string(pair.first[1]) +
                                        ", " + std::to_string(pair.first[2])}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(debug.find("password: <masked>"), std::string::npos) << debug;
}

}  // namespace
}  // namespace vumo_common::config
