// The call frame against the stand-in core, through the process's symbols: the
// three reply protocols, the type words, streams and missing symbols.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <sstream>

#include "core/bridge/velmoran_impl.h"
#include "testing/bridge_support.h"

namespace app::generated_bridge {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using app::testing::coreCounters;
using app::testing::drainCore;
using app::testing::waitUntil;
using json = nlohmann::json;

// ---- describing outcomes, so that cases compare one text ----------------------------

std::string show(const QString& s) {
  return '"' + s.toStdString() + '"';
}
std::string show(bool b) {
  return b ? "true" : "false";
}
// bool is arithmetic too, but the plain overload above wins over an equally good template, so true
// prints as a word and not as 1.
template <class T>
requires std::is_arithmetic_v<T> std::string show(T n) {
  std::ostringstream out;
  out << n;
  return out.str();
}
std::string show(const QStringList& l) {
  std::string out = "[";
  // The text starts as "[", so a size above 1 means an item is already there and a comma is due:
  // {50, -1} becomes [50,-1] in the overload below, and an empty list stays [].
  for (const auto& s : l) out += (out.size() > 1 ? "," : "") + show(s);
  return out + "]";
}
std::string show(const QList<std::int32_t>& l) {
  std::string out = "[";
  for (auto i : l) out += (out.size() > 1 ? "," : "") + show(i);
  return out + "]";
}
std::string show(const CursorShape& c) {
  return "cursor " + show(c.hotx) + "," + show(c.hoty) + " " + show(c.width) + "x" + show(c.height) + " " +
         c.colors.toHex().toStdString();
}
// An absent value prints without quotes, which keeps it apart from the text "none", shown with
// quotes.
template <class T>
std::string show(const std::optional<T>& o) {
  return o ? show(*o) : "none";
}

// Turns an exception into one line that starts with its kind, so that tables can compare failures
// and values alike. std::exception has to stay the last handler, since it would also take the
// types derived from it. Code E_ID, message "no id yet" and details [1, "x"] give: error E_ID no
// id yet [1, "x"]. Null details add nothing, not even a space.
std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BridgeError& e) {
    return "error " + e.code().toStdString() + " " + e.message().toStdString() +
           (e.details().isNull() ? "" : " " + e.details().describe().toStdString());
  } catch (const StreamClosedError&) {
    return "stream closed";
  } catch (const TypeError&) {
    return "type error";
  } catch (const SymbolNotFound& e) {
    return std::string("missing ") + e.what();
  } catch (const std::exception& e) {
    return std::string("failure ") + e.what();
  }
}

// Both parameters are taken by value so that they live in the coroutine's frame across the wait.
// Every outcome fills out, which is what settle waits for.
template <class T>
QCoro::Task<void> describeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<std::string>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      *out = "done";
    } else {
      *out = "value " + show(co_await task);
    }
  } catch (...) {
    *out = describeError(std::current_exception());
  }
}

// Waits for an asynchronous method's result, on the window's event loop.
template <class T>
std::string settle(QCoro::Task<T> task) {
  // Shared with the coroutine, not a plain local: if the wait gives up and this function returns,
  // a late answer still has somewhere valid to be written.
  auto out = std::make_shared<std::optional<std::string>>();
  auto waiting = describeInto(std::move(task), out);
  // Giving up yields a text as well, so a call that is never answered fails its comparison and the
  // remaining cases still run.
  if (!waitUntil([&] { return out->has_value(); })) return "no answer";
  return **out;
}

// The synchronous counterpart of settle, with the same wording for results. It takes a callable
// because the call itself may throw, which has to happen inside the try block.
template <class F>
std::string settleSync(F call) {
  try {
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      return "done";
    } else {
      return "value " + show(call());
    }
  } catch (...) {
    return describeError(std::current_exception());
  }
}

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }
  void SetUp() override { standin_reset(); }
  void TearDown() override {
    drainCore();
    const auto c = coreCounters();
    EXPECT_EQ(c.live_sync_records, 0);
    EXPECT_EQ(c.bad_sync_frees, 0);
    EXPECT_EQ(c.live_argument_records, 0) << "every record is taken over by its call";
    EXPECT_EQ(c.live_external_data, 0);
  }

  // Must be declared before bridge, which is built on it; members are destroyed in reverse order,
  // so the frame goes before its ports.
  PortHub ports;
  VelmoranImpl bridge{ports};
};

const QUuid kSession = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));

// One table row: op is set to reply with answer, call runs the method and returns its outcome as
// text. A null answer stands in the rows whose own argument is refused, such as the theme sepia or
// an empty environment name. It differs from {"value", nullptr}, which is a reply carrying null.
struct Case {
  const char* op;
  json answer;
  std::function<std::string(VelmoranImpl&)> call;
  std::string expected;
};

// Decoding is strict. The integer 2 is a type error where a double is expected, while 2.5 is
// taken, and one number among texts fails the whole list. A post of [2] ends the reply without a
// value and shows as a closed stream; an unknown leading 9 is a failure that quotes the post. A
// method without a result does not look at the value at all, so "not read" still gives done.
TEST_F(Bridge, AsynchronousRepliesAndTheirDecoding) {
  // Pixels for a cursor of 4 by 1 at four bytes each, hence 16 bytes. They are sent once as bytes
  // and once as external_bytes; both must decode to the same shape, and TearDown checks that no
  // external data stays alive.
  const QByteArray sixteen = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  const std::vector<uint8_t> bytes(sixteen.begin(), sixteen.end());
  const Case cases[] = {
      {"main_get_my_id",
       {{"value", "123456789"}},
       [](auto& b) { return settle(b.mainGetMyId()); },
       "value \"123456789\""},
      {"main_get_my_id",
       {{"error", {{"code", "E_ID"}, {"message", "no id yet"}, {"details", {1, "x"}}}}},
       [](auto& b) { return settle(b.mainGetMyId()); },
       "error E_ID no id yet [1, \"x\"]"},
      {"main_get_my_id",
       {{"posts", {{2}}}},
       [](auto& b) { return settle(b.mainGetMyId()); },
       "stream closed"},
      {"main_get_my_id",
       {{"posts", {{9, "odd"}}}},
       [](auto& b) { return settle(b.mainGetMyId()); },
       "failure unexpected reply 9 in [9, \"odd\"]"},
      {"main_get_my_id", {{"value", 5}}, [](auto& b) { return settle(b.mainGetMyId()); }, "type error"},
      {"main_change_theme", nullptr, [](auto& b) { return settle(b.mainChangeTheme("sepia")); },
       "error INVALID_ARGUMENT the theme is light, dark or system, not sepia"},
      {"cm_get_click_time",
       {{"value", 2.5}},
       [](auto& b) { return settle(b.cmGetClickTime()); },
       "value 2.5"},
      {"cm_get_click_time", {{"value", 2}}, [](auto& b) { return settle(b.cmGetClickTime()); }, "type error"},
      {"is_preset_password",
       {{"value", true}},
       [](auto& b) { return settle(b.isPresetPassword()); },
       "value true"},
      {"cm_get_clients_length",
       {{"value", {{"int64", 5000000000}}}},
       [](auto& b) { return settle(b.cmGetClientsLength()); },
       "value 5000000000"},
      {"cm_check_clients_length",
       {{"value", nullptr}},
       [](auto& b) { return settle(b.cmCheckClientsLength(3)); },
       "value none"},
      {"session_get_remember",
       {{"value", nullptr}},
       [](auto& b) { return settle(b.sessionGetRemember(kSession)); },
       "value none"},
      {"session_get_remember",
       {{"value", false}},
       [](auto& b) { return settle(b.sessionGetRemember(kSession)); },
       "value false"},
      {"session_get_trackpad_speed",
       {{"value", 120}},
       [](auto& b) { return settle(b.sessionGetTrackpadSpeed(kSession)); },
       "value 120"},
      {"session_get_custom_image_quality",
       {{"value", {{"int32s", {50, -1}}}}},
       [](auto& b) { return settle(b.sessionGetCustomImageQuality(kSession)); },
       "value [50,-1]"},
      {"main_get_sound_inputs",
       {{"value", {"Mic", "Line"}}},
       [](auto& b) { return settle(b.mainGetSoundInputs()); },
       "value [\"Mic\",\"Line\"]"},
      {"main_get_sound_inputs",
       {{"value", {"Mic", 1}}},
       [](auto& b) { return settle(b.mainGetSoundInputs()); },
       "type error"},
      {"session_get_cursor_shape",
       {{"value", {1, 2, 4, 1, {{"bytes", bytes}}}}},
       [](auto& b) { return settle(b.sessionGetCursorShape(kSession, "c")); },
       "value cursor 1,2 4x1 00112233445566778899aabbccddeeff"},
      {"session_get_cursor_shape",
       {{"value", {1, 2, 4, 1, {{"external_bytes", bytes}}}}},
       [](auto& b) { return settle(b.sessionGetCursorShape(kSession, "c")); },
       "value cursor 1,2 4x1 00112233445566778899aabbccddeeff"},
      {"session_get_cursor_shape",
       {{"value", {1, 2, 4, {{"bytes", bytes}}}}},
       [](auto& b) { return settle(b.sessionGetCursorShape(kSession, "c")); },
       "failure unexpected arr length: expect 5 but see 4"},
      {"main_change_id",
       {{"value", "not read"}},
       [](auto& b) { return settle(b.mainChangeId("77")); },
       "done"},
  };
  for (const auto& c : cases) {
    // Several rows share an op, so the trace carries the answer too; together they tell which row
    // failed.
    SCOPED_TRACE(std::string(c.op) + " " + c.answer.dump());
    configureCore({{c.op, c.answer}});
    EXPECT_EQ(c.call(bridge), c.expected);
  }
}

TEST_F(Bridge, LaterPostsToAnsweredPortsAreRefused) {
  configureCore({{"main_get_my_id", {{"posts", {{0, "first"}, {0, "second"}}}}}});
  const auto before = coreCounters();
  EXPECT_EQ(settle(bridge.mainGetMyId()), "value \"first\"");
  // settle returns as soon as the first value is there, when the core may not have tried its
  // second post yet. Draining before the counters are read makes the refusal certain to be
  // counted.
  drainCore();
  const auto after = coreCounters();
  EXPECT_EQ(after.posted - before.posted, 1);
  EXPECT_EQ(after.refused - before.refused, 1);
}

// Two codes tell the failures apart. EXECUTE_SYNC carries an error the core reported, such as
// "locked". EXECUTE_SYNC_ABORT means the reply itself could not be used: no record, a record of
// one item where a value and a flag are needed, or the number 1234 where text is expected. The
// record has to be freed on these paths as well as on success.
TEST_F(Bridge, SynchronousRecordsAreReadAndFreedOnce) {
  const Case cases[] = {
      {"main_get_unlock_pin",
       {{"value", "1234"}},
       [](auto& b) { return settleSync([&] { return b.mainGetUnlockPin(); }); },
       "value \"1234\""},
      {"main_get_unlock_pin",
       {{"error", {{"message", "locked"}}}},
       [](auto& b) { return settleSync([&] { return b.mainGetUnlockPin(); }); },
       "error EXECUTE_SYNC locked"},
      {"main_get_unlock_pin",
       {{"record", nullptr}},
       [](auto& b) { return settleSync([&] { return b.mainGetUnlockPin(); }); },
       "error EXECUTE_SYNC_ABORT the core returned no result record"},
      {"main_get_unlock_pin",
       {{"record", {"1234"}}},
       [](auto& b) { return settleSync([&] { return b.mainGetUnlockPin(); }); },
       "error EXECUTE_SYNC_ABORT not a [value, flag] result: [\"1234\"]"},
      {"main_get_unlock_pin",
       {{"value", 1234}},
       [](auto& b) { return settleSync([&] { return b.mainGetUnlockPin(); }); },
       "error EXECUTE_SYNC_ABORT expected text but got value kind 2: 1234"},
      {"main_set_env", nullptr, [](auto& b) { return settleSync([&] { b.mainSetEnv("", "v"); }); },
       "error EXECUTE_SYNC not an environment name: "},
      {"version_to_number",
       {{"value", {{"int64", 1002003004005}}}},
       [](auto& b) { return settleSync([&] { return b.versionToNumber("1.2.3"); }); },
       "value 1002003004005"},
      {"session_get_conn_token",
       {{"value", nullptr}},
       [](auto& b) { return settleSync([&] { return b.sessionGetConnToken(kSession); }); },
       "value none"},
      {"cm_can_elevate",
       {{"value", true}},
       [](auto& b) { return settleSync([&] { return b.cmCanElevate(); }); },
       "value true"},
      {"main_set_env",
       {{"value", nullptr}},
       [](auto& b) { return settleSync([&] { b.mainSetEnv("K", "V"); }); },
       "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.answer.dump());
    configureCore({{c.op, c.answer}});
    EXPECT_EQ(c.call(bridge), c.expected);
    // Checked per row and not just in TearDown, so that a leaked or wrongly freed record is
    // reported with the trace of the call that caused it.
    const auto counters = coreCounters();
    EXPECT_EQ(counters.live_sync_records, 0);
    EXPECT_EQ(counters.bad_sync_frees, 0);
  }
}

TEST_F(Bridge, ArgumentsReachTheCoreAsTheirWireForms) {
  configureCore({{"main_http_request", {{"value", nullptr}}},
                 {"main_store_fav", {{"value", nullptr}}},
                 {"session_switch_display", {{"value", nullptr}}},
                 {"main_test_wallpaper", {{"value", nullptr}}},
                 {"translate", {{"value", "x"}}},
                 {"session_send_mouse", {{"value", nullptr}}}});
  // Asynchronous calls reach the core inside the method call, in order.
  auto a = bridge.mainHttpRequest("http://127.0.0.1/", "GET", std::nullopt, "");
  // A null QString inside the optional is still a present body and arrives as "", whereas the
  // nullopt of the call before arrives as null.
  auto b = bridge.mainHttpRequest("http://127.0.0.1/", "POST", QString(), "h");
  auto c = bridge.mainStoreFav({"a", QString::fromUtf8("b\xc3\xa9"), ""});
  auto d = bridge.sessionSwitchDisplay(true, kSession, {0, -2, 7});
  // The largest unsigned 64-bit value: a detour through a signed type would turn it into -1 in the
  // log.
  auto e = bridge.mainTestWallpaper(18446744073709551615ull);
  // This synchronous call sits between asynchronous ones on purpose: its log entry must come after
  // the wallpaper test and before the mouse message. The literal is split after \x9f because the
  // following e is a hex digit and would be read as part of the escape.
  EXPECT_EQ(bridge.translate(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                               "e \xe2\x9c\x93"),
                             "de"),
            "x");
  auto f = bridge.sessionSendMouse(kSession, "{}");
  // The tasks are settled only after the last call was made, so the order in the log is that of
  // the method calls and not of the waiting.
  for (auto* task : {&a, &b, &c, &d, &e, &f}) EXPECT_EQ(settle(std::move(*task)), "done");

  // The outer array is compared in order, which checks the sequence of calls; the members of each
  // args object are compared by name, so their order here does not matter.
  const json expected = json::parse(R"([
    {"op": "main_http_request", "args": {"url": "http://127.0.0.1/", "method": "GET", "body": null, "header": ""}},
    {"op": "main_http_request", "args": {"url": "http://127.0.0.1/", "method": "POST", "body": "", "header": "h"}},
    {"op": "main_store_fav", "args": {"favs": ["a", "bé", ""]}},
    {"op": "session_switch_display",
     "args": {"isDesktop": true, "sessionId": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "value": [0, -2, 7]}},
    {"op": "main_test_wallpaper", "args": {"second": 18446744073709551615}},
    {"op": "translate", "args": {"name": "Grüße ✓", "locale": "de"}},
    {"op": "session_send_mouse", "args": {"sessionId": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "msg": "{}"}}
  ])");
  EXPECT_EQ(coreCallLog(), expected);
}

// ---- streams -------------------------------------------------------------------------

template <class T>
struct Listener {
  std::vector<T> items;
  std::string error;
  bool done = false;
  // Waiting on either outcome lets a test fail with the error's text when a stream ends the wrong
  // way. An empty error can mean "none" because describeError does not return an empty text.
  bool ended() const { return done || !error.empty(); }

  // The callbacks keep a pointer to this listener, so it must stay in place while the subscription
  // can deliver. The tests declare the listener first, which makes the subscription go before it.
  Subscription listen(Stream<T>& stream) {
    return stream.listen([this](T item) { items.push_back(std::move(item)); },
                         [this](std::exception_ptr e) { error = describeError(e); }, [this] { done = true; });
  }
};

// The visitor has one overload per kind of event; a kind added to the variant does not compile
// here until it gets its own text.
std::string show(const EventToUI& e) {
  struct Visitor {
    std::string operator()(const EventToUI::Event& x) const { return "event " + x.text.toStdString(); }
    std::string operator()(const EventToUI::Rgba& x) const { return "rgba " + show(x.display); }
    std::string operator()(const EventToUI::Texture& x) const {
      return "texture " + show(x.display) + " " + show(x.gpuTexture);
    }
    std::string operator()(const EventToUI::Cursor& x) const {
      return "cursor " + x.id.toStdString() + " " + show(x.hotx) + "," + show(x.hoty) + " " + show(x.width) +
             "x" + show(x.height) + " " + x.colors.toHex().toStdString();
    }
  };
  return std::visit(Visitor{}, e.value);
}

TEST_F(Bridge, SessionStreamStartsOnFirstListenAndCarriesEveryEventKind) {
  // Adding the session is a call of its own and accounts for the single log entry expected after
  // sessionStart, which by itself only prepares the stream.
  EXPECT_EQ(settleSync([&] {
              return bridge.sessionAddSync(kSession, "peer", false, false, false, false, false, "", false, "",
                                           false, std::nullopt);
            }),
            "value \"\"");
  auto stream = bridge.sessionStart(kSession, "peer");
  drainCore();
  EXPECT_EQ(coreCallLog().size(), 1u) << "nothing reaches the core before the first listen";

  Listener<EventToUI> listener;
  auto subscription = listener.listen(stream);
  // A stream takes one listener. The refused second attempt must not disturb the first, which goes
  // on to collect its items below.
  EXPECT_THROW(stream.listen([](EventToUI) {}), std::logic_error);
  EXPECT_EQ(coreCallLog().back()["op"], "session_start");

  const std::string sid = kSession.toString(QUuid::WithoutBraces).toStdString();
  // The leading number selects the kind: 0 is an event text, 1 an rgba display, 2 a texture with
  // its display and GPU flag, 3 a cursor with id, hot spot, size and pixels. The cursor is 2 by 1,
  // so it brings 8 bytes.
  for (const char* item : {R"([0, "{\"name\":\"peer_info\"}"])", "[1, 2]", "[2, 1, true]",
                           R"([3, "arrow", 1, 2, 2, 1, {"bytes": [1, 2, 3, 4, 5, 6, 7, 8]}])"})
    ASSERT_EQ(standin_inject_session_event(sid.c_str(), item), 1) << item;
  // The core's own first item: "peer" is no simulated computer.
  ASSERT_TRUE(waitUntil([&] { return listener.items.size() == 5; }));
  std::vector<std::string> shown;
  for (const auto& e : listener.items) shown.push_back(show(e));
  EXPECT_EQ(
      shown,
      (std::vector<std::string>{
          R"(event {"name":"msgbox","type":"error","title":"Connection Error","text":"ID does not exist","link":"","hasRetry":""})",
          "event {\"name\":\"peer_info\"}", "rgba 2", "texture 1 true",
          "cursor arrow 1,2 2x1 0102030405060708"}));

  // Closing the session ends its stream without an error.
  EXPECT_EQ(settle(bridge.sessionClose(kSession)), "done");
  ASSERT_TRUE(waitUntil([&] { return listener.ended(); }));
  EXPECT_TRUE(listener.done);
  EXPECT_EQ(listener.error, "");
  EXPECT_FALSE(subscription.active());
}

TEST_F(Bridge, StreamEndsOnTheEndItemOrAnErrorAndTakesNothingAfter) {
  // Each post starts with its role: 0 carries an item, 1 an error with code, message and details,
  // 2 is the end. In the first row [0, [1, 5]] is delivered as "rgba 5", [2] ends the stream, and
  // the item after it is refused, so refused is 1.
  struct StreamCase {
    json posts;
    std::vector<std::string> items;
    std::string error;           // empty: ends without one
    std::optional<int> refused;  // posts after the end; none when it depends on timing
  };
  const StreamCase cases[] = {
      {{{0, {1, 5}}, {2}, {0, {1, 6}}}, {"rgba 5"}, "", 1},
      {{{0, {1, 5}}, {1, "E_PEER", "peer gone", nullptr}, {0, {1, 6}}},
       {"rgba 5"},
       "error E_PEER peer gone",
       1},
      {{{3}, {0, {1, 6}}}, {}, "failure unexpected reply 3 in [3]", 1},
      // An item that fails to decode is found on the window's thread: a later post
      // is taken or refused as the core's thread happens to race it, and never delivered.
      {{{0, {4}}, {0, {1, 6}}}, {}, "failure unreachable", std::nullopt},
      {{{0, {1, "five"}}}, {}, "type error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posts.dump());
    configureCore({{"session_start", {{"posts", c.posts}}}});
    const auto before = coreCounters();
    auto stream = bridge.sessionStart(kSession, "peer");
    Listener<EventToUI> listener;
    auto subscription = listener.listen(stream);
    ASSERT_TRUE(waitUntil([&] { return listener.ended(); }));
    drainCore();
    std::vector<std::string> shown;
    for (const auto& e : listener.items) shown.push_back(show(e));
    EXPECT_EQ(shown, c.items);
    EXPECT_EQ(listener.error, c.error);
    // Exactly one ending is allowed: done is set when no error is expected and must stay unset
    // when there is one.
    EXPECT_EQ(listener.done, c.error.empty());
    const auto after = coreCounters();
    // Each post is either taken or refused, so the sum is known even for the row where a race
    // decides which of the two happens.
    EXPECT_EQ(after.posted + after.refused - before.posted - before.refused,
              static_cast<int64_t>(c.posts.size()));
    if (c.refused) {
      EXPECT_EQ(after.refused - before.refused, *c.refused);
    }
  }
}

TEST_F(Bridge, CancelledStreamReceivesNothingMore) {
  auto stream = bridge.startGlobalEventStream("main");
  Listener<QString> listener;
  auto subscription = listener.listen(stream);
  ASSERT_EQ(standin_inject_global_event("main", R"({"name":"a"})"), 1);
  ASSERT_TRUE(waitUntil([&] { return listener.items.size() == 1; }));

  // Cancelling closes the port at once, so the next event is refused at the post and not merely
  // dropped on delivery. Neither ending callback runs, which is why ended() stays false below.
  subscription.cancel();
  const auto before = coreCounters();
  standin_inject_global_event("main", R"({"name":"b"})");
  drainCore();
  EXPECT_EQ(coreCounters().refused - before.refused, 1);
  EXPECT_EQ(listener.items, std::vector<QString>{R"({"name":"a"})"});
  EXPECT_FALSE(listener.ended());
}

// ---- the process's symbols ------------------------------------------------------------

TEST_F(Bridge, MissingSymbolFailsOnlyTheOperationsThatUseIt) {
  // The fixture's ports already serve a frame and a second one on them would throw, so the partial
  // frame gets its own.
  PortHub otherPorts;
  const std::set<std::string> hidden = {"wire_main_get_my_id", "wire_main_get_unlock_pin",
                                        "wire_start_global_event_stream"};
  // The lookup returns null for the three hidden names and asks the process for the rest. It holds
  // hidden by reference, so that set is declared first and outlives the frame.
  VelmoranImpl partial(otherPorts, [&hidden](const char* name) -> void* {
    return hidden.contains(name) ? nullptr : processSymbolLookup()(name);
  });
  standin_reset();  // forget this test's other window

  // Asynchronous: raised by the method call itself.
  EXPECT_THROW((void)partial.mainGetMyId(), SymbolNotFound);
  // Unlike the asynchronous call above, which throws SymbolNotFound itself, a synchronous call
  // reports the missing symbol as a BridgeError with the abort code.
  EXPECT_EQ(settleSync([&] { return partial.mainGetUnlockPin(); }),
            "error EXECUTE_SYNC_ABORT symbol not found in the process: wire_main_get_unlock_pin");
  // Stream: delivered through the stream, never inside listen.
  auto stream = partial.startGlobalEventStream("main");
  Listener<QString> listener;
  auto subscription = listener.listen(stream);
  // No event loop has run since listen, so an ending seen here would mean the error was delivered
  // inline.
  EXPECT_FALSE(listener.ended());
  ASSERT_TRUE(waitUntil([&] { return listener.ended(); }));
  EXPECT_EQ(listener.error, "missing symbol not found in the process: wire_start_global_event_stream");

  configureCore({{"main_get_version", {{"value", "1.5.1"}}}});
  EXPECT_EQ(settle(partial.mainGetVersion()), "value \"1.5.1\"");
  EXPECT_EQ(coreCallLog().size(), 1u) << "nothing of the failed calls reached the core";
}

// The core may post from inside a call on the window's own thread: the handler
// still runs later, from the window's event loop.
TEST_F(Bridge, PostsAreDeliveredQueuedNeverInline) {
  // Builds the message [0, "hello"] by hand from values on the stack: the array holds a length of
  // 2 and pointers to its items. Changing the text after the post shows that the queue keeps its
  // own copy, and processEvents is what finally runs the handler.
  std::vector<QString> received;
  const std::int64_t port =
      ports.open(PortHub::Use::many, [&](Value v) { received.push_back(v.describe()); });
  gs_vo zero{GS_INT32, {}};
  zero.value.as_int32 = 0;
  char text[] = "hello";
  gs_vo hello{GS_STRING, {}};
  hello.value.as_string = text;
  gs_vo* items[] = {&zero, &hello};
  gs_vo message{GS_ARRAY, {}};
  message.value.as_array = {2, items};

  EXPECT_TRUE(PortHub::post(port, &message));
  text[0] = 'j';  // the post copied the message
  EXPECT_TRUE(received.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(received, std::vector<QString>{R"([0, "hello"])"});

  ports.close(port);
  EXPECT_FALSE(PortHub::post(port, &message));
}

// The fixture's bridge already occupies ports, so building another frame on the same hub has to
// fail.
TEST_F(Bridge, OneFramePerWindow) {
  EXPECT_THROW(VelmoranImpl second(ports), std::logic_error);
}

TEST_F(Bridge, ClosedWindowsPortsAreRefused) {
  auto window = std::make_unique<PortHub>();
  auto windowBridge = std::make_unique<VelmoranImpl>(*window);
  auto stream = windowBridge->startGlobalEventStream("terminal");
  Listener<QString> listener;
  auto subscription = listener.listen(stream);
  ASSERT_EQ(standin_inject_global_event("terminal", R"({"name":"a"})"), 1);
  ASSERT_TRUE(waitUntil([&] { return listener.items.size() == 1; }));

  // The frame goes before the hub it was built on. The subscription and listener outlive both, so
  // the event injected next shows that a late post is refused and does not reach them.
  windowBridge.reset();
  window.reset();
  const auto before = coreCounters();
  standin_inject_global_event("terminal", R"({"name":"b"})");
  drainCore();
  EXPECT_EQ(coreCounters().refused - before.refused, 1);
  EXPECT_EQ(listener.items.size(), 1u);
}

}  // namespace
}  // namespace app::generated_bridge
