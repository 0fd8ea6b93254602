// Job cards and the arguments of a new tab, without widgets.
#include <gtest/gtest.h>

#include "features/file_transfer/view/page_rules.h"

namespace page_rules_test {

using namespace app::views;
using app::models::JobProgress;
using app::models::JobState;
using app::models::JobType;

// The icon follows the kind, and for transfers the side: a remote source is a download, a local
// one an upload. The bar shows only while a transfer runs, and Resume only when it is paused. The
// fraction is worked out even when the bar is hidden, as for the paused job at 5 of 10, and is 0
// when the total is 0.
TEST(PageRules, JobCardsByKindAndState) {
  struct Case {
    JobType type;
    JobState state;
    bool isRemote;
    int64_t finished, total;
    JobIcon icon;
    bool bar;
    double fraction;
    bool resume;
  };
  const std::vector<Case> cases = {
      {JobType::transfer, JobState::inProgress, false, 0, 0, JobIcon::upload, true, 0, false},
      {JobType::transfer, JobState::inProgress, true, 25, 100, JobIcon::download, true, 0.25, false},
      {JobType::transfer, JobState::paused, true, 5, 10, JobIcon::download, false, 0.5, true},
      {JobType::transfer, JobState::done, false, 10, 10, JobIcon::upload, false, 1, false},
      {JobType::transfer, JobState::error, false, 1, 10, JobIcon::upload, false, 0.1, false},
      {JobType::deleteDir, JobState::none, true, 0, 3, JobIcon::remove, false, 0, false},
      {JobType::deleteFile, JobState::done, false, 0, 0, JobIcon::remove, false, 0, false},
  };
  for (const Case& c : cases) {
    JobProgress job;
    job.type = c.type;
    job.state = c.state;
    job.isRemote = c.isRemote;
    job.finishedSize = c.finished;
    job.totalSize = c.total;
    const JobCardLook look = jobCardLook(job);
    // Names the failing case by kind and state in one number: the kind times ten plus the state.
    SCOPED_TRACE(int(c.type) * 10 + int(c.state));
    EXPECT_EQ(look.icon, c.icon);
    EXPECT_EQ(look.showBar, c.bar);
    EXPECT_DOUBLE_EQ(look.fraction, c.fraction);
    EXPECT_EQ(look.showResume, c.resume);
  }
}

// The id must be a non-empty string. A number is refused, not converted, and text that does not
// parse yields no arguments instead of an exception.
TEST(PageRules, ANewTabNeedsAJsonObjectWithAnId) {
  for (const char* bad : {"", "not json", "[1]", R"({"password":"x"})", R"({"id":7})", R"({"id":""})"})
    EXPECT_FALSE(newFileTransferArguments(bad)) << bad;
  const auto args = newFileTransferArguments(R"({"id":"123","initialDroppedFiles":["/a"]})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->value("id").toString(), "123");
}

}  // namespace page_rules_test
