// The records a session keeps: displays and resolutions read from the peer's
// texts, the data a tab carries to another window, the quality figures and the
// per-peer states.
#include <gtest/gtest.h>

#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using namespace app::models;

// The expected order is wider first and, at equal width, taller first, so 1920x1200 precedes
// 1920x1080. The 0x720 entry goes because one zero side is enough to drop it.
TEST(PeerRecords, ResolutionsAreSortedAndEmptyOnesDropped) {
  const QList<Resolution> expected{{2560, 1440}, {1920, 1200}, {1920, 1080}};
  const char* list =
      R"([{"width":1920,"height":1080},{"width":0,"height":720},{"width":2560,"height":1440},{"width":1920,"height":1200}])";
  EXPECT_EQ(parseResolutions(list), expected);
  // The same list is accepted bare or wrapped in an object under "resolutions"; a value there that
  // is no list throws instead of reading as empty.
  EXPECT_EQ(parseResolutions(QStringLiteral("{\"resolutions\":%1}").arg(list)), expected);
  EXPECT_THROW(parseResolutions("{\"resolutions\":3}"), std::runtime_error);
  EXPECT_EQ(Resolution({1920, 1080}).toString(), "Resolution(1920,1080)");
}

TEST(PeerRecords, DisplayScaleAndTheRectangleOfSeveral) {
  struct Case {
    const char* json;
    // Scale is width over scaled_width, 3840 / 1920 = 2. A zero divisor gives 1, and so does a
    // ratio below one (1280 / 1920). A number sent as text still counts.
    double scale;
  } cases[] = {
      {R"({"width":3840,"scaled_width":1920})", 2.0},
      {R"({"width":3840,"scaled_width":0})", 1.0},
      {R"({"width":1280,"scaled_width":1920})", 1.0},
      {R"({"width":3840,"scaled_width":"1920"})", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_DOUBLE_EQ(evtToDisplay(QJsonDocument::fromJson(c.json).object()).scale, c.scale);
  }
  Display a;
  a.width = 1920, a.height = 1080;
  Display b;
  b.x = 1920, b.width = 1280, b.height = 1024;
  // The rectangle is the union of both: b starts at 1920 and is 1280 wide, so the right edge is
  // 3200, and the taller display sets the height of 1080.
  EXPECT_EQ(displaysRect({a, b}, false, "Mac OS"), QRectF(0, 0, 3200, 1080));
  b.scale = 2;
  // Scaling divides b's size but not its origin: 1920 + 1280 / 2 = 2560. Its height becomes 512,
  // so a still sets 1080.
  EXPECT_EQ(displaysRect({a, b}, true, "Mac OS"), QRectF(0, 0, 2560, 1080));
  EXPECT_EQ(displaysRect({a, b}, false, "Linux"), QRectF(0, 0, 2560, 1080))
      << "a Linux peer is always scaled";
  // No displays means no rectangle at all, which callers must tell apart from an empty one.
  EXPECT_FALSE(displaysRect({}, false, "Mac OS"));
}

TEST(PeerRecords, CachedDataTravelsAsTextAndRefusesWrongTypes) {
  const CachedPeerData fresh;
  // The whole text is compared, so renaming, reordering or adding a field fails here.
  EXPECT_EQ(
      fresh.toString(),
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})");
  EXPECT_EQ(CachedPeerData::fromString(fresh.toString()), fresh);

  CachedPeerData full;
  full.peerInfo = QJsonObject{{"hostname", "h"}, {"displays", "[]"}};
  full.lastCursorId = QJsonObject{{"id", "3"}};
  full.permissions = {{"keyboard", false}, {"clipboard", true}};
  full.secure = true;
  // The quotes inside the value check that the writer escapes them and the reader restores them.
  full.streamType = "a \"quoted\" type";
  EXPECT_EQ(CachedPeerData::fromString(full.toString()), full);

  // One field of the wrong type refuses the whole record; it is not replaced by a default. The
  // text is copied into a new QString because replace edits in place.
  EXPECT_FALSE(CachedPeerData::fromString(
      QString(fresh.toString()).replace("\"secure\":false", "\"secure\":\"true\"")));
  EXPECT_FALSE(CachedPeerData::fromString(
      QString(fresh.toString()).replace("\"permissions\":{}", "\"permissions\":{\"k\":1}")));
  // Missing fields refuse the record too, even when those present are well formed.
  EXPECT_FALSE(CachedPeerData::fromString(R"({"peerInfo":{}})"));
  EXPECT_FALSE(CachedPeerData::fromString("not json"));
}

TEST(PeerRecords, FrameRatesFollowTheDisplaysShown) {
  runner_test::ensureApp();
  app::WindowContext ctx(1);
  FFI ffi(ctx);
  PeerInfo& peer = *ffi.ffiModel->peerInfo;
  peer.setDisplays({Display{}, Display{}, Display{}});
  QualityMonitorModel& q = *ffi.qualityMonitorModel;
  int notified = 0;
  QObject::connect(&q, &QualityMonitorModel::changed, [&] { ++notified; });
  // Three displays are set but only 0 and 1 have a rate, which leaves display 2 to show both ways
  // a missing figure is handled.
  const QJsonObject rates{{"fps", R"({"0":30,"1":25})"}};

  // With -1 every display is listed in order, and the one without a rate reads 0.
  peer.currentDisplay = -1;
  q.updateQualityStatus(rates);
  EXPECT_EQ(q.data().fps, QString("30 25 0"));
  peer.currentDisplay = 1;
  q.updateQualityStatus(rates);
  EXPECT_EQ(q.data().fps, QString("25"));
  peer.currentDisplay = 2;
  q.updateQualityStatus(rates);
  EXPECT_EQ(q.data().fps, QString("25")) << "no figure for the display shown";

  q.updateQualityStatus({{"speed", "1 kB/s"}});
  // An empty text leaves the earlier speed standing, yet the update is still announced.
  q.updateQualityStatus({{"speed", ""}});
  EXPECT_EQ(q.data().speed, QString("1 kB/s"));
  // Three rate updates and two speed updates make five: a signal is sent even when no figure
  // changed.
  EXPECT_EQ(notified, 5);
  // A malformed figure ends the update where it is, unannounced.
  q.updateQualityStatus({{"speed", "2 kB/s"}, {"fps", "[1]"}, {"delay", "9 ms"}});
  // Speed is read before the malformed fps and so keeps its new value, while delay comes after it
  // and is never reached.
  EXPECT_EQ(q.data().speed, QString("2 kB/s"));
  EXPECT_FALSE(q.data().delay);
  EXPECT_EQ(notified, 5);
}

TEST(PeerRecords, ElevationIsOfferedToWindowsPeersWithoutSecureAttention) {
  PeerInfo peer;
  ElevationModel e;
  struct Case {
    const char* platform;
    bool sas, offered;
  } cases[] = {{"Windows", false, true}, {"Windows", true, false}, {"Mac OS", false, false}};
  // The same model serves all cases, so the later two also show that the offer made in the first
  // does not linger.
  for (const Case& c : cases) {
    peer.platform = c.platform;
    peer.sasEnabled = c.sas;
    e.setRunning(true);
    e.onPeerInfo(peer);
    EXPECT_EQ(e.showRequestMenu(), c.offered) << c.platform << c.sas;
  }
}

TEST(PeerStates, InitResetsAllButThePrivacyModeAndIdsDoNotMix) {
  DependencyContainer c;
  initSharedStates(c, "12");
  // "12" is a prefix of "123", so a careless key would let the two peers share states.
  initSharedStates(c, "123");
  BlockInputState::find(c, "12")->setValue(true);
  KeyboardEnabledState::find(c, "12")->setValue(false);
  UnreadChatCountState::find(c, "12")->setValue(4);
  PeerPrivacyModeState::find(c, "12")->setValue("privacy_mode_impl_mag");
  EXPECT_FALSE(BlockInputState::find(c, "123")->value());

  // A second init puts existing states back to their defaults: input unblocked, keyboard enabled,
  // no unread chats. Only the privacy mode set above survives.
  initSharedStates(c, "12");
  EXPECT_FALSE(BlockInputState::find(c, "12")->value());
  EXPECT_TRUE(KeyboardEnabledState::find(c, "12")->value());
  EXPECT_EQ(UnreadChatCountState::find(c, "12")->value(), 0);
  EXPECT_EQ(PeerPrivacyModeState::find(c, "12")->value(), "privacy_mode_impl_mag");

  removeSharedStates(c, "12");
  // Removing an id that was never registered must be harmless.
  removeSharedStates(c, "never");
  EXPECT_EQ(BlockInputState::find(c, "12"), nullptr);
  EXPECT_NE(BlockInputState::find(c, "123"), nullptr);

  RemoteCountState::init(c);
  RemoteCountState::find(c)->setValue(3);
  RemoteCountState::init(c);
  // Init sets an existing count back to 1, not to 0, and does not keep the 3.
  EXPECT_EQ(RemoteCountState::find(c)->value(), 1);

  ConnectionTypeState::init(c, "12");
  ConnectionTypeState::find(c, "12")->setSecure(true);
  // Unlike the states above, a second init here changes nothing. Knowing only the secure half does
  // not make the type valid.
  ConnectionTypeState::init(c, "12");
  EXPECT_EQ(ConnectionTypeState::find(c, "12")->secure.value(), "secure") << "kept as it was";
  EXPECT_FALSE(ConnectionTypeState::find(c, "12")->isValid());
}

}  // namespace
}  // namespace session_test
