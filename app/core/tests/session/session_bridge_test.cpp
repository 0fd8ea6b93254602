// A session to a simulated computer through the window's real bridge and binding: login, peer
// info, frames read in place and released, a cursor, a key and a click, close.
#include <gmock/gmock.h>

#include <standin_core/test_control.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "testing/bridge_support.h"

namespace {

namespace fs = std::filesystem;
using app::generated_bridge::EventToUI;
using json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Runs the Qt event loop between checks, because the stream's items are delivered through it; a
// plain sleep would never see them. It gives up after 10 seconds and returns false, which the
// callers turn into an empty result or a failed check.
template <class Pred>
bool waitUntil(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

class SessionThroughTheBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they have to live as long as it does.
    // It is left in place for the rest of the process.
    static int argc = 1;
    static char name[] = "session_bridge_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and dir
    // can be set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "session-bridge-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    fs::create_directories(dir / "files");
    // Set before the core fixture and init, so whatever looks up HOME from then on gets a path
    // inside the folder that TearDown removes.
    setenv("HOME", (dir / "home").c_str(), 1);
    standin_reset();
    // One computer with values the test relies on: the password used to log in, a 320 x 200
    // display, 160 x 90 as the other resolution, and a 3 x 5 cursor named arrow.
    ASSERT_TRUE(app::testing::useCoreFixture(
        dir, json{{"computers",
                   {{{"id", "700800900"},
                     {"platform", "Linux"},
                     {"hostname", "bench"},
                     {"password", "open sesame"},
                     {"displays", {{{"width", 320}, {"height", 200}}}},
                     {"resolutions", {{{"width", 320}, {"height", 200}}, {{"width", 160}, {"height", 90}}}},
                     {"cursors", {{{"id", "arrow"}, {"hotx", 1}, {"hoty", 2}, {"width", 3}, {"height", 5}}}},
                     {"files", "files"}}}}}));
    QCoro::waitFor(ffi.init(QStringLiteral("remote")));
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot break the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Every item of the session stream, in order.
  struct Items {
    std::vector<EventToUI> all;
    bool ended = false;
    // The JSON of the first event item named `name` not seen yet.
    QJsonObject event(const QString& name) {
      // Stays an empty object if the event does not come in time, so the caller's comparison with
      // an expected text fails.
      QJsonObject found;
      waitUntil([&] {
        for (; seen < all.size(); ++seen) {
          auto* e = std::get_if<EventToUI::Event>(&all[seen].value);
          if (!e) continue;
          const QJsonObject o = QJsonDocument::fromJson(e->text.toUtf8()).object();
          if (o.value("name").toString() == name) {
            found = o;
            ++seen;
            return true;
          }
        }
        return false;
      });
      return found;
    }
    // Returns the next item of kind T and passes over the other kinds, or nullopt when the wait
    // runs out.
    template <class T>
    std::optional<T> next() {
      std::optional<T> found;
      waitUntil([&] {
        for (; seen < all.size(); ++seen) {
          if (auto* item = std::get_if<T>(&all[seen].value)) {
            found = *item;
            ++seen;
            return true;
          }
        }
        return false;
      });
      return found;
    }
    // Index of the first item not looked at yet, shared by event() and next(). Both move past what
    // they do not want and never go back, so a test must ask for items in the order they arrive.
    size_t seen = 0;
  };

  fs::path dir;
  app::models::PlatformFFI ffi{3};
};

TEST_F(SessionThroughTheBridge, FromLoginToClose) {
  auto& bridge = ffi.ffiBind();
  const QUuid session = QUuid::createUuid();
  EXPECT_EQ(bridge.sessionAddSync(session, "700800900", false, false, false, false, false, QString(), false,
                                  QString(), false, std::nullopt),
            QString());
  Items items;
  // The callbacks write to items by reference; it is declared first and so outlives the
  // subscription.
  auto subscription = bridge.sessionStart(session, "700800900")
                          .listen([&](EventToUI item) { items.all.push_back(std::move(item)); }, {},
                                  [&] { items.ended = true; });

  // The password is sent only after the core has asked for it on the stream.
  EXPECT_EQ(items.event("msgbox").value("type").toString(), "input-password");
  (void)bridge.sessionLogin(session, QString(), QString(), "open sesame",
                            false);  // not awaited, as the dialog does
  // As the login is not awaited, this event is the sign that it went through.
  const QJsonObject info = items.event("peer_info");
  EXPECT_EQ(info.value("hostname").toString(), "bench");
  EXPECT_EQ(info.value("platform").toString(), "Linux");

  // The cursor item and the shape the core keeps have exactly width x height pixels.
  const auto cursor = items.next<EventToUI::Cursor>();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->id, "arrow");
  // Four bytes a pixel: the 3 x 5 arrow has 60.
  EXPECT_EQ(cursor->colors.size(), cursor->width * cursor->height * 4);
  const auto shape = QCoro::waitFor(bridge.sessionGetCursorShape(session, "arrow"));
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->colors.size(), shape->width * shape->height * 4);
  EXPECT_EQ(QCoro::waitFor(bridge.sessionGetCursorShape(session, "gone")), std::nullopt);

  // Frames read in place with the size the core gives for each, across a resolution change:
  // the frame in flight keeps its size, the next one is smaller.
  std::vector<uint64_t> sizes;
  for (int frame = 0; frame < 3; ++frame) {
    // An Rgba item announces a frame. The frame is then measured, read and released, in that
    // order, and the size is asked for each time because it can change between frames.
    ASSERT_TRUE(items.next<EventToUI::Rgba>());
    const uint64_t size = ffi.getRgbaSize(session, 0);
    const auto bytes = ffi.getRgba(session, 0, size);
    ASSERT_TRUE(bytes);
    // Copied while the frame is still held; after nextRgba the bytes must not be used.
    std::vector<uint8_t> image(bytes->begin(), bytes->end());  // every byte of it, nothing past it
    EXPECT_EQ(image[size - 1], 255);
    sizes.push_back(size);
    if (frame == 0) {
      // The change comes while frame 0 is still held, so frame 0 counts 320 x 200 x 4 = 256000
      // bytes and the following ones 160 x 90 x 4 = 57600.
      QCoro::waitFor(bridge.sessionChangeResolution(session, 0, 160, 90));
      // Waiting for this event also passes over any frame item ahead of it, so the next round
      // takes one that came after the switch.
      EXPECT_EQ(items.event("switch_display").value("width").toString(), "160");
    }
    ffi.nextRgba(session, 0);
  }
  EXPECT_THAT(sizes, ElementsAre(320u * 200u * 4u, 160u * 90u * 4u, 160u * 90u * 4u));

  // A key and a click reach the computer.
  QCoro::waitFor(bridge.sessionHandleUiKeyEvent(session, "a", 4, 0, true));
  QCoro::waitFor(bridge.sessionHandleUiKeyEvent(session, "a", 4, 0, false));
  // Each input is awaited before the next is sent, which makes the order in the log predictable.
  QCoro::waitFor(bridge.sessionSendMouse(session, R"({"type":"down","buttons":"left","x":"0","y":"0"})"));
  QCoro::waitFor(bridge.sessionSendMouse(session, R"({"type":"up","buttons":"left","x":"0","y":"0"})"));
  // The text is handed over as a raw pointer and goes back through standin_free_text, once the
  // entries have been copied into kinds.
  char* log = standin_input_log("700800900");
  std::vector<std::string> kinds;
  for (const auto& entry : json::parse(log)) {
    // A key entry is labelled with its down flag, as in "key:true", and a mouse entry with the
    // type in its message, as in "mouse:down".
    kinds.push_back(
        entry["kind"].get<std::string>() + ":" +
        (entry["kind"] == "key" ? entry["down"].dump() : entry["msg"]["type"].get<std::string>()));
  }
  standin_free_text(log);
  EXPECT_THAT(kinds, ElementsAre("key:true", "key:false", "mouse:down", "mouse:up"));

  QCoro::waitFor(bridge.sessionClose(session));
  // The end of the stream is also reported through the event loop, so it may come after
  // sessionClose has finished.
  EXPECT_TRUE(waitUntil([&] { return items.ended; }));
  // A closed session answers with size 0 and no frame instead of throwing.
  EXPECT_EQ(ffi.getRgbaSize(session, 0), 0u);
  EXPECT_EQ(ffi.getRgba(session, 0, 1), std::nullopt) << "the frame in flight went with the session";
}

}  // namespace
