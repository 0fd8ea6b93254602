// The rules of the per-computer dialogs, without widgets: what the Host
// update dialog shows for each state, which wake ports pass, when an attempt
// button is enabled, the helper chooser's limit, and the ordered bodies.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "features/technician/model/create_group.h"
#include "features/technician/model/host_update.h"
#include "features/technician/model/wake.h"
#include "features/technician/model/wan_ip.h"

namespace technician_test {
namespace {

using namespace app::technician;

// Text that is not a valid JSON object gives an empty object without an error, so a typing slip in
// a literal shows only as a failed expectation.
QJsonObject json(const char* text) {
  return QJsonDocument::fromJson(text).object();
}

// Runs hostUpdateScreen() over one table, then checks separately the texts and the approving state
// that the table does not cover.
TEST(HostUpdateRules, StateGivesStatusNotesAndButtons) {
  const QJsonObject computer = json(R"({"id":"d1","siteName":"Front desk","version":"0.3.1"})");
  struct Case {
    const char* name;
    // No state means that nothing has been read yet, which differs from a state that was read and
    // is empty of updates.
    std::optional<const char*> state;
    std::optional<QString> error;
    QString installed, status, first;
    bool update;
    bool note;
  };
  const QString available = QStringLiteral("A Host update is available.");
  // The computer's own version, 0.3.1, is shown unless the state has an `installedVersion`, as in
  // the case with 0.3.9. Only an explicit `online` of false makes it the last known version; a
  // missing key does not. An activity hides the update button even when an update is available,
  // and a phase that is not recognised still reads as in progress.
  for (const Case& c : {
           Case{"nothing read", std::nullopt, std::nullopt, "Installed version: 0.3.1",
                "Checking for updates…", "Cancel", false, false},
           Case{"read failed", std::nullopt, QStringLiteral("Nope."), "Installed version: 0.3.1",
                "Could not check for updates.", "Cancel", false, false},
           Case{"no online key",
                R"({"available":{"version":"0.4","build":4},"installedVersion":"0.3.9"})",
                {},
                "Installed version: 0.3.9",
                available,
                "Cancel",
                true,
                false},
           Case{"offline with available",
                R"({"online":false,"available":{"version":"0.4","build":4}})",
                {},
                "Last known installed version: 0.3.1",
                available,
                "Cancel",
                true,
                true},
           Case{"current",
                R"({"online":true,"isCurrent":true,"latest":{"version":"0.4"}})",
                {},
                "Installed version: 0.3.1",
                "This computer already has the latest Host version. No update is needed.",
                "OK",
                false,
                false},
           Case{"nothing compatible",
                R"({"online":true})",
                {},
                "Installed version: 0.3.1",
                "No compatible update is currently available.",
                "Cancel",
                false,
                false},
           Case{"unknown phase",
                R"({"available":{"version":"0.4","build":4},"activity":{"phase":"rebooting"}})",
                {},
                "Installed version: 0.3.1",
                "Host update in progress.",
                "Run in background",
                false,
                true},
           Case{"pending without phase",
                R"({"pending":{}})",
                {},
                "Installed version: 0.3.1",
                "Update queued. Waiting for the Host.",
                "Run in background",
                false,
                true},
       }) {
    // Keeps a missing state as none instead of parsing it into an empty object, which would give a
    // different status.
    const std::optional<QJsonObject> state =
        c.state ? std::optional<QJsonObject>(json(*c.state)) : std::nullopt;
    const HostUpdateScreen s = hostUpdateScreen(computer, state, c.error, false);
    EXPECT_EQ(s.title, "Update Host · Front desk") << c.name;
    EXPECT_EQ(s.installed, c.installed) << c.name;
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.firstButton, c.first) << c.name;
    EXPECT_EQ(s.updateShown, c.update) << c.name;
    EXPECT_EQ(s.note.has_value(), c.note) << c.name;
  }
  const HostUpdateScreen offline = hostUpdateScreen(
      computer, json(R"({"online":false,"available":{"version":"0.4","build":4}})"), {}, false);
  EXPECT_TRUE(offline.note->endsWith("Update approval expires after one hour."));
  EXPECT_EQ(*offline.latest, "Latest version: 0.4");
  // The same state with the last argument true: the button stays, but is disabled, has another
  // label and comes with a progress bar.
  const HostUpdateScreen approving =
      hostUpdateScreen(computer, json(R"({"available":{"version":"0.4","build":4}})"), {}, true);
  EXPECT_EQ(approving.updateLabel, "Starting…");
  EXPECT_FALSE(approving.updateEnabled);
  EXPECT_TRUE(approving.progressBar);
  // A build given as the text "4" is not taken for the number 4; the result is a JSON null.
  EXPECT_EQ(hostUpdateBuild(json(R"({"available":{"build":"4"}})")), QJsonValue(QJsonValue::Null));
}

// 1023 and 65536 lie just outside the high range, and 8 lies between the two low ports. The
// Arabic-Indic nine is a digit in Unicode but not in ASCII, so it must fail, and the last text has
// 11 digits, more than the 9 that are parsed.
TEST(WakeRules, PortsOfSevenNineAndTheHighRangeOnly) {
  for (const char* ok : {"7", "9", "1024", "65535"}) EXPECT_TRUE(validWakePort(QString::fromUtf8(ok))) << ok;
  for (const char* bad : {"8", "1023", "65536", "0", "9x", "", "-9", " 9", "٩", "99999999999"})
    EXPECT_FALSE(validWakePort(QString::fromUtf8(bad))) << bad;
}

// Starts from options under which both methods are enabled and changes one thing in each case, so
// a wrong result points to a single rule.
TEST(WakeRules, AttemptButtonsFollowOptionsRequestsCooldownAndManualReadiness) {
  const QJsonObject ready = json(R"({"sameLan":{"ready":true,"manualAllowed":true,
      "manualHelpers":[{"id":"h1","eligible":true},{"id":"h2","eligible":false}]},"remote":{"port":9}})");
  // Replaces one whole top-level key in a copy of `ready`. The value is wrapped as {"v": …} so
  // that a bare `true` can be parsed as part of an object.
  auto with = [&](const char* key, const char* value) {
    QJsonObject o = ready;
    o.insert(QString::fromLatin1(key), QJsonDocument::fromJson(value).object().value("v"));
    return o;
  };
  struct Case {
    const char* name;
    std::optional<QJsonObject> options;
    bool loadError, inFlight;
    std::optional<QStringList> manual;
    QString port;
    bool helper, router;
  };
  const QStringList h1{"h1"};
  // A request or cooldown affects its own method only: a helper request with status "sent" is
  // still active and disables helper but not router, while "failed" is finished and disables
  // neither. A port of 8 stops only the router method. The manual cases change only helper: h2 is
  // not eligible, h9 is not in the list, and the last case replaces `sameLan` by one without
  // `manualAllowed`, so even the eligible h1 is refused.
  for (const Case& c : {
           Case{"ready", ready, false, false, {}, "9", true, true},
           Case{"no options", std::nullopt, false, false, {}, "9", false, false},
           Case{"load error", ready, true, false, {}, "9", false, false},
           Case{"in flight", ready, false, true, {}, "9", false, false},
           Case{"online", with("online", R"({"v":true})"), false, false, {}, "9", false, false},
           Case{"helper request sent",
                with("requests", R"({"v":{"helper":{"status":"sent"}}})"),
                false,
                false,
                {},
                "9",
                false,
                true},
           Case{"router finished",
                with("requests", R"({"v":{"router":{"status":"failed"}}})"),
                false,
                false,
                {},
                "9",
                true,
                true},
           Case{"router cooling",
                with("cooldownMs", R"({"v":{"router":1200}})"),
                false,
                false,
                {},
                "9",
                true,
                false},
           Case{"bad port", ready, false, false, {}, "8", true, false},
           Case{"manual eligible", ready, false, false, h1, "9", true, true},
           Case{"manual ineligible", ready, false, false, QStringList{"h1", "h2"}, "9", false, true},
           Case{"manual gone", ready, false, false, QStringList{"h9"}, "9", false, true},
           Case{"manual not allowed",
                with("sameLan", R"({"v":{"ready":true,"manualHelpers":[{"id":"h1","eligible":true}]}})"),
                false, false, h1, "9", false, true},
       }) {
    // The values are matched by position, so their order must follow the fields of
    // WakeMethodInputs.
    const WakeMethodInputs in{c.options, c.loadError, c.inFlight, c.manual, c.port};
    EXPECT_EQ(wakeMethodEnabled(in, "helper"), c.helper) << c.name;
    EXPECT_EQ(wakeMethodEnabled(in, "router"), c.router) << c.name;
  }
}

TEST(WakeRules, ChooserTakesAtMostAHundredEligibleHelpersAndSearchesGroups) {
  WakeHelperSelection selection;
  QList<QJsonObject> candidates;
  // 101 candidates, h0 to h100, one more than the limit. The first 100 are accepted and h100 is
  // refused.
  for (int i = 0; i < 101; ++i) candidates << QJsonObject{{"id", QString("h%1").arg(i)}, {"eligible", true}};
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(selection.toggle(candidates[i], true));
  EXPECT_FALSE(selection.toggle(candidates[100], true));
  EXPECT_EQ(selection.ids().size(), 100);
  EXPECT_TRUE(selection.saveEnabled(candidates, true));
  // The same full selection cannot be saved once the Wake dialog has closed.
  EXPECT_FALSE(selection.saveEnabled(candidates, false));
  EXPECT_FALSE(selection.toggle(QJsonObject{{"id", "x"}, {"eligible", false}}, true));
  // Removing h0 leaves 99, so h100 now fits and is appended at the end.
  EXPECT_TRUE(selection.toggle(candidates[0], false));
  EXPECT_TRUE(selection.toggle(candidates[100], true));
  EXPECT_EQ(selection.ids().back(), "h100");

  // The third row has text where its groups should be; it must count as having no groups and still
  // be found by its name.
  const QList<QJsonObject> rows = {json(R"({"id":"a","name":"Front Desk","groups":[{"name":"Office"}]})"),
                                   json(R"({"id":"b","name":"Till","groups":[{"name":"Shop Floor"}]})"),
                                   json(R"({"id":"c","name":"Lab","groups":"mistyped"})")};
  auto ids = [](const QList<QJsonObject>& list) {
    QStringList out;
    for (const QJsonObject& o : list) out << o.value("id").toString();
    return out;
  };
  EXPECT_EQ(ids(wakeChooserMatches(rows, "OFFICE")), QStringList{"a"});
  // Matches across the border of name and group: the text searched is "till shop floor".
  EXPECT_EQ(ids(wakeChooserMatches(rows, "till shop")), QStringList{"b"});
  // The parentheses around the list are needed, because the macro would take its commas as
  // separators between arguments.
  EXPECT_EQ(ids(wakeChooserMatches(rows, "")), (QStringList{"a", "b", "c"}));
}

// Compares the dumped text and not the parsed values, so the order of the keys is checked as well.
TEST(WakeRules, AttemptBodiesKeepTheirKeysAndLabelsReadLeniently) {
  // A manual selection is passed but must not appear in a router body.
  EXPECT_EQ(wakeAttemptBody("router", 9, QStringList{"h1"}).dump(), R"({"method":"router","port":9})");
  EXPECT_EQ(wakeAttemptBody("helper", 0, std::nullopt).dump(), R"({"method":"helper"})");
  // The ids keep the order of the selection, b before a, and are not sorted.
  EXPECT_EQ(wakeAttemptBody("helper", 0, QStringList{"b", "a"}).dump(),
            R"({"method":"helper","helperIds":["b","a"]})");
  EXPECT_EQ(wakeDeliveryLabel("rate_limited"), "Too many recent attempts");
  EXPECT_EQ(wakeDeliveryLabel("exploded"), "Waiting for result");
  // The second row has no address and no prefix; both stay empty around the separators and the row
  // is not dropped.
  EXPECT_EQ(
      wakeAdapterLines({json(R"({"address":"10.0.0.2","prefix":24,"mac":"aa"})"), json(R"({"mac":"bb"})")}),
      "10.0.0.2/24 · aa\n/ · bb");
  // Mistyped rows read as no rows.
  const std::optional<QJsonObject> options = json(R"({"sameLan":{"manualHelpers":[1,"x",{"id":"h"}]}})");
  // Of the three entries the number and the text are skipped, which leaves the one object.
  EXPECT_EQ(wakeManualCandidates(options).size(), 1);
  // An object in place of the array gives no candidates, not one.
  EXPECT_TRUE(wakeManualCandidates(json(R"({"sameLan":{"manualHelpers":{"id":"h"}}})")).isEmpty());
}

TEST(WanIpRules, AddressOfflineNoteAndReportTime) {
  EXPECT_EQ(wanIpScreen(WanIpFetch::running, {}).text, "Checking WAN IP…");
  EXPECT_FALSE(wanIpScreen(WanIpFetch::failed, {}).address);
  // The observed time is present but must be ignored, because there is no address for it to
  // describe.
  const WanIpScreen empty = wanIpScreen(WanIpFetch::done, json(R"({"ip":"","observedAt":1000})"));
  EXPECT_FALSE(empty.address);
  EXPECT_FALSE(empty.lastReported);
  const WanIpScreen online = wanIpScreen(WanIpFetch::done, json(R"({"ip":"203.0.113.5","online":true})"));
  EXPECT_EQ(*online.address, "203.0.113.5");
  EXPECT_FALSE(online.offline);
  EXPECT_FALSE(online.lastReported);
  // The `online` key is missing, which counts as offline, so the address comes with both the note
  // and a report time.
  const WanIpScreen offline =
      wanIpScreen(WanIpFetch::done, json(R"({"ip":"203.0.113.5","observedAt":1767268800000})"));
  EXPECT_TRUE(offline.offline);
  ASSERT_TRUE(offline.lastReported);
  // Only the fixed start is compared, since the date and time after it depend on the time zone and
  // locale of the machine.
  EXPECT_TRUE(offline.lastReported->startsWith("Last reported: "));
}

// The group id is used only when the flag is true, and it then takes the place of `userIds`; with
// the flag false the given g1 is left out.
TEST(CreateGroupRules, BodyKeysInOrderAndSearchAcrossNameAndEmail) {
  EXPECT_EQ(createGroupBody("Night shift", "d1", false, "g1", {"u2", "u1"}).dump(),
            R"({"name":"Night shift","deviceIds":["d1"],"userIds":["u2","u1"]})");
  EXPECT_EQ(createGroupBody("Night shift", "d1", true, "g1", {"u2"}).dump(),
            R"({"name":"Night shift","deviceIds":["d1"],"inheritGroupId":"g1"})");
  // Without any users `userIds` is still written, as an empty array.
  EXPECT_EQ(createGroupBody("N", "d1", false, {}, {}).dump(),
            R"({"name":"N","deviceIds":["d1"],"userIds":[]})");
  const QList<QJsonObject> users = {json(R"({"id":"a","name":"Bo Marsh","email":"bo@x.test"})"),
                                    json(R"({"id":"b","name":"Cyd","email":"CYD@x.test"})")};
  EXPECT_EQ(createGroupMatches(users, "marsh bo@").size(), 1);
  EXPECT_EQ(createGroupMatches(users, "cyd@").front().value("id").toString(), "b");
  EXPECT_EQ(createGroupMatches(users, "").size(), 2);
  // The trailing space is part of the search and is not trimmed: both emails contain an x, but a
  // dot follows it.
  EXPECT_TRUE(createGroupMatches(users, "x ").isEmpty());
}

}  // namespace
}  // namespace technician_test
