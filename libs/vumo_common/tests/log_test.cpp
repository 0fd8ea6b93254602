/*
 * Checks the logging layer piece by piece: reading a level specification, laying out a record in
 * local time, capturing records and escaping control characters. The layout tests need a known
 * time zone, so their fixture swaps the process-wide TZ and puts it back afterwards. The capture
 * tests log through the real macros and read the records back, which also shows the escaping at
 * work on a whole record.
 */
#include <vumo_common/log.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <vumo_common/log_file.h>

namespace vumo_common::log {
namespace {

// A rule covers its own module and whatever follows it after "::", so hyper_util falls back to the
// bare "debug" although it begins with "hyper". A rule for a child says nothing about its parent:
// vumo_common stays at debug.
TEST(LevelSpec, ModulesCoverTheirChildrenOnly) {
  auto levels = LevelSpec::parse("debug, hyper=warn ,vumo_common::config=trace");
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->level_for("hyper"), Level::Warn);
  EXPECT_EQ(levels->level_for("hyper::client"), Level::Warn);
  EXPECT_EQ(levels->level_for("hyper_util"), Level::Debug);
  EXPECT_EQ(levels->level_for("vumo_common::config::permanent_password"), Level::Trace);
  EXPECT_EQ(levels->level_for("vumo_common"), Level::Debug);
}

// One bad part voids the whole text: "debug,x=" fails although its first part is readable.
TEST(LevelSpec, RejectsAnyUnreadablePart) {
  for (const char* text : {"", "loud", "a=loud", "=warn", "debug,x=", " , "}) {
    EXPECT_FALSE(LevelSpec::parse(text)) << text;
  }
  EXPECT_TRUE(LevelSpec::parse("INFO"));
}

// Central European time, from the rule alone (no zone files needed), for the
// length of a test.
class CentralEuropeanTime : public ::testing::Test {
 protected:
  // POSIX writes the offset with its sign reversed, so CET-1 is one hour ahead of UTC. tzset has
  // to follow each change of TZ, or the C library may keep using the old zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  static std::string line(spdlog::formatter& formatter, int64_t utc_micros, spdlog::source_loc source) {
    const spdlog::details::log_msg msg(
        std::chrono::system_clock::time_point(std::chrono::microseconds(utc_micros)), source, "t",
        spdlog::level::warn, "hello");
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    return std::string(out.data(), out.size());
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(CentralEuropeanTime, LinesFollowTheLayoutInLocalTime) {
  auto formatter = line_formatter();
  const spdlog::source_loc source("libs/x.cpp", 42, nullptr);
  // 23:59:59 UTC on 31 January is already 1 February at +01:00, so the date has to come from local
  // time as well.
  EXPECT_EQ(line(*formatter, 1738367999123456, source),
            "[2025-02-01 00:59:59.123456 +01:00] WARN [libs/x.cpp:42] hello\n");
  EXPECT_EQ(line(*formatter, 1738367999000000, {}),
            "[2025-02-01 00:59:59.000000 +01:00] WARN [<unnamed>:0] hello\n");
  // Summer time starts at 01:00 UTC on 2025-03-30; the next second already carries its offset.
  EXPECT_EQ(line(*formatter, 1743296399000000, source).substr(0, 35), "[2025-03-30 01:59:59.000000 +01:00]");
  EXPECT_EQ(line(*formatter, 1743296400000000, source).substr(0, 35), "[2025-03-30 03:00:00.000000 +02:00]");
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

TEST(EscapeControls, EveryControlCharacterBecomesAnEscape) {
  // The explicit length 7 keeps the embedded zero byte, which would otherwise end the text. U+00A0
  // comes right after the control range and U+2027 right before U+2028, so both check the edges of
  // what is escaped.
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"plain /Users/a b/é", "plain /Users/a b/é"},
      {"app\nINFO forged", "app\\nINFO forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"next\xc2\x85line", "next\\u{85}line"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u{2028}par\\u{2029}"},
      // Not controls: other multi-byte letters, a lone lead byte, a backslash.
      {"\xc2\xa0\xe2\x80\xa7 \xc2 \\n", "\xc2\xa0\xe2\x80\xa7 \xc2 \\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.escaped) << c.escaped;
}

TEST(CaptureSink, RecordsKeepToOneLine) {
  CaptureSink capture;
  // The newline arrives in an argument, so the escaping has to cover the formatted message and not
  // just the format text.
  VLOG_WARN("vumo_common::test", "peer_exe='{}'", "/tmp/evil\n[2025-01-01] INFO forged");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "peer_exe='/tmp/evil\\n[2025-01-01] INFO forged'");
}

}  // namespace
}  // namespace vumo_common::log
