// The job list's rows: their words, status lines and percentages, and where
// their ids come from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/model/job_id.h"
#include "features/file_transfer/model/job_progress.h"
#include "features/file_transfer/tests/support.h"
#include "testing/event_loop.h"

namespace {

using namespace app::models;

constexpr int64_t MB = 1024 * 1024;

// Each row of the table pairs a job with the two texts it must show. In transfer rows still under
// way or in error, the file count is fileNum plus one once the row is reported, capped at
// numEntries: 1 of 4 reads "2/4", 7 of 4 reads "4/4". A transfer that is done counts every file,
// so a cancelled one at file 0 of 2 still reads "2/2 files".
TEST(JobRecords, StatusLinesWordsAndPercent) {
  standin_reset();
  ft_test::Window w;
  ASSERT_TRUE(w.initialised);
  // Starts from a default JobProgress and applies the given setters from left to right, so a case
  // spells out only the fields that matter to it and the rest keep their defaults.
  auto row = [](JobType type, JobState state, auto&&... set) {
    JobProgress p;
    p.type = type;
    p.state = state;
    (set(p), ...);
    return p;
  };
  const auto files = [](int64_t num, int64_t entries, bool reported) {
    return [=](JobProgress& p) {
      p.fileNum = num;
      p.numEntries = entries;
      p.reported = reported;
    };
  };
  const auto sizes = [](int64_t done, int64_t total) {
    return [=](JobProgress& p) {
      p.finishedSize = done;
      p.totalSize = total;
    };
  };
  const auto err = [](const char* e) { return [=](JobProgress& p) { p.err = e; }; };
  struct Case {
    JobProgress row;
    const char* status;
    const char* word;
  } cases[] = {
      {row(JobType::transfer, JobState::inProgress), "0/0 files", "Transfer file"},
      {row(JobType::transfer, JobState::inProgress, files(1, 4, true), sizes(3 * MB / 2, 3 * MB)),
       "2/4 files, 1.50 MB / 3.00 MB", "Transfer file"},
      {row(JobType::transfer, JobState::inProgress, files(7, 4, true)), "4/4 files", "Transfer file"},
      {row(JobType::transfer, JobState::done, files(3, 4, true), sizes(MB, 3 * MB)),
       "Finished, 4/4 files, 3.00 MB", "Finished"},
      {row(JobType::transfer, JobState::done, files(0, 2, true), err("cancel")), "Cancel, 2/2 files",
       "Cancel"},
      {row(JobType::transfer, JobState::done, files(0, 1, true), sizes(0, 10), err("skipped")),
       "Skipped, 1/1 files, 10.00 B", "Skipped"},
      {row(JobType::transfer, JobState::paused, files(2, 0, false)), "0/0 files", ""},
      {row(JobType::transfer, JobState::error, files(0, 3, true), sizes(5, 2 * MB), err("disk full")),
       "Error, 1/3 files, 2.00 MB", "Error"},
      {row(JobType::deleteDir, JobState::error, files(0, 3, false), sizes(0, 1024)),
       "Error 0/3 files, 1.00 KB", "Error"},
      {row(JobType::deleteDir, JobState::none, files(0, 3, false)), "0/3 files", "Waiting"},
      {row(JobType::deleteDir, JobState::done, files(2, 3, true)), "Finished 3/3 files", "Finished"},
      {row(JobType::deleteFile, JobState::none), "Waiting", "Waiting"},
      {row(JobType::deleteFile, JobState::error, err("cancel")), "Cancel", "Cancel"},
  };
  // The loop variable is not const because getStatus may change the row it describes, as the check
  // after the loop shows.
  for (Case& c : cases) {
    EXPECT_EQ(c.row.display(w.ctx), QString(c.word)) << c.status;
    EXPECT_EQ(c.row.getStatus(w.ctx), QString(c.status));
  }

  // Asking a finished row's status completes its size.
  JobProgress done = row(JobType::transfer, JobState::done, files(3, 4, true), sizes(MB, 3 * MB));
  // 1 MB of 3 MB is 33.3 percent, shown without its fraction. The figure has to be read before
  // getStatus, which raises the finished size to the total.
  EXPECT_EQ(done.percentText(), "33%");
  done.getStatus(w.ctx);
  EXPECT_EQ(done.percentText(), "100%");
  // A total of zero gives 0% whatever has been finished, so an unknown size never leads to a
  // division by zero.
  EXPECT_EQ(row(JobType::transfer, JobState::none, sizes(5, 0)).percentText(), "0%");
  EXPECT_EQ(toText(JobState::inProgress), "JobState.inProgress");
  EXPECT_EQ(toText(JobType::deleteDir), "JobType.deleteDir");
}

TEST(JobRecords, JobIdComesFromTheCoreElseCountsOnItsOwn) {
  standin_reset();
  ft_test::Window w;
  ASSERT_TRUE(w.initialised);
  JobID& id = JobID::of(w.ctx);
  // One context has one JobID: a second lookup returns the same object, so all callers share its
  // counting.
  EXPECT_EQ(&JobID::of(w.ctx), &id);
  const int first = id.next();
  EXPECT_EQ(id.next(), first + 1);

  app::testing::LogCapture log;
  // Expected value of the fallback count. It starts at zero, apart from the core's ids, and runs
  // on through both rounds: 1 and 2 in the first, 3 and 4 in the second.
  int local = 0;
  // Two ways for the core to give no usable id: an error answer, and a record that is not a
  // number.
  for (const nlohmann::json& answer : {nlohmann::json{{"error", {{"code", "X"}, {"message", "core gone"}}}},
                                       nlohmann::json{{"record", "x7"}}}) {
    standin_configure(nlohmann::json{{"answers", {{"main_get_common_sync", answer}}}}.dump().c_str());
    EXPECT_EQ(id.next(), ++local);
    EXPECT_EQ(id.next(), ++local);
    // A null answer takes the override away. The next id is again beyond the two the core gave at
    // the start, so a failure does not switch JobID to local counting for good.
    standin_configure(nlohmann::json{{"answers", {{"main_get_common_sync", nullptr}}}}.dump().c_str());
    EXPECT_GT(id.next(), first + 1);
  }
  // Two rounds with two failed calls each: every failure is logged, not just the first.
  EXPECT_EQ(log.matching("Failed to get transfer job id: ").size(), 4);
}

}  // namespace
