#include <vumo_common/log.h>

#include <gtest/gtest.h>

namespace vumo_common::log {
namespace {

TEST(LevelSpec, ModulesCoverTheirChildrenOnly) {
  auto levels = LevelSpec::parse("debug, hyper=warn ,vumo_common::config=trace");
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->level_for("hyper"), Level::Warn);
  EXPECT_EQ(levels->level_for("hyper::client"), Level::Warn);
  EXPECT_EQ(levels->level_for("hyper_util"), Level::Debug);
  EXPECT_EQ(levels->level_for("vumo_common::config::permanent_password"), Level::Trace);
  EXPECT_EQ(levels->level_for("vumo_common"), Level::Debug);
}

TEST(LevelSpec, RejectsAnyUnreadablePart) {
  for (const char* text : {"", "loud", "a=loud", "=warn", "debug,x=", " , "}) {
    EXPECT_FALSE(LevelSpec::parse(text)) << text;
  }
  EXPECT_TRUE(LevelSpec::parse("INFO"));
}

TEST(FormatLine, MatchesTheLayout) {
  Record record;
  record.level = Level::Warn;
  record.file = "libs/x.cpp";
  record.line = 42;
  record.message = "hello";
  record.time = std::chrono::system_clock::time_point(std::chrono::microseconds(1738367999123456));
  const std::string line = format_line(record);
  // Time zone differs between machines; check the shape and the fixed parts.
  ASSERT_GE(line.size(), 35u) << line;
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line.substr(20, 8), ".123456 ") << line;
  EXPECT_EQ(line.substr(34), "] WARN [libs/x.cpp:42] hello") << line;

  record.file = "";
  record.line = 0;
  EXPECT_NE(format_line(record).find("[<unnamed>:0]"), std::string::npos);
}

TEST(CaptureSink, SeesRecordsWithTargetAndLocation) {
  CaptureSink capture;
  VLOG_DEBUG("vumo_common::test", "value {}", 7);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "vumo_common::test");
  EXPECT_EQ(lines[0].message, "value 7");
  EXPECT_EQ(lines[0].file, "libs/vumo_common/tests/log_test.cpp");
  EXPECT_GT(lines[0].line, 0);
  EXPECT_TRUE(capture.contains("value", "vumo_common::test"));
  EXPECT_FALSE(capture.contains("value", "other"));
}

}  // namespace
}  // namespace vumo_common::log
