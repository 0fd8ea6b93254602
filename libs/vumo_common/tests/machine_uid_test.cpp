/*
 * Checks how the machine identifier is obtained: the retry loop around a source, the memory of its
 * outcome that goes with the installed store, and the Linux source that reads it from files. Fake
 * sources and a recording sleeper replace the system, so calls and pauses can be counted exactly
 * and without waiting. The last test reads the real computer instead.
 */
#include <vumo_common/machine_uid.h>

#include <thread>

#include <gtest/gtest.h>

#include <vumo_common/log.h>

#include "support/temp_home.h"
#include "support/test_store.h"

namespace vumo_common {
namespace {

using testing::FakeMachineIdSource;
using testing::write_file;
using namespace std::chrono_literals;

struct Pauses {
  std::vector<std::chrono::milliseconds> taken;
  // The returned function keeps a pointer to this object, which therefore has to outlive it and
  // stay in place.
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds pause) { taken.push_back(pause); };
  }
};

TEST(MachineUid, RootRetriesSixteenTimesEveryoneElseEight) {
  struct Case {
    std::string user;
    size_t attempts;
  };
  for (const Case& c : {Case{"root", 16}, Case{"admin", 8}, Case{"Unknown", 8}, Case{"rootless", 8}}) {
    log::CaptureSink log;
    Pauses pauses;
    FakeMachineIdSource source(std::nullopt);
    EXPECT_EQ(read_machine_uid(source, c.user, pauses.sleeper()), std::nullopt);
    EXPECT_EQ(source.calls(), c.attempts) << c.user;
    // There are as many pauses as attempts, so the last failure is followed by one too: 16 x 50 ms
    // = 800 ms for root, 400 ms for the others.
    EXPECT_EQ(pauses.taken, std::vector<std::chrono::milliseconds>(c.attempts, 50ms)) << c.user;
    EXPECT_TRUE(
        log.contains("Failed to get machine uid in macOS retry #0: no machine identifier", "vumo_common"));
    // Numbering starts at 0, so eight attempts end with #7. The colon marks the end of the number.
    EXPECT_TRUE(log.contains("retry #" + std::to_string(c.attempts - 1) + ":"));
    EXPECT_FALSE(log.contains("retry #" + std::to_string(c.attempts) + ":"));
  }
}

TEST(MachineUid, AnswerAfterFailuresStopsTheRetries) {
  Pauses pauses;
  // Fails three times and then answers: four calls, with a pause after each of the three failures
  // and none after the answer.
  FakeMachineIdSource source("AB-CD", 3);
  EXPECT_EQ(read_machine_uid(source, "admin", pauses.sleeper()), "AB-CD");
  EXPECT_EQ(source.calls(), 4u);
  EXPECT_EQ(pauses.taken.size(), 3u);
}

TEST(MachineUid, FirstOutcomeIsKeptForTheStore) {
  for (const bool available : {true, false}) {
    auto owned =
        std::make_unique<FakeMachineIdSource>(available ? std::optional<std::string>("AB-CD") : std::nullopt);
    // Taken before ownership moves into the store, so that the calls can still be counted.
    FakeMachineIdSource* source = owned.get();
    config::StoreSetup setup;
    setup.machine_id_source = std::move(owned);
    setup.sleep = [](auto) {};
    config::install_store(std::make_shared<config::Store>(std::move(setup)));
    std::vector<std::thread> callers;
    // Sized before the threads start, because each one writes through a reference to its own slot.
    std::vector<std::optional<std::string>> seen(4);
    for (auto& slot : seen) callers.emplace_back([&slot] { slot = machine_uid(); });
    for (auto& t : callers) t.join();
    // Counted after the joins. From here on a request must neither read again nor log, and that
    // holds for a remembered failure as well.
    const size_t calls = source->calls();
    log::CaptureSink log;
    for (const auto& s : seen) EXPECT_EQ(s, available ? std::optional<std::string>("AB-CD") : std::nullopt);
    EXPECT_EQ(machine_uid(), seen[0]);
    EXPECT_EQ(source->calls(), calls) << "read again";
    EXPECT_TRUE(log.lines().empty());
  }
  testing::use_test_store();
}

class LinuxMachineId : public testing::TempHome {};

TEST_F(LinuxMachineId, ReadsMachineIdThenTheProductUuid) {
  struct Case {
    const char* machine_id;    // nullptr: no file
    const char* product_uuid;  // nullptr: no file
    const char* expected;      // nullptr: an error
  };
  // The line end is cut off, while capitals and dashes stay as they are. A machine-id of
  // "uninitialized" counts as none and leads on to the product UUID; an empty one with no second
  // file gives an error.
  for (const Case& c : {
           Case{"4c4c4544003957108052b4c04f384833\n", "4C4C4544-0039-5710-8052-B4C04F384833\n",
                "4c4c4544003957108052b4c04f384833"},
           Case{nullptr, "4C4C4544-0039-5710-8052-B4C04F384833\n", "4C4C4544-0039-5710-8052-B4C04F384833"},
           Case{"uninitialized\n", "4C4C4544-0039-5710-8052-B4C04F384833",
                "4C4C4544-0039-5710-8052-B4C04F384833"},
           Case{"\n", nullptr, nullptr},
           Case{nullptr, nullptr, nullptr},
       }) {
    const auto root = home() / "root";
    // Cleared for each case, or a file written for the previous one would still be found.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (c.machine_id) write_file(root / "etc/machine-id", c.machine_id);
    if (c.product_uuid) write_file(root / "sys/class/dmi/id/product_uuid", c.product_uuid);
    const auto got = LinuxMachineIdSource(root).read();
    if (c.expected) {
      EXPECT_EQ(got.value_or("error"), c.expected);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(LinuxMachineIdOfThisComputer, EveryReadGivesTheSameText) {
  LinuxMachineIdSource first, second;
  const auto a = first.read();
  if (!a) GTEST_SKIP() << "this computer has no machine identifier: " << a.error();
  EXPECT_FALSE(a->empty());
  EXPECT_EQ(second.read(), a);
}

}  // namespace
}  // namespace vumo_common
