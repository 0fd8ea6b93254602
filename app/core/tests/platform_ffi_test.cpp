// The per-window binding against the stand-in core: what each window tells the
// core while it starts, and where global events go.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QSysInfo>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "testing/bridge_support.h"

namespace app::models {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using app::testing::drainCore;
using app::testing::waitUntil;
using json = nlohmann::json;

// Each test starts from a reset core and drains it at the end. A WindowContext is a local of the
// test body, so it is already gone when TearDown runs.
class Binding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }
  void SetUp() override { standin_reset(); }
  void TearDown() override { drainCore(); }

  // True means that init finished in time, not that it worked: the failed start further down gets
  // true as well.
  static bool start(WindowContext& window, const QString& appType) {
    auto init = window.platformFFI().init(appType);
    return waitUntil([&] { return init.isReady(); });
  }
};

// Records the global events one window receives, by who took them.
struct Received {
  std::vector<std::string> events;
  // The handler keeps a pointer to this object, so the object must stay where it is while events
  // can still arrive. An event without a name is recorded as the tag and a bare colon.
  PlatformFFI::EventHandler recorder(std::string who) {
    return [this, who](const QJsonObject& e) -> QCoro::Task<void> {
      events.push_back(who + ":" + e.value("name").toString().toStdString());
      co_return;
    };
  }
};

TEST_F(Binding, StartUpTellsTheCoreWhoTheWindowIsInOrder) {
  struct StartCase {
    QString appType;
    int windowId;
    std::vector<std::string> ops;
    std::string streamAppType;
  };
  const std::vector<std::string> identity = {"main_device_id", "main_device_name", "main_set_home_dir",
                                             "main_init"};
  // head is taken by value, so the shared identity list is never changed.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The identity steps are the same for every type; only what comes before them differs. The main
  // window starts the URL server ahead of its event stream, and the cm window calls cm_init after
  // it. Of these types, only remote adds the window number to its stream name: window 3 listens as
  // "remote,3", while the file transfer window 2 listens under its plain type.
  const StartCase cases[] = {
      {"main", 0, with({"main_start_ipc_url_server", "start_global_event_stream"}, identity), "main"},
      {"cm", 0, with({"start_global_event_stream", "cm_init"}, identity), "cm"},
      {"remote", 3, with({"start_global_event_stream"}, identity), "remote,3"},
      {"file transfer", 2, with({"start_global_event_stream"}, identity), "file transfer"},
      {"terminal", 5, with({"start_global_event_stream"}, identity), "terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appType.toStdString());
    // The call log must hold this window's calls alone, or the comparison of the whole list would
    // fail from the second case on.
    standin_reset();
    WindowContext window(c.windowId);
    ASSERT_TRUE(start(window, c.appType));
    EXPECT_EQ(window.platformFFI().appType(), c.appType);
    EXPECT_EQ(window.platformFFI().isMain(), c.appType == "main");

    const json log = coreCallLog();
    std::vector<std::string> ops;
    for (const auto& call : log) ops.push_back(call["op"]);
    // Comparing the full list catches a changed order as well as a missing or an extra call.
    EXPECT_EQ(ops, c.ops);
    // Gives the arguments of the first call of op, or a null value if there was none.
    auto args = [&](const std::string& op) {
      for (const auto& call : log)
        if (call["op"] == op) return call["args"];
      return json();
    };
    EXPECT_EQ(args("start_global_event_stream")["appType"], c.streamAppType);
    EXPECT_EQ(args("main_device_id")["id"], QSysInfo::machineUniqueId().toStdString());
    EXPECT_EQ(args("main_device_name")["name"], QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(args("main_set_home_dir")["home"], "");
    EXPECT_EQ(
        args("main_init"),
        (json{{"appDir", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString()},
              {"customClientConfig", ""}}));
  }
}

TEST_F(Binding, AFailedStartUpStepIsLoggedAndLeavesNoBridge) {
  // One symbol is reported as absent and the others are looked up as usual, so a single gap is
  // enough to make the binding fail.
  WindowContext window(0, [](const char* name) -> void* {
    return std::string_view(name) == "session_get_rgba" ? nullptr
                                                        : generated_bridge::processSymbolLookup()(name);
  });
  // Asking for the type before init is an error.
  EXPECT_THROW(window.platformFFI().appType(), std::logic_error);
  // init swallows the failure and still finishes. The type is set by then, but bind() throws and
  // the core has received no call at all.
  ASSERT_TRUE(start(window, "main"));
  EXPECT_EQ(window.platformFFI().appType(), "main");
  EXPECT_THROW(window.bind(), std::logic_error);
  EXPECT_EQ(coreCallLog(), json::array());
}

TEST_F(Binding, TwoWindowsBindSideBySideAndGetTheirOwnEvents) {
  WindowContext main(0);
  WindowContext remote(3);
  ASSERT_TRUE(start(main, "main"));
  ASSERT_TRUE(start(remote, "remote"));
  Received mainGot, remoteGot;
  main.platformFFI().setEventCallback(mainGot.recorder("main"));
  remote.platformFFI().setEventCallback(remoteGot.recorder("remote"));

  // The target must be the stream name given at start-up, window number included. The result is
  // the number of streams reached: one for a name, both for a null target.
  EXPECT_EQ(standin_inject_global_event("remote,3", R"({"name":"for_remote"})"), 1);
  EXPECT_EQ(standin_inject_global_event("main", R"({"name":"for_main"})"), 1);
  EXPECT_EQ(standin_inject_global_event(nullptr, R"({"name":"for_all"})"), 2);
  // Events arrive later through the event loop, so both windows are waited for before the lists
  // are compared.
  ASSERT_TRUE(waitUntil([&] { return mainGot.events.size() == 2 && remoteGot.events.size() == 2; }));
  EXPECT_EQ(mainGot.events, (std::vector<std::string>{"main:for_main", "main:for_all"}));
  EXPECT_EQ(remoteGot.events, (std::vector<std::string>{"remote:for_remote", "remote:for_all"}));

  // Each window's bridge answers its own calls.
  configureCore({{"main_get_version", {{"value", "1.5.1"}}}});
  // Both calls are under way before either is waited for.
  auto a = main.bind().mainGetVersion();
  auto b = remote.bind().mainGetVersion();
  ASSERT_TRUE(waitUntil([&] { return a.isReady() && b.isReady(); }));
}

TEST_F(Binding, HandlerRegistryAndTheEventCallback) {
  WindowContext window(0);
  ASSERT_TRUE(start(window, "main"));
  PlatformFFI& ffi = window.platformFFI();
  Received got;
  ffi.setEventCallback(got.recorder("callback"));

  // One Received serves all the handlers here, so expectedTotal is the running count over the
  // whole test, not the count for this event.
  auto deliver = [&](const char* text, std::size_t expectedTotal) {
    standin_inject_global_event("main", text);
    return waitUntil([&] { return got.events.size() == expectedTotal; });
  };

  EXPECT_TRUE(ffi.registerEventHandler("theme", "theme", got.recorder("first")));
  // A second handler under the same event and handler name is refused and the first stays. The
  // extra true argument further down is what allows replacing it.
  EXPECT_FALSE(ffi.registerEventHandler("theme", "theme", got.recorder("refused")));
  // A total of 1 shows that an event taken by a handler does not reach the callback too.
  ASSERT_TRUE(deliver(R"({"name":"theme","dark":"dark"})", 1));
  EXPECT_TRUE(ffi.registerEventHandler("theme", "theme", got.recorder("replacing"), true));
  ASSERT_TRUE(deliver(R"({"name":"theme"})", 2));
  // With its only handler gone, "theme" falls through to the event callback.
  ffi.unregisterEventHandler("theme", "theme");
  ASSERT_TRUE(deliver(R"({"name":"theme"})", 3));
  // Not JSON objects: dropped, and later events go on as usual.
  standin_inject_global_event("main", "not json");
  standin_inject_global_event("main", "[1, 2]");
  // An object without a name still goes to the callback. The total moves from 3 to 4, so the two
  // texts before it left no entry.
  ASSERT_TRUE(deliver(R"({"no_name":1})", 4));
  ASSERT_TRUE(deliver(R"({"name":"language"})", 5));
  EXPECT_EQ(got.events, (std::vector<std::string>{"first:theme", "replacing:theme", "callback:theme",
                                                  "callback:", "callback:language"}));
}

TEST_F(Binding, HandlersOfOneEventRunOneAfterAnotherInInsertionOrder) {
  WindowContext window(0);
  ASSERT_TRUE(start(window, "main"));
  PlatformFFI& ffi = window.platformFFI();
  configureCore({{"main_get_version", {{"value", "1.5.1"}}}});

  std::vector<std::string> steps;
  // The first handler waits on the core; the second must not start before it ends.
  ffi.registerEventHandler("load_group_peers", "group peer", [&](const QJsonObject&) -> QCoro::Task<void> {
    steps.push_back("group start");
    // The handler is suspended here until the core answers. If the handlers ran side by side, "all
    // peers" would land between the two group steps.
    co_await window.bind().mainGetVersion();
    steps.push_back("group end");
  });
  ffi.registerEventHandler("load_group_peers", "AllPeersLoader",
                           [&](const QJsonObject&) -> QCoro::Task<void> {
                             steps.push_back("all peers");
                             co_return;
                           });
  // Pages run a name's handlers locally the same way.
  auto handled = ffi.tryHandle(QJsonObject{{"name", "load_group_peers"}});
  // No handler is registered under this name, so the answer is false and nothing runs.
  auto unhandled = ffi.tryHandle(QJsonObject{{"name", "load_address_book_peers"}});
  ASSERT_TRUE(waitUntil([&] { return handled.isReady() && unhandled.isReady(); }));
  EXPECT_TRUE(QCoro::waitFor(handled));
  EXPECT_FALSE(QCoro::waitFor(unhandled));
  EXPECT_EQ(steps, (std::vector<std::string>{"group start", "group end", "all peers"}));
}

TEST_F(Binding, FrameReaderAnswersNoneWithoutAFrame) {
  WindowContext window(0);
  // Before init this gives an empty result, while appType() throws at the same stage.
  EXPECT_FALSE(window.platformFFI().getRgba(QUuid::createUuid(), 0, 16)) << "no frame reader before init";
  ASSERT_TRUE(start(window, "remote"));
  // The reader exists now, but no frame belongs to this random session id.
  EXPECT_FALSE(window.platformFFI().getRgba(QUuid::createUuid(), 0, 16));
}

}  // namespace
}  // namespace app::models
