// The simulation thread after stop: nothing runs and nothing starts it again until
// a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "simulation.h"

namespace standin_core {
namespace {

struct Closable : Resource {
  std::atomic<bool> closed{false};
  void close() override { closed = true; }
};

// Waits until every task posted before it has run on the simulation thread.
void drain(Simulation& sim) {
  std::promise<void> done;
  sim.run([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Simulation, StopIsFinalUntilRestarted) {
  std::atomic<int> locked{0}, ran{0};
  Simulation sim([&](const Simulation::Task&) { ++locked; });
  sim.post({});
  drain(sim);
  EXPECT_EQ(locked, 1);

  sim.stop();
  sim.post({});
  sim.postAfter(std::chrono::milliseconds(0), {});
  sim.run([&] { ++ran; });
  auto kept = std::make_shared<Closable>();
  sim.keep("shell", kept);
  EXPECT_TRUE(kept->closed) << "a resource kept after stop is closed at once";

  // Anything queued after stop would run before this, on the same thread.
  sim.restart();
  drain(sim);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(ran, 0);
  sim.post({});
  drain(sim);
  EXPECT_EQ(locked, 2);
}

}  // namespace
}  // namespace standin_core
