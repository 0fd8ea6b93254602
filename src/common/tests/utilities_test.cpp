#include <gtest/gtest.h>

#include <libvelmoran/common/utilities.h>

namespace libvelmoran::common {
namespace {

TEST(FormatFingerprint, GroupsOfFourHexDigits) {
  const struct {
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x0a}, "0a"},
      {{0x12, 0x34}, "1234"},
      {{0x12, 0x34, 0xab, 0xcd, 0xef}, "1234 abcd ef"},
      {{0, 0, 0, 0, 0xff, 0xff}, "0000 0000 ffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fingerprint(c.bytes), c.text) << c.text;
  std::vector<uint8_t> key(32, 0xa5);
  const std::string text = format_fingerprint(key);
  EXPECT_EQ(text.size(), 64u + 15u);
  EXPECT_EQ(text.substr(0, 10), "a5a5 a5a5 ");
}

}  // namespace
}  // namespace libvelmoran::common
