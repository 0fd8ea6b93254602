/*
 * Pins the integers that version texts turn into, malformed and oversized pieces included, and how
 * some of them compare.
 */
#include <vumo_common/version.h>

#include <gtest/gtest.h>

namespace vumo_common {
namespace {

TEST(VersionTextToNumber, Table) {
  struct Case {
    const char* text;
    int64_t number;
  };
  // Pieces accumulate in steps of 1000, the last is multiplied by 10, and the number after the
  // first '-' is added: "1.4.2-1" gives 1000000 + 4000 + 20 + 1 = 1004021. Unreadable pieces count
  // as 0.
  const Case cases[] = {
      {"1.5.1", 1005010},
      {"1.4.2-1", 1004021},
      {"1.5.1-nightly", 1005010},
      {"1.5.1-2-3", 1005012},
      {"1.5.10", 1005100},
      {"1.2.3.4", 1002003040},
      {"2", 20},
      {"1.a.3", 1000030},
      {"", 0},
      {"1.5.1-12", 1005022},
      {"1.-5.1", 1000},
      {"1.1000.0", 2000000},
      {"2.0.0", 2000000},
      {"1.+5.1", 1005010},
      {"1.+-5.1", 1000},
      {"1..1", 1000010},
      {"1.5.1-+2", 1005012},
  };
  for (const auto& c : cases) EXPECT_EQ(version_text_to_number(c.text), c.number) << c.text;
}

TEST(VersionTextToNumber, SuffixReachesIntoLastPiece) {
  // 1005010 + 12 = 1005022 passes the 1005020 of "1.5.2".
  EXPECT_GT(version_text_to_number("1.5.1-12"), version_text_to_number("1.5.2"));
  EXPECT_GT(version_text_to_number("1.5.1-1"), version_text_to_number("1.5.1"));
}

TEST(VersionTextToNumber, HugePiecesDoNotTrap) {
  // Far outside any real version; the result only has to be defined.
  (void)version_text_to_number("9223372036854775807.9223372036854775807");
  EXPECT_EQ(version_text_to_number("99999999999999999999"), 0);  // out of range reads as 0
}

}  // namespace
}  // namespace vumo_common
