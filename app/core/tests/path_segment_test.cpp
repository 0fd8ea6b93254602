// Values put into request paths, one segment each.
#include "core/path_segment.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(PathSegment, EncodesOneValueAsOneSegment) {
  // A percent sign is encoded again, so "%2F" stays a value and does not turn into a slash.
  // Letters outside ASCII go out as their UTF-8 bytes.
  const std::pair<QString, QString> cases[] = {
      {"dev-1_a.b~c", "dev-1_a.b~c"},
      {"dev 1", "dev%201"},
      {"a/b", "a%2Fb"},
      {"a?b#c&d", "a%3Fb%23c%26d"},
      {"%2F", "%252F"},
      {"...", "..."},
      {"../x", "..%2Fx"},
      {QString::fromUtf8("é"), "%C3%A9"},
  };
  for (const auto& [value, segment] : cases) EXPECT_EQ(pathSegment(value), segment) << value.toStdString();
  // Dots are not escaped, so "." and ".." would act as path steps.
  for (const char* refused : {"", ".", ".."}) EXPECT_THROW(pathSegment(refused), NotAPathSegment) << refused;
}

}  // namespace
}  // namespace app
