/*
 * Checks the UTF-8 functions against a table of valid and broken byte strings, then encoding by a
 * round trip, then the hex forms against fixed text. Each table row runs through validation,
 * repair and sequence length, so the three must agree on the same input.
 */
#include <gtest/gtest.h>

#include <text_util/hex.h>
#include <text_util/utf8.h>
#include <array>

namespace text_util {
namespace {

struct Utf8Case {
  const char* name;
  std::string_view bytes;
  bool valid;
  // Holds one EF BF BD for each broken prefix: the surrogate row gives three, as its second byte
  // is already refused, while the cut-short row gives one for both of its leftover bytes.
  std::string_view lossy;
  std::size_t first;  // length of the sequence at the start, 0 when broken
};

TEST(Utf8, ChecksAndRepairsByTheStrictRules) {
  const Utf8Case cases[] = {
      {"ascii", "plain", true, "plain", 1},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
      {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"overlong three bytes", "\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"cut short at the end", "a\xE2\x82", false, "a\xEF\xBF\xBD", 1},
      {"stray continuation", "\x80z", false, "\xEF\xBF\xBDz", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.name;
    EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.first) << c.name;
  }
  EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98\x80", 0), 4u);
  // Five bytes but three scalar values.
  EXPECT_EQ(utf8_length("\xC3\xA9t\xC3\xA9"), 3u);
}

TEST(Utf8, EncodesEveryLengthAndReadsBackValid) {
  // These encode to 1, 2, 3, 4 and 4 bytes, the last being the highest scalar value.
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string out;
    append_utf8(out, c);
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(utf8_sequence_length(out, 0), out.size());
  }
  std::string euro;
  append_utf8(euro, U'\u20AC');
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

TEST(Hex, LowerCaseDigitsAndUuidGroups) {
  const std::array<std::uint8_t, 16> id{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                        0x08, 0x09, 0x0a, 0x0b, 0xfc, 0xfd, 0xfe, 0xff};
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  EXPECT_EQ(to_hex(std::string_view("\x00\x7f\xab", 3)), "007fab");
  EXPECT_EQ(to_hex(std::string_view()), "");
  EXPECT_EQ(uuid_hex(id), "00010203-0405-0607-0809-0a0bfcfdfeff");
}

}  // namespace
}  // namespace text_util
