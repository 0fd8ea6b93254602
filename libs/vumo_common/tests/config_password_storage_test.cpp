/*
 * Pins the formats in which passwords are kept: text sealed with libsodium behind "00", and a
 * sealed salted hash behind "01". Fixed samples made outside the code are opened first, then fresh
 * ones are written and opened again, so that reading and writing cannot drift together unnoticed.
 * The key comes from the machine identifier, or from the identity's public key when there is none,
 * so several tests install a store with another identifier first. The later tests build on this to
 * decide which stored passwords are valid, usable or in need of sealing.
 */
#include <vumo_common/config/password_security.h>

#include <sodium.h>

#include <set>

#include <gtest/gtest.h>

#include <vumo_common/config/files.h>
#include <vumo_common/log.h>
#include <vumo_common/machine_uid.h>

#include "support/hex.h"
#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common::config {
namespace {

using testing_support::from_hex;

// Made with libsodium alone, under the test machine identifier's first 32
// characters: nonce 00 01 .. 17 (current layout) or 24 zero bytes (old layout).
constexpr std::string_view kSealedHunter2 =
    "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF6sCBmXMBJ4witMyJxt8hKDyOMIP7o7A";
// This layout has neither a version byte nor a stored nonce. For "hunter2" that leaves 16 bytes of
// tag and 7 of text, 23 in all, against 48 in the current layout.
constexpr std::string_view kOldLayoutHunter2 = "00LrOa/suPlW4NqBS5K50JaB+mw9ZjMf8=";
// A sealed empty text still has its version byte, nonce and tag, 41 bytes together. It opens
// successfully to "", which is not the same as an empty field.
constexpr std::string_view kSealedEmpty = "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF1lzHQWp1gRODmEo741NBpk=";
// The same under another computer's identifier.
constexpr std::string_view kForeignHunter2 =
    "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF7jp5C9g/eBV6Yu7CmxQcymrcyG5ik5y";
// Under the identifier "short", padded with zero bytes to 32.
constexpr std::string_view kShortUidHunter2 =
    "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWFwiPuVJ/7H+PjlP3cLlaJseTTVBJbf8v";
// Under the public key of the Ed25519 pair whose seed is 32 bytes of 7.
constexpr std::string_view kPublicKeyHunter2 =
    "00AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF96IfAIPk9JX/djwmt0iuwWoGtWcBfTp";
// "01" storage of password "hunter2" with salt kSalt, and one whose inner hash is 31 bytes.
constexpr std::string_view kSalt = "abcdefghijkmnpqrstuvwxyz23456789";
constexpr std::string_view kHashStorage =
    "01AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF9SubN/"
    "u3EiRRWX4AtHBNf+qfdsTvK2DXYlqFACdyt1za1bjOxnzazStTyZloIi5viIxByifia9CLmg6wxxS";
constexpr std::string_view kShortHashStorage =
    "01AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF9Zw7NEpvnXK7T8jCdf0LNCqfdsTvK2DXYlqFACdyt1za1bjOxnzazStTyZloIi5viIxBy"
    "ifia9CLmg6x0pS";
constexpr std::string_view kHunter2Hash =
    "C2 1E D0 A8 8F C6 EE 65 AD AE 60 15 73 17 3D F3 0D 7E C8 4B 6D 26 37 39 0D 3D 68 A1 0E 2E F5 49";

// Sixteen bytes are the length of a secretbox tag with no text behind it, so this is the shortest
// payload that can pass for a sealed one. It opens under no key used here.
std::string sixteen_bytes_b64() {
  return "00" + base64_encode(from_hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
}

class PasswordStorage : public testing::TempHome {};

TEST_F(PasswordStorage, ReadsTheGoldenSealedForms) {
  struct Case {
    std::string stored;
    OpenedV00 expected;
  };
  const std::string fifteen = "00" + base64_encode(Bytes(15, 9));
  const std::string sixteen = sixteen_bytes_b64();
  // The two flags tell three outcomes apart. A sealed text that opens has decrypted set. A text
  // without the sealed shape has looks_plain set. With neither, it has the shape but does not
  // open, or it is empty. Fifteen bytes are one too few for a tag and so count as plain, while
  // sixteen do not. The text comes back unchanged whenever it was not opened.
  for (const Case& c : {
           Case{std::string(kSealedHunter2), {"hunter2", true, false}},
           Case{std::string(kOldLayoutHunter2), {"hunter2", true, false}},
           Case{std::string(kSealedEmpty), {"", true, false}},
           Case{std::string(kForeignHunter2), {std::string(kForeignHunter2), false, false}},
           Case{"", {"", false, false}},
           Case{"0", {"0", false, true}},
           Case{"00", {"00", false, true}},
           Case{"hunter2", {"hunter2", false, true}},
           Case{"00 not base64", {"00 not base64", false, true}},
           Case{fifteen, {fifteen, false, true}},
           Case{sixteen, {sixteen, false, false}},
       }) {
    const OpenedV00 got = decrypt_text_v00(c.stored);
    EXPECT_EQ(got.text, c.expected.text) << c.stored;
    EXPECT_EQ(got.decrypted, c.expected.decrypted) << c.stored;
    EXPECT_EQ(got.looks_plain, c.expected.looks_plain) << c.stored;
  }
}

TEST_F(PasswordStorage, WritesTheCurrentLayout) {
  for (std::string_view plain : {"hunter2", "ünïcødé ✓", "x"}) {
    const std::string text = encrypt_text_v00(plain, kSecretTextLimit).value();
    ASSERT_EQ(text.substr(0, 2), "00");
    const Bytes sealed = base64_decode(text.substr(2)).value();
    // The 41 extra bytes are 1 for the version, 24 for the nonce and 16 for the tag, so "hunter2"
    // becomes 48 bytes. The size counts bytes, not characters, which the accented sample puts to
    // the test.
    ASSERT_EQ(sealed.size(), plain.size() + 41);
    EXPECT_EQ(sealed[0], 0x01);
    // Opens with libsodium alone under the identifier's first 32 characters.
    Bytes opened(plain.size());
    // The nonce starts at byte 1 and the tag with the text at byte 25. The key is read straight
    // from the identifier's characters, so that constant must be at least 32 characters long.
    ASSERT_EQ(
        crypto_secretbox_open_easy(opened.data(), sealed.data() + 25, sealed.size() - 25, sealed.data() + 1,
                                   reinterpret_cast<const uint8_t*>(testing::kTestMachineUid.data())),
        0);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
    EXPECT_EQ(decrypt_text_v00(text).text, plain);
  }
  // A fresh nonce every time.
  EXPECT_NE(encrypt_text_v00("hunter2", kSecretTextLimit).value(),
            encrypt_text_v00("hunter2", kSecretTextLimit).value());
}

TEST_F(PasswordStorage, ShortIdentifiersArePaddedWithZeros) {
  testing::use_test_store(testing::test_store_setup({}, "short"));
  EXPECT_EQ(decrypt_text_v00(kShortUidHunter2).text, "hunter2");
  // That the usual sample no longer opens proves the new identifier is really in use.
  EXPECT_FALSE(decrypt_text_v00(kSealedHunter2).decrypted);
}

TEST_F(PasswordStorage, PublicKeyStandsInForAMissingIdentifierAndStillOpensLater) {
  Bytes secret(64), public_key(32);
  // The fixed seed always gives the same key pair, which is what lets kPublicKeyHunter2 be a
  // constant.
  const Bytes seed(32, 7);
  crypto_sign_ed25519_seed_keypair(public_key.data(), secret.data(), seed.data());
  Config identity;
  identity.key_pair = {secret, public_key};
  // The pair has to be in the identity file before the first text is opened, since that is how its
  // public key becomes available as a second key.
  store_config_file(identity, "");

  // Readable identifier: a text sealed under the public key still opens.
  EXPECT_EQ(decrypt_text_v00(kPublicKeyHunter2).text, "hunter2");

  log::CaptureSink log;
  // The new store has no machine identifier, so sealing must use the public key and say so in the
  // log. Texts sealed under the identifier cannot be opened for as long as this lasts.
  testing::use_test_store(testing::test_store_setup({}, std::nullopt));
  const std::string sealed = encrypt_text_v00("hunter2", kSecretTextLimit).value();
  EXPECT_TRUE(log.contains("Failed to get machine uid: ", "vumo_common"));
  EXPECT_EQ(decrypt_text_v00(kPublicKeyHunter2).text, "hunter2");
  EXPECT_FALSE(decrypt_text_v00(kSealedHunter2).decrypted);
  // Once the identifier is back, what was sealed meanwhile still opens.
  testing::use_test_store();
  // Opening tries both keys, so a text sealed during the gap is not lost when the identifier
  // returns.
  EXPECT_EQ(decrypt_text_v00(sealed).text, "hunter2");
}

TEST_F(PasswordStorage, EncryptingRefusesTooLongTextsInsteadOfEmptyingThem) {
  log::CaptureSink log;
  EXPECT_EQ(encrypt_text_v00("", kSecretTextLimit).value(), "");
  EXPECT_TRUE(encrypt_text_v00(std::string(128, 'a'), kSecretTextLimit).has_value());
  // The limit counts characters, not bytes.
  EXPECT_TRUE(encrypt_text_v00(std::string(64 * 2, 'a').replace(0, 2, "é"), kSecretTextLimit).has_value());
  // These are 128 characters but 256 bytes. A limit on bytes would refuse them.
  std::string long_accents;
  for (int i = 0; i < 128; ++i) long_accents += "é";
  EXPECT_TRUE(encrypt_text_v00(long_accents, kSecretTextLimit).has_value());
  const auto refused = encrypt_text_v00(std::string(129, 'a'), kSecretTextLimit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SecretError::Kind::TooLong);
  EXPECT_EQ(refused.error().message(), "the value is longer than 128 characters");

  // Already of the sealed shape: given back as it is.
  EXPECT_EQ(encrypt_text_v00(kSealedHunter2, kSecretTextLimit).value(), kSealedHunter2);
  // This function does not seal twice: anything that already has the sealed shape is passed
  // through with a log line. The store form in the next test needs the opposite, because a user's
  // password may happen to have that shape.
  EXPECT_TRUE(log.contains("Duplicate encryption!", "vumo_common::password_security"));
}

TEST_F(PasswordStorage, StoreFormKeepsUnchangedCiphertextsAndSealsEverythingElse) {
  struct Case {
    std::string plain;
    std::string stored;
    enum { Kept, Sealed, Empty, Refused } outcome;
  };
  const std::string lookalike = sixteen_bytes_b64();
  // The stored text is kept only if it opens to the very same value, in the old layout as well.
  // Otherwise the value is sealed afresh, even if it looks sealed or is a storage from another
  // computer. An empty value is stored as empty, and one that is too long gives an error rather
  // than an empty field, so the caller can keep what it had.
  for (const Case& c : {
           Case{"hunter2", std::string(kSealedHunter2), Case::Kept},
           Case{"hunter2", std::string(kOldLayoutHunter2), Case::Kept},
           Case{"other", std::string(kSealedHunter2), Case::Sealed},
           Case{"hunter2", "hunter2", Case::Sealed},  // clear text in the file
           Case{"", std::string(kSealedHunter2), Case::Empty},
           // A clear-text value that merely looks sealed is sealed, not written as it is.
           Case{lookalike, "", Case::Sealed},
           // A storage this computer cannot open is sealed again, never lost.
           Case{std::string(kForeignHunter2), std::string(kForeignHunter2), Case::Sealed},
           Case{std::string(129, 'p'), std::string(kSealedHunter2), Case::Refused},
       }) {
    const auto got = encrypt_text_unless_unchanged(c.plain, c.stored);
    switch (c.outcome) {
      case Case::Kept:
        EXPECT_EQ(got.value(), c.stored) << c.plain;
        break;
      case Case::Sealed:
        ASSERT_TRUE(got.has_value()) << c.plain;
        // For the row with another computer's text, value and stored text are equal. This check is
        // what shows that it was sealed and not just handed back.
        EXPECT_NE(*got, c.stored);
        EXPECT_EQ(decrypt_text_v00(*got).text, c.plain);
        EXPECT_TRUE(decrypt_text_v00(*got).decrypted);
        break;
      case Case::Empty:
        EXPECT_EQ(got.value(), "");
        break;
      case Case::Refused:
        EXPECT_FALSE(got.has_value()) << c.plain;
        break;
    }
  }
}

TEST_F(PasswordStorage, HashStorageIsTheSealedSaltedHash) {
  // The hash is SHA-256 over the password followed directly by the salt. The split "ab" and "c"
  // below gives the published digest of "abc", so a separator or a swapped order would be noticed.
  EXPECT_EQ(testing_support::to_hex(hash_password_with_salt("hunter2", kSalt)), kHunter2Hash);
  // SHA-256("abc"): nothing between the password and the salt.
  EXPECT_EQ(
      testing_support::to_hex(hash_password_with_salt("ab", "c")),
      "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD");

  const PasswordHash golden = decode_hash_storage(kHashStorage).value();
  EXPECT_EQ(testing_support::to_hex(golden), kHunter2Hash);
  // The sealed content is itself a text: "00" and the base64 of the 32 hash bytes. This inner "00"
  // marks the hash encoding and not another sealed layer.
  EXPECT_EQ(decrypt_text_v01(kHashStorage).text, "00wh7QqI/G7mWtrmAVcxc98w1+yEttJjc5DT1ooQ4u9Uk=");

  const std::string made = hash_storage_for("hunter2", kSalt).value();
  // The inner text has 2 plus 44 characters, or 46. Sealing adds 41 bytes, which makes 87, and
  // base64 turns those into 116 characters. The prefix brings it to 118.
  EXPECT_EQ(made.size(), 118u);
  EXPECT_EQ(made.substr(0, 2), "01");
  EXPECT_EQ(decode_hash_storage(made), golden);

  // The first sample opens properly but holds a hash of 31 bytes, so the length has to be checked
  // after opening. The others fail earlier, by their prefix or by having nothing to decode.
  for (std::string_view not_a_hash :
       {std::string_view(kShortHashStorage), std::string_view(kSealedHunter2), std::string_view("01"),
        std::string_view("hunter2"), std::string_view("")}) {
    EXPECT_FALSE(decode_hash_storage(not_a_hash).has_value()) << not_a_hash;
  }
}

TEST_F(PasswordStorage, ValidationClassifiesStoredPasswords) {
  struct Case {
    std::string password;
    std::string salt;
    std::string error;  // empty: success
    std::string password_after;
  };
  const std::string lookalike = sixteen_bytes_b64();
  // The prefix is swapped so that the text claims to be a hash storage but cannot be opened under
  // this computer's key.
  const std::string foreign_hash = "01" + std::string(kForeignHunter2).substr(2);
  // Validation rewrites the password in place only when a "00" text opens, and leaves it as it was
  // in the other rows, errors included. A hash storage needs a salt. One that opens to a wrong
  // length is an error, but one that does not open at all is accepted unchanged, as it may come
  // from another computer.
  for (const Case& c : {
           Case{"", "", "", ""},
           Case{"x", "", "", "x"},
           Case{std::string(kSealedHunter2), "", "", "hunter2"},
           Case{"00", "", "", "00"},
           Case{lookalike, "", "Invalid permanent password encrypted hash storage", lookalike},
           Case{std::string(kHashStorage), "", "Permanent password hash storage requires a non-empty salt",
                std::string(kHashStorage)},
           Case{std::string(kHashStorage), std::string(kSalt), "", std::string(kHashStorage)},
           Case{std::string(kShortHashStorage), std::string(kSalt),
                "Invalid permanent password encrypted hash storage", std::string(kShortHashStorage)},
           Case{foreign_hash, std::string(kSalt), "", foreign_hash},
           Case{"plain old password", "", "", "plain old password"},
       }) {
    Config config;
    config.password = c.password;
    config.salt = c.salt;
    const auto result = validate_permanent_password_storage(config);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.password;
    EXPECT_EQ(config.password, c.password_after) << c.password;
  }
}

TEST_F(PasswordStorage, UsableStorages) {
  struct Case {
    std::string storage;
    bool salt_present;
    bool usable;
    std::string logged;
  };
  // This is stricter than validation: a password has to be something that can be checked against
  // here and now. A hash needs its salt, while a text that opens or was never sealed works without
  // one. An empty storage is unusable even if a salt is present.
  for (const Case& c : {
           Case{"", true, false, ""},
           Case{std::string(kHashStorage), true, true, ""},
           Case{std::string(kHashStorage), false, false, ""},
           Case{std::string(kShortHashStorage), true, false,
                "Permanent password storage looks current but cannot be decoded as a hash"},
           Case{sixteen_bytes_b64(), true, false,
                "Permanent password storage looks encrypted but cannot be decrypted"},
           Case{std::string(kSealedHunter2), false, true, ""},
           Case{"x", false, true, ""},
           Case{"legacy", false, true, ""},
       }) {
    log::CaptureSink log;
    EXPECT_EQ(permanent_password_storage_ok(c.storage, c.salt_present), c.usable) << c.storage;
    // An empty logged text means that the log is not looked at for that row.
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged, "vumo_common::config::permanent_password"));
    }
  }
}

TEST_F(PasswordStorage, RandomTextsDrawFromTheWholeAlphabet) {
  // The alphabet has 32 characters, the digits and lower-case letters without 0, 1, l and o. Each
  // is expected about 125 times in 4000 draws, so a missing one points to a faulty choice and not
  // to bad luck. The set sorts them, which puts the digits first.
  const std::string text = random_text(4000, kSaltAlphabet);
  ASSERT_EQ(text.size(), 4000u);
  const std::set<char> seen(text.begin(), text.end());
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "23456789abcdefghijkmnpqrstuvwxyz");
  EXPECT_NE(random_text(32, kSaltAlphabet), random_text(32, kSaltAlphabet));
}

TEST_F(PasswordStorage, Base64IsStrict) {
  // The bytes FB FF are chosen because their encoding uses both "+" and "/", the two characters in
  // which the URL-safe alphabet differs.
  EXPECT_EQ(base64_encode(from_hex("FB FF")), "+/8=");
  EXPECT_EQ(base64_decode("+/8=").value(), from_hex("FB FF"));
  // Strictness keeps ordinary passwords from passing as sealed texts. Missing or extra padding,
  // white space and the URL-safe alphabet are refused, and so is "+/9=", whose unused last bits
  // are not zero. The last literal is split because the "e" would otherwise be read as part of the
  // hex escape.
  for (std::string_view bad : {"+/8", "+/8=\n", " +/8=", "-_8=", "+/8==", "+/9=",
                               "hunt\xDA"
                               "er2"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vumo_common::config
