// The online state of the cards on screen, on a fake clock: what is queried
// after a load, after the shown cards change, and periodically by the server
// kind and the window's focus.
#include <gtest/gtest.h>

#include "features/home/model/peers_online.h"
#include "support/qt_app.h"
#include "testing/fake_clock.h"

namespace app::models {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class OnlineLoop : public ::testing::Test {
 protected:
  FakeClock clock;
  std::vector<QStringList> queries;
  OnlineQueryLoop loop{clock, [this](const QStringList& ids) {
                         QStringList sorted = ids;
                         sorted.sort();
                         queries.push_back(sorted);
                       }};
};

TEST_F(OnlineLoop, OnThePublicServerThreePeriodicQueriesUntilSomethingResets) {
  loop.start(true);
  EXPECT_EQ(loop.queryPeriod(), seconds(20));
  loop.loaded({"1", "2"});
  ASSERT_EQ(queries.size(), 1u) << "a load asks at once";
  EXPECT_EQ(queries[0], (QStringList{"1", "2"}));
  clock.advance(seconds(19));
  EXPECT_EQ(queries.size(), 1u);
  clock.advance(seconds(120));
  EXPECT_EQ(queries.size(), 4u) << "three periodic queries, 20 s apart";
  // Focus comes back: three more.
  loop.setWindowFocused(false);
  loop.setWindowFocused(true);
  clock.advance(seconds(120));
  EXPECT_EQ(queries.size(), 7u);
  clock.advance(seconds(120));
  EXPECT_EQ(queries.size(), 7u);
}

TEST_F(OnlineLoop, OnAPrivateServerEverySixSecondsWhileFocused) {
  loop.start(false);
  EXPECT_EQ(loop.queryPeriod(), seconds(6));
  loop.loaded({"1"});
  clock.advance(seconds(60));
  EXPECT_EQ(queries.size(), 11u) << "the load, then one every 6 s";
  loop.setWindowFocused(false);
  const size_t before = queries.size();
  clock.advance(seconds(60));
  EXPECT_EQ(queries.size(), before) << "no periodic query without the focus";

  // Cards scrolled into view are asked for once the set has been still a second.
  loop.setShown("2", true);
  clock.advance(milliseconds(900));
  EXPECT_EQ(queries.size(), before);
  loop.setShown("3", true);
  loop.setShown("1", false);
  clock.advance(milliseconds(900));
  EXPECT_EQ(queries.size(), before) << "still moving";
  clock.advance(milliseconds(600));
  ASSERT_EQ(queries.size(), before + 1);
  EXPECT_EQ(queries.back(), (QStringList{"2", "3"}));
  // The first cycle after the focus returns asks at once.
  loop.setWindowFocused(true);
  clock.advance(milliseconds(300));
  EXPECT_EQ(queries.size(), before + 2);
}

TEST_F(OnlineLoop, NothingShownNothingAskedAndAStoppedLoopIsQuiet) {
  loop.start(false);
  loop.loaded({});
  clock.advance(seconds(30));
  EXPECT_TRUE(queries.empty());
  loop.loaded({"1"});
  loop.stop();
  clock.advance(seconds(30));
  EXPECT_EQ(queries.size(), 1u);
}

}  // namespace
}  // namespace app::models
