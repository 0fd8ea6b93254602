// Presence by the server's clock as time passes on a fake clock, and the
// lenient reading of the fleet records.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/clock.h"
#include "core/consts.h"
#include "session/glimmerstead_presence.h"
#include "session/glimmerstead_records.h"
#include "testing/fake_clock.h"

namespace {

using app::models::GlimmersteadPresence;
using app::models::GlimmersteadStatus;
using namespace std::chrono_literals;

QJsonObject json(const QByteArray& text) {
  return QJsonDocument::fromJson(text).object();
}

TEST(FleetPresence, StatusFollowsTheServersClockAsTimePasses) {
  // Server time in milliseconds. The records state their limits relative to it, so the expected
  // statuses depend on the time passed alone.
  const qint64 server = 1767268800000;
  struct Case {
    const char* name;
    QString record;
    // Status right after the answer, after 999 ms, 1000 ms, 9999 ms, 10000 ms and 15000 ms.
    std::array<GlimmersteadStatus, 6> statuses;
  };
  using S = GlimmersteadStatus;
  auto rec = [](const QString& keys) { return QStringLiteral("{\"id\":\"c\",%1}").arg(keys); };
  // A record online at the answer turns to checking once its limit is reached: seen 65 s before,
  // it reaches 75 s after 10000 ms. One already past its limit stays offline until the answer
  // itself is 15 s old. A missing "revoked" or a true "paused" means offline throughout, whatever
  // the limits say. A limit sent as text does not count as one.
  const std::vector<Case> cases = {
      {"window of one second",
       rec(QStringLiteral("\"revoked\":0,\"onlineUntil\":%1").arg(server + 1000)),
       {S::online, S::online, S::checking, S::checking, S::checking, S::checking}},
      {"last seen 65 s before",
       rec(QStringLiteral("\"revoked\":0,\"lastSeen\":%1").arg(server - 65000)),
       {S::online, S::online, S::online, S::online, S::checking, S::checking}},
      {"last seen 75 s before",
       rec(QStringLiteral("\"revoked\":0,\"lastSeen\":%1").arg(server - 75000)),
       {S::offline, S::offline, S::offline, S::offline, S::offline, S::checking}},
      {"revoked absent",
       rec(QStringLiteral("\"onlineUntil\":%1").arg(server + 60000)),
       {S::offline, S::offline, S::offline, S::offline, S::offline, S::offline}},
      {"paused though online",
       rec(QStringLiteral("\"paused\":true,\"revoked\":0,\"online\":true,\"onlineUntil\":%1")
               .arg(server + 60000)),
       {S::offline, S::offline, S::offline, S::offline, S::offline, S::offline}},
      {"limit as text",
       rec(QStringLiteral("\"revoked\":0,\"onlineUntil\":\"%1\"").arg(server + 60000)),
       {S::offline, S::offline, S::offline, S::offline, S::offline, S::checking}},
  };
  // Each pair of neighbours straddles a limit by one millisecond: 999 and 1000 the one-second
  // window, 9999 and 10000 the 75 s since last seen. The final 15000 is the age at which an answer
  // goes stale.
  const std::array<qint64, 6> at = {0, 999, 1000, 9999, 10000, 15000};
  for (const Case& c : cases) {
    app::models::FakeClock clock;
    GlimmersteadPresence presence(clock);
    const QJsonObject record = QJsonDocument::fromJson(c.record.toUtf8()).object();
    // Without server time no limit can be judged, so the status is checking, except where the
    // record alone already decides for offline.
    EXPECT_EQ(presence.status(record),
              record.contains("revoked") && !record.value("paused").toBool() ? S::checking : S::offline)
        << c.name << ": before any answer";
    // The time passed has to be counted from the answer. Were it counted from the start of the
    // clock, these 3 s would shift each limit below.
    clock.advance(3s);  // the stopwatch is not the server's clock
    presence.received(json(QStringLiteral("{\"serverTime\":%1.75}").arg(server).toUtf8()));
    // The fraction .75 is cut off; rounding would give one millisecond more.
    EXPECT_EQ(presence.serverNow(), server);
    qint64 passed = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
      // The clock moves by differences, since the times in the table count from the answer: 0,
      // 999, 1, 8999, 1 and 5000 ms.
      clock.advance(std::chrono::milliseconds(at[i] - passed));
      passed = at[i];
      EXPECT_EQ(presence.status(record), c.statuses[i]) << c.name << " after " << at[i] << " ms";
    }
  }
}

TEST(FleetPresence, AgeServerTimeAndForgetting) {
  app::models::FakeClock clock;
  GlimmersteadPresence presence(clock);
  EXPECT_EQ(presence.ageMilliseconds(), 0);
  // Last seen at the very moment of the answer, so its 75 s are far from over. What ends the
  // online status below is the age of the answer.
  const QJsonObject online = json(R"({"id":"a","revoked":0,"online":true,"lastSeen":1767268800000})");
  presence.received(json(R"({"serverTime":1767268800000})"));
  clock.advance(14999ms);
  EXPECT_EQ(presence.ageMilliseconds(), 14999);
  EXPECT_EQ(presence.status(online), GlimmersteadStatus::online);
  // The snapshot joins id and status with a bar. The second record has no "revoked" and therefore
  // reads as offline.
  EXPECT_EQ(app::models::statusSnapshot(QJsonArray{online, json(R"({"id":"b"})")}, presence),
            "a:GlimmersteadStatus.online|b:GlimmersteadStatus.offline");
  // This completes 15000 ms, the first age at which the answer no longer counts as fresh.
  clock.advance(1ms);
  EXPECT_EQ(presence.status(online), GlimmersteadStatus::checking);

  // A serverTime that is no number changes nothing.
  EXPECT_THROW(presence.received(json(R"({"serverTime":"1767268800000"})")), std::invalid_argument);
  // The age still counts from the last good answer, so the refused one neither restarted the
  // stopwatch nor cleared it.
  EXPECT_EQ(presence.ageMilliseconds(), 15000);

  // Without one, this computer's clock stands in.
  presence.received(json(R"({"devices":[]})"));
  EXPECT_EQ(presence.serverNow(), clock.now().toMSecsSinceEpoch());
  presence.forget();
  EXPECT_FALSE(presence.hasServerTime());
  // Forgetting brings back the state before the first answer, in which a record that is not ruled
  // out reads as checking.
  EXPECT_EQ(presence.status(online), GlimmersteadStatus::checking);
  EXPECT_EQ(app::models::statusSnapshot(QJsonArray{}, presence), "");
}

TEST(FleetRecords, ReadsFailOnTheWrongShapeAndNamesFallBack) {
  using app::models::groupList;
  using app::models::inventoryDevices;
  // An entry needs to be an object but not to have an id; the empty one is counted as well.
  EXPECT_EQ(inventoryDevices(json(R"({"devices":[{"id":"a"},{}]})")).size(), 2);
  // The device list must be present and an array, and one entry that is no object fails the whole
  // read.
  for (const char* bad : {R"({})", R"({"devices":{}})", R"({"devices":[{"id":"a"},3]})"})
    EXPECT_THROW(inventoryDevices(json(bad)), std::invalid_argument) << bad;
  // A missing group list is an empty one, in contrast to the device list above, whose absence
  // throws.
  EXPECT_EQ(groupList(json(R"({})")).size(), 0);
  EXPECT_EQ(groupList(json(R"({"groups":[{"id":"g","name":"G"}]})")).size(), 1);
  // Groups are read more strictly than devices: each needs an id, and it must be text.
  for (const char* bad : {R"({"groups":[{"id":7}]})", R"({"groups":[{"name":"G"}]})", R"({"groups":"x"})"})
    EXPECT_THROW(groupList(json(bad)), std::invalid_argument) << bad;

  struct Name {
    const char* record;
    const char* name;
  };
  // The site name is trimmed and wins unless it is blank or null. Then comes the computer's name,
  // and the fixed words stand in when that key is absent. A computer's name that is present but
  // empty is taken as it is, hence the empty result in the last row.
  for (const Name& c : std::vector<Name>{{R"({"siteName":"  Front desk ","pcName":"pc"})", "Front desk"},
                                         {R"({"siteName":"   ","pcName":"pc-7"})", "pc-7"},
                                         {R"({"siteName":"   "})", "Remote computer"},
                                         {R"({"siteName":null,"pcName":""})", ""}})
    EXPECT_EQ(app::models::computerDisplayName(json(c.record)), c.name) << c.record;

  // The relay part is built from the service host, so the expected texts follow that constant.
  const QString relay = QStringLiteral("/r@") + app::kServiceHost + QStringLiteral(":21216");
  EXPECT_EQ(app::models::peerTextOf(json(R"({"velmoranId":"123456"})")), "123456" + relay);
  EXPECT_EQ(app::models::peerTextOf(json(R"({"velmoranId":"1234567890123456"})")),
            "1234567890123456" + relay);
  // The id must be text made of digits. The accepted 6 and 16 digits above and the refused 5 and
  // 17 here fix both ends of the range.
  for (const char* bad :
       {R"({})", R"({"velmoranId":null})", R"({"velmoranId":123456789})", R"({"velmoranId":"12345"})",
        R"({"velmoranId":"12345678901234567"})", R"({"velmoranId":"12345a7"})"})
    EXPECT_FALSE(app::models::peerTextOf(json(bad))) << bad;
}

TEST(FleetRecords, AccountFlagsCountOnlyWhenExactlyTrue) {
  using app::models::canManageUsers;
  using app::models::hasCapability;
  EXPECT_TRUE(hasCapability(json(R"({"capabilities":{"quickSupport":true}})"), "quickSupport"));
  // Neither 1 nor the text "true" passes for true, and capabilities given as an array grant
  // nothing.
  for (const char* no : {R"({})", R"({"capabilities":{"quickSupport":1}})", R"({"capabilities":[true]})",
                         R"({"capabilities":{"quickSupport":"true"}})"})
    EXPECT_FALSE(hasCapability(json(no), "quickSupport")) << no;
  // Two things are needed together: an administrator's role, by either of the two keys, and the
  // capability. The refusals below leave out one of them at a time.
  EXPECT_TRUE(canManageUsers(json(R"({"role":"admin","capabilities":{"manageUsers":true}})")));
  EXPECT_TRUE(canManageUsers(json(R"({"userLevel":"end_user_admin","capabilities":{"manageUsers":true}})")));
  EXPECT_FALSE(canManageUsers(json(R"({"role":"admin"})")));
  EXPECT_FALSE(canManageUsers(json(R"({"userLevel":"end_user","capabilities":{"manageUsers":true}})")));
  // A name of blanks counts as none, and the address takes its place.
  EXPECT_EQ(app::models::accountLabel(json(R"({"name":"  ","email":"t@x"})")), "t@x");
  EXPECT_EQ(app::models::accountLabel(json(R"({"name":"Ada","email":"t@x"})")), "Ada");
}

}  // namespace
