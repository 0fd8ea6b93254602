/*
 * Checks the logging code from its parts to the whole: the gate that thins out repeated messages,
 * the sink that rotates and prunes files, the level rules, and the process-wide setup that puts
 * sink and levels to work. Gate and sink accept a clock function, so tests can move a variable
 * instead of waiting. The setup can be installed once per process, so one test installs it here
 * and another does so in a child process.
 */
#include <vumo_common/config/logging.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <vumo_common/config/files.h>
#include <vumo_common/log_file.h>

#include "support/temp_home.h"

namespace vumo_common::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::mode_of;
using testing::read_file;

TEST(RateGate, PassesOncePerIntervalWithTheHeldBackCount) {
  RateGate::Clock::time_point now{};
  RateGate gate(5s, [&] { return now; });
  EXPECT_EQ(rate_gate_check(gate), std::make_pair(true, uint64_t{1}));
  for (int i = 0; i < 99; ++i) {
    now += 10ms;
    EXPECT_FALSE(rate_gate_check(gate).first);
  }
  now = RateGate::Clock::time_point{} + 5s - 1ns;
  EXPECT_FALSE(rate_gate_check(gate).first);
  now = RateGate::Clock::time_point{} + 5s;
  // 99 held back in the loop, one more a nanosecond before the interval ends, and this call itself
  // make 101.
  EXPECT_EQ(rate_gate_check(gate), std::make_pair(true, uint64_t{101}));
  // A clock that went backwards counts as no time elapsed.
  now -= 1h;
  EXPECT_FALSE(rate_gate_check(gate).first);
}

TEST(RateGate, RareCallsAlwaysPassWithCountOne) {
  RateGate::Clock::time_point now{};
  RateGate gate(600s, [&] { return now; });
  // 600 s and 10 min are the same length, so each call after the first lands exactly on the
  // interval: the limit is inclusive, and a pass starts the count afresh.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rate_gate_check(gate), std::make_pair(true, uint64_t{1}));
    now += 10min;
  }
}

TEST(RateGate, ConcurrentCallersSeeExactlyOnePass) {
  RateGate gate(1h);
  std::atomic<int> passes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Adds 1 for true. The 8000 calls use the real clock and have to finish inside the hour, so
      // that the first to get in is the one that passes.
      for (int i = 0; i < 1000; ++i) passes += rate_gate_check(gate).first;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passes, 1);
}

class RotatingFile : public testing::TempHome {
 protected:
  fs::path dir() const { return home() / "logs" / "service"; }

  // The clock lambda captures the fixture, so a sink sees later changes to now_ and must not be
  // used after the test object is gone.
  std::shared_ptr<RotatingFileSink> open(uint64_t max_bytes = 16 * 1024 * 1024, size_t keep = 90) {
    return RotatingFileSink::open(
        {.directory = dir(), .base_name = "service", .max_bytes = max_bytes, .keep_rotated = keep},
        [this] { return now_; });
  }
  void log(const std::shared_ptr<RotatingFileSink>& file, std::string_view message) {
    spdlog::logger("t", file).log(now_, spdlog::source_loc("f.cpp", 1, nullptr), spdlog::level::info,
                                  message);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) out.push_back(entry.path().filename());
    // Directory order is unspecified. After sorting, dated files come before rCURRENT, since
    // digits sort before capital letters.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Local noon of 2025-01-31, so that local dates are predictable.
  static std::chrono::system_clock::time_point local_noon() {
    // tm counts years from 1900 and months from 0; -1 leaves daylight saving to mktime. On the
    // last day of a month, a step of 12 hours from noon changes both day and month.
    std::tm tm{};
    tm.tm_year = 125;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }

  std::chrono::system_clock::time_point now_ = local_noon();
};

TEST_F(RotatingFile, WritesFormattedLinesToAnOwnerOnlyFile) {
  auto sink = open();
  ASSERT_TRUE(sink);
  log(sink, "first");
  log(sink, "second");
  EXPECT_EQ(sink->current_path(), dir() / "service_rCURRENT.log");
  const std::string text = read_file(sink->current_path());
  EXPECT_NE(text.find("] INFO [f.cpp:1] first\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[2025-01-31 12:00:00.000000 ")) << text;
  EXPECT_EQ(mode_of(sink->current_path()), 0600u);
  EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(RotatingFile, RotatesPastTheSizeLimit) {
  auto sink = open();
  ASSERT_TRUE(sink);
  // The text alone is as large as the limit, so the line with its prefix is over it. It is still
  // written whole; the next write rotates, and the file is named after the time of rotation,
  // 12:00:01, not of its first line.
  const std::string big(16 * 1024 * 1024, 'x');
  log(sink, big);  // now beyond 16 MiB
  now_ += 1s;
  log(sink, "after");
  EXPECT_EQ(names(), (std::vector<std::string>{"service_r2025-01-31_12-00-01.log", "service_rCURRENT.log"}));
  EXPECT_EQ(read_file(sink->current_path()).find("xxx"), std::string::npos);
  EXPECT_NE(read_file(dir() / "service_r2025-01-31_12-00-01.log").find(big), std::string::npos);
}

TEST_F(RotatingFile, RotatesWhenTheLocalDayChangesAndNumbersClashes) {
  auto sink = open(1000);
  ASSERT_TRUE(sink);
  log(sink, "noon");
  now_ += 12h;  // local midnight
  // Both lines are far below 1000 bytes, so the date is what rotates here.
  log(sink, "midnight");
  EXPECT_EQ(names(), (std::vector<std::string>{"service_r2025-02-01_00-00-00.log", "service_rCURRENT.log"}));
  // Passes the limit without rotating; the next line rotates in the same second, finds the name
  // taken and adds _1.
  log(sink, std::string(1000, 'y'));
  log(sink, "same second");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"service_r2025-02-01_00-00-00.log",
                                      "service_r2025-02-01_00-00-00_1.log", "service_rCURRENT.log"}));
  EXPECT_NE(read_file(dir() / "service_r2025-02-01_00-00-00.log").find("noon"), std::string::npos);
}

TEST_F(RotatingFile, KeepsOnlyTheNewestRotatedFiles) {
  fs::create_directories(dir());
  // 60 files for December 1 and 35 for December 2, with zero-padded names that sort by age.
  for (int i = 0; i < 95; ++i) {
    testing::write_file(dir() / fmt::format("service_r2024-12-{:02}_10-00-{:02}.log", 1 + i / 60, i % 60),
                        "old");
  }
  testing::write_file(dir() / "other.log", "not ours");
  // Ten bytes are less than a formatted line, so the second message rotates once: 95 + 1 rotated
  // files, of which six go.
  auto sink = open(10);
  ASSERT_TRUE(sink);
  log(sink, "fills the file");
  log(sink, "rotates");
  const auto left = names();
  EXPECT_EQ(left.size(), 92u);  // 90 rotated, the current file and other.log
  // The six oldest went, the newest stayed.
  EXPECT_FALSE(fs::exists(dir() / "service_r2024-12-01_10-00-05.log"));
  EXPECT_TRUE(fs::exists(dir() / "service_r2024-12-01_10-00-06.log"));
  EXPECT_TRUE(fs::exists(dir() / "service_r2025-01-31_12-00-00.log"));
  EXPECT_TRUE(fs::exists(dir() / "other.log"));
}

TEST_F(RotatingFile, FolderThatCannotBeMadeGivesNoSink) {
  testing::write_file(home() / "logs", "a file in the way");
  EXPECT_FALSE(open());
}

TEST(LogLevels, VariableReplacesTheBuiltInSpecOnlyWhenReadable) {
  const LevelSpec builtin = config::log_level_spec(nullptr);
  EXPECT_EQ(builtin.level_for("vumo_common::config"), Level::Debug);
  EXPECT_EQ(builtin.level_for("curl"), Level::Warn);
  EXPECT_EQ(builtin.level_for("openssl"), Level::Warn);
  EXPECT_EQ(builtin.level_for("webrtc::sctp"), Level::Warn);
  EXPECT_EQ(builtin.level_for("webrtc::ice::agent"), Level::Error);
  EXPECT_EQ(builtin.level_for("webrtc::peer_connection"), Level::Error);

  EXPECT_EQ(config::log_level_spec("ERROR,vumo_common=trace").level_for("vumo_common::config"), Level::Trace);
  // chatty is no level, and it discards the whole text: curl stays at the built-in Warn instead of
  // following info.
  EXPECT_EQ(config::log_level_spec("info,curl=chatty").level_for("curl"), Level::Warn);
  EXPECT_EQ(config::log_level_spec("").level_for("x"), Level::Debug);
}

class InitLog : public testing::TempHome {};

TEST_F(InitLog, LogDirFollowsHomeAndApplicationName) {
  EXPECT_EQ(config::config_get_log_dir(), home() / "Library/Logs/Velmoran");
  config::set_app_name("My App");
  EXPECT_EQ(config::config_get_log_dir(), home() / "Library/Logs/My App");
}

// The only test that installs the process-wide facility.
TEST_F(InitLog, InstallsTheRotatingFileOnce) {
  ::unsetenv(config::kLogLevelVariable);
  auto handle = config::init_log(false, "service");
  ASSERT_TRUE(handle);
  // The facility is already there, so the second call returns null and, as checked at the end,
  // makes no folder for "other".
  EXPECT_FALSE(config::init_log(false, "other"));

  VLOG_DEBUG("vumo_common::config", "debug line of ours");
  VLOG_DEBUG("curl", "debug line of the HTTP library");
  VLOG_WARN("curl", "warning of the HTTP library");
  handle.reset();  // the facility keeps writing
  VLOG_INFO("vumo_common", "after the handle went");
  // A name with a line break in it gives one line, the break escaped.
  VLOG_WARN("vumo_common", "name='{}'", "evil\n[2025-01-01 00:00:00.000000 +00:00] ERROR [x:1] forged");

  const fs::path file = home() / "Library/Logs/Velmoran/service/vumo_common_tests_rCURRENT.log";
  const std::string text = read_file(file);
  EXPECT_NE(text.find("] DEBUG [libs/vumo_common/tests/log_setup_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("debug line of ours"), std::string::npos);
  EXPECT_EQ(text.find("debug line of the HTTP library"), std::string::npos);
  EXPECT_NE(text.find("] WARN ["), std::string::npos);
  EXPECT_NE(text.find("after the handle went"), std::string::npos);
  EXPECT_NE(text.find("] WARN [libs/vumo_common/tests/log_setup_test.cpp:"), std::string::npos);
  // The expected text has a backslash and an n, so the forged entry stays inside its line; the
  // check below makes sure that no later line starts with its date.
  EXPECT_NE(text.find("name='evil\\n[2025-01-01 00:00:00.000000 +00:00] ERROR [x:1] forged'\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n[2025-01-01"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(home() / "Library/Logs/Velmoran/other"));
}

// In a process of its own, since the facility is installed once per process.
TEST_F(InitLog, WriterThreadKeepsTheOrderAndReleasingItHandsOver) {
  // Threadsafe style starts the test program anew for the child, which therefore has no facility
  // installed and no threads inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The search for each number resumes where the last was found, so a line out of order gives npos
  // and a non-zero exit; the line break in the pattern keeps "queued 1" from matching "queued 10".
  // _Exit skips the fixture's teardown, so the child removes its folder itself.
  EXPECT_EXIT(
      {
        auto handle = config::init_log(true, "service");
        const bool started = handle != nullptr;
        for (int i = 0; i < 1000; ++i) VLOG_INFO("vumo_common", "queued {}", i);
        handle.reset();  // writes out the queue and ends the thread
        VLOG_INFO("vumo_common", "after the thread ended");
        const std::string text =
            read_file(home() / "Library/Logs/Velmoran/service/vumo_common_tests_rCURRENT.log");
        size_t at = 0;
        for (int i = 0; i < 1000 && at != std::string::npos; ++i)
          at = text.find(fmt::format("queued {}\n", i), at);
        const bool in_order = started && at != std::string::npos &&
                              text.find("after the thread ended", at) != std::string::npos;
        std::fputs(in_order ? "in order\n" : text.c_str(), stderr);
        fs::remove_all(home());
        std::_Exit(in_order ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "in order");
}

}  // namespace
}  // namespace vumo_common::log
