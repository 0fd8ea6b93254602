// The window's clock: a timer whose last handle is dropped never fires, even
// though its Qt timer is only deleted on a later turn.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "testing/bridge_support.h"

namespace {

using namespace std::chrono_literals;

TEST(SystemClock, ADroppedTimerNeverFires) {
  app::testing::ensureApp();
  app::models::SystemClock clock;
  int dropped = 0, kept = 0;
  (void)clock.oneShot(1ms, [&] { ++dropped; });
  app::models::Timer later = clock.oneShot(5ms, [&] { ++kept; });
  ASSERT_TRUE(app::testing::waitUntil([&] { return kept == 1; }));
  EXPECT_EQ(dropped, 0);

  app::models::Timer cancelled = clock.oneShot(1ms, [&] { ++dropped; });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.active());
  later = clock.oneShot(5ms, [&] { ++kept; });
  ASSERT_TRUE(app::testing::waitUntil([&] { return kept == 2; }));
  EXPECT_EQ(dropped, 0);
}

}  // namespace
