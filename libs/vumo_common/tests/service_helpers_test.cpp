/*
 * Checks the user name lookup and its "Unknown" fallback for absent or unusable names.
 */
#include <vumo_common/service_helpers.h>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vumo_common {
namespace {

TEST(Username, NamesTheEffectiveUserOrUnknown) {
  using namespace std::string_view_literals;
  EXPECT_EQ(username_or_unknown("alice"sv), "alice");
  // The sv suffix keeps both NULs in the length, so the helper itself has to strip them.
  EXPECT_EQ(username_or_unknown("alice\0\0"sv), "alice");
  EXPECT_EQ(username_or_unknown(""sv), "Unknown");
  // The byte 0xff cannot occur in valid UTF-8.
  EXPECT_EQ(username_or_unknown("\xff"sv), "Unknown");
  EXPECT_EQ(username_or_unknown(std::nullopt), "Unknown");

  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(get_username(), entry->pw_name);
}

}  // namespace
}  // namespace vumo_common
