// The fleet view's and list's decisions on records as the server sends them,
// mistyped ones among them.
#include "features/technician/model/fleet.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "features/technician/model/computer_list_model.h"

namespace technician_test {
namespace {

using namespace app::technician;

// Feeds small JSON records to the functions that decide what the fleet page shows: filtering,
// summary texts, sort order, icons, badges and menu entries. Short helpers build the input and
// flatten the results to string lists, so a whole order or menu is compared at once. Tables hold
// the cases, and wrongly typed fields stand among the valid ones. The sort test is one long
// sequence on a single model, where a heading press builds on the one before. A slip in the JSON
// text gives an empty object and no error, so a surprising result may start there.
QJsonObject record(const char* json) {
  return QJsonDocument::fromJson(json).object();
}

QJsonArray array(std::initializer_list<QJsonObject> items) {
  QJsonArray a;
  for (const QJsonObject& o : items) a.append(o);
  return a;
}

// Presence by id: the ids online now, checking, and last reported online.
PresenceTests presence(QSet<QString> online, QSet<QString> checking = {}, QSet<QString> reported = {}) {
  // The ID set is captured by value, because the returned tests outlive the arguments of
  // presence().
  auto in = [](QSet<QString> ids) {
    return [ids](const QJsonObject& c) { return ids.contains(fieldText(c, "id")); };
  };
  return {in(online), in(checking), in(reported)};
}

// Uses fieldText() because it also turns a number into text: the record with ID 5 appears as "5",
// where QJsonValue::toString() would give an empty string.
QStringList idsOf(const QJsonArray& computers) {
  QStringList ids;
  for (const QJsonValue& v : computers) ids << fieldText(v.toObject(), "id");
  return ids;
}

const QJsonArray kGroups =
    array({record(R"({"id":"g1","name":"Office"})"), record(R"({"id":"g2","name":"Site"})")});

// Only a and b belong to a group in kGroups. The groups of c are text instead of a list, those of
// d are an unlisted ID and a number, and the last record has none.
QJsonArray fleet() {
  return array({
      record(
          R"({"id":"a","pcName":"FRONT-PC","siteName":"Front desk","groupName":"Office","groups":[{"id":"g1"}]})"),
      record(R"({"id":"b","pcName":"studio-mac","siteName":"Studio","groups":[{"id":"g2"}]})"),
      // Mistyped: a number for a name, a list for a name, text for the groups.
      record(R"({"id":"c","pcName":42,"siteName":["x"],"groupName":null,"groups":"g1"})"),
      record(R"({"id":"d","pcName":"lab","siteName":"Lab","groups":[{"id":"g-gone"},{"id":7}]})"),
      record(R"({"id":5,"pcName":"kiosk","siteName":"Kiosk"})"),
  });
}

TEST(FleetView, FiltersAndSummaries) {
  const PresenceTests p = presence({"a", "d"}, {"c"}, {"a", "c"});
  const PresenceTests settled = presence({"a", "d"});
  struct Case {
    const char* name;
    QString search;
    QSet<QString> hidden;
    bool onlineOnly;
    QStringList ids;
    QString summary;  // with one status checking
  };
  // One computer still being checked switches the whole line to the last reported state. The 2
  // counts a and c, the reported ones; d is online now but was not reported. The 5 is the whole
  // fleet.
  const QString delayed = QStringLiteral("Status delayed \u00b7 Last reported 2 online \u00b7 5 enrolled");
  // Names are searched as one text joined by blanks: "studio-mac" and "Studio" give a text that
  // holds "mac studio". Unticking g1 leaves b alone, since c, d and 5, in no known group, vanish
  // as soon as a group is hidden. Online only keeps c on its last report while it is being
  // checked, and d because it is online now.
  const Case cases[] = {
      {"everything", "", {}, false, {"a", "b", "c", "d", "5"}, delayed},
      {"blanks count as no search", "   ", {}, false, {"a", "b", "c", "d", "5"}, delayed},
      {"by site name", "front", {}, false, {"a"}, "Showing 1 results for \u201cfront\u201d"},
      {"by group name, as typed", " OFFICE ", {}, false, {"a"}, "Showing 1 results for \u201cOFFICE\u201d"},
      {"without a group name", "studio", {}, false, {"b"}, "Showing 1 results for \u201cstudio\u201d"},
      {"a number as a name", "42", {}, false, {"c"}, "Showing 1 results for \u201c42\u201d"},
      {"across the blank", "mac studio", {}, false, {"b"}, "Showing 1 results for \u201cmac studio\u201d"},
      {"nothing found", "zzz", {}, false, {}, "Showing 0 results for \u201czzz\u201d"},
      {"one group unticked", "", {"g1"}, false, {"b"}, delayed},
      {"every group unticked", "", {"g1", "g2"}, false, {}, delayed},
      {"online only keeps the last reported of checking ones", "", {}, true, {"a", "c", "d"}, delayed},
      {"all three", "o", {"g2"}, true, {"a"}, "Showing 1 results for \u201co\u201d"},
  };
  const QJsonArray computers = fleet();
  for (const Case& c : cases) {
    const QJsonArray shown = filterComputers(computers, {c.search, c.hidden, c.onlineOnly}, kGroups, p);
    EXPECT_EQ(idsOf(shown), c.ids) << c.name;
    // The number of shown rows matters to the text only during a search. With g1 unticked one row
    // is left, yet the summary still says 5 enrolled.
    EXPECT_EQ(fleetSummary(computers, int(shown.size()), c.search, p), c.summary) << c.name;
  }
  EXPECT_EQ(fleetSummary(computers, 5, "", settled), QStringLiteral("2 online \u00b7 5 enrolled"));
  // An empty result has two causes with two texts: filters that hide a fleet that is there, and a
  // fleet with no computers at all.
  EXPECT_EQ(emptyListText(computers), "No computers match your filters.");
  EXPECT_EQ(emptyListText({}),
            "No computers assigned. Install Host on a computer and sign in during setup, or ask your "
            "administrator for access.");
  EXPECT_EQ(groupFilterLabel(kGroups, {"g1", "g2"}), "Groups (0/2)");
  EXPECT_EQ(groupFilterLabel(kGroups, {}), "Groups (2/2)");
  EXPECT_EQ(keptHiddenGroupIds({"g1", "g-gone"}, kGroups), QSet<QString>{"g1"});
  // With a single group left, the hidden set is emptied although g1 still exists. The line above
  // drops just the ID of the group that is gone.
  EXPECT_EQ(keptHiddenGroupIds({"g1"}, array({record(R"({"id":"g1","name":"Office"})")})), QSet<QString>{});
}

TEST(ComputerList, OrdersByRecencyStatusOrAColumnWithTieBreaks) {
  // By recency, old counts with 9000, its later time, and week with 5000. A negative number, the
  // text "9999" and an object are no usable times, so those records fall in with the ones that
  // have none, ordered by name and then ID.
  const QJsonArray computers = array({
      record(R"({"id":"week","siteName":"Week","pcName":"w","groupName":"B","enrolledAt":5000})"),
      record(R"({"id":"2","siteName":"b","pcName":"x","lastConnectedAt":-5})"),
      record(
          R"({"id":"old","siteName":"Old","pcName":"o","groupName":"a","enrolledAt":1000,"lastConnectedAt":9000})"),
      record(R"({"id":"1","siteName":"b","pcName":"x","lastConnectedAt":"9999"})"),
      record(R"({"id":"z","siteName":"A","pcName":"Y","paused":true,"hostUpdate":{"phase":"queued"}})"),
      record(R"({"id":"p","siteName":"P","paused":true,"enrolledAt":{}})"),
  });
  const PresenceTests p = presence({"old", "1"}, {"week"});
  ComputerListModel model;
  auto order = [&] {
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i) ids << model.at(i).id;
    return ids;
  };
  int jumps = 0;
  QObject::connect(&model, &ComputerListModel::sortChanged, [&] { ++jumps; });
  // The signal is connected before this first load, so the count of 6 further down, one per
  // heading press, also shows that loading announces no sort change.
  model.setComputers(computers, p, 1);
  // Connected yesterday beats enrolled last week; the rest by name, then id.
  EXPECT_EQ(order(), QStringList({"old", "week", "z", "1", "2", "p"}));

  model.pressHeading(SortColumn::status);
  // Statuses sort by their text. z is both paused and queued for an update, and the update wins. 1
  // and old are both online, and "b" comes before "Old" when case is ignored.
  EXPECT_EQ(order(), QStringList({"week", "2", "1", "old", "p", "z"}))
      << "Checking…, Offline, Online, Paused, Updating; ties by name and id";
  model.pressHeading(SortColumn::status);
  EXPECT_EQ(order(), QStringList({"z", "p", "old", "1", "2", "week"}))
      << "descending negates the tie-breaks too";

  model.pressHeading(SortColumn::siteName);
  // A new column starts ascending again. Plain character order would put the capitals Old, P and
  // Week before b.
  EXPECT_EQ(order(), QStringList({"z", "1", "2", "old", "p", "week"}));
  model.pressHeading(SortColumn::siteName);
  EXPECT_EQ(order(), QStringList({"week", "p", "old", "2", "1", "z"})) << "pressed twice: Z to A";
  model.pressHeading(SortColumn::groupName);
  EXPECT_FALSE(model.descending());
  EXPECT_EQ(order(), QStringList({"z", "1", "2", "p", "old", "week"})) << "absent groups first, in any case";
  model.pressHeading(SortColumn::pcName);
  // p has no pcName and comes first; 1 and 2 share x and fall back to their IDs.
  EXPECT_EQ(order(), QStringList({"p", "old", "week", "1", "2", "z"}));
  EXPECT_EQ(jumps, 6);

  model.setComputers(computers, p, 1);
  EXPECT_EQ(model.sortColumn(), SortColumn::pcName) << "a background read keeps the sort";
  // The third argument is the generation: the same number keeps the chosen column, a new one drops
  // it.
  model.setComputers(computers, p, 2);
  EXPECT_EQ(model.sortColumn(), SortColumn::none);
  EXPECT_EQ(order(), QStringList({"old", "week", "z", "1", "2", "p"})) << "a new generation: recency again";
  EXPECT_EQ(model.statusAt(0), "Online");
  EXPECT_EQ(model.statusAt(2), "Updating");
}

TEST(ComputerList, PlatformIconsWindowsLabelsAndBackupBadges) {
  // Platform text is trimmed and compared without case. An unknown name, a number and a missing
  // field all end at the generic icon.
  const std::pair<const char*, PlatformIcon> platforms[] = {
      {R"({"platform":" Ubuntu "})", PlatformIcon::linuxLogo},
      {R"({"platform":"linux"})", PlatformIcon::linuxLogo},
      {R"({"platform":"WINDOWS"})", PlatformIcon::windows},
      {R"({"platform":"darwin"})", PlatformIcon::apple},
      {R"({"platform":"beos"})", PlatformIcon::generic},
      {R"({"platform":3})", PlatformIcon::generic},
      {R"({})", PlatformIcon::generic},
  };
  for (const auto& [json, icon] : platforms) EXPECT_EQ(platformIconOf(record(json)), icon) << json;

  // Versions, unlike platforms, must match exactly: "server" is known and "Server" is not. The
  // known server has a label of its own but, like the unreported ones, no badge.
  const std::tuple<std::optional<QString>, QString, std::optional<QString>> windows[] = {
      {"7", "Windows 7", "7"},
      {"8.1", "Windows 8.1", "8.1"},
      {"11", "Windows 11", "11"},
      {"server", "Windows Server", std::nullopt},
      {"2012", "Windows \u2014 version not yet reported", std::nullopt},
      {"Server", "Windows \u2014 version not yet reported", std::nullopt},
      {std::nullopt, "Windows \u2014 version not yet reported", std::nullopt},
  };
  for (const auto& [version, label, badge] : windows) {
    EXPECT_EQ(windowsLabel(version), label) << version.value_or("none").toStdString();
    EXPECT_EQ(windowsBadge(version), badge) << version.value_or("none").toStdString();
  }

  // Three outcomes: no value is no badge, false a plain badge, true one that needs attention. A
  // missing folder counts when wrenfoldError is absent, but an explicit false there outweighs it.
  // The text "true" does not count as enabled.
  const std::pair<const char*, std::optional<bool>> badges[] = {
      {R"({"wrenfoldEnabled":true})", false},
      {R"({"wrenfoldEnabled":true,"wrenfoldError":true})", true},
      {R"({"wrenfoldEnabled":true,"wrenfoldFolderMissing":true})", true},
      {R"({"wrenfoldEnabled":true,"wrenfoldError":false,"wrenfoldFolderMissing":true})", false},
      {R"({"wrenfoldEnabled":"true","wrenfoldError":true})", std::nullopt},
  };
  for (const auto& [json, attention] : badges)
    EXPECT_EQ(backupBadgeNeedsAttention(record(json)), attention) << json;
}

QStringList labels(const QList<MenuEntry>& entries) {
  QStringList out;
  // Children are appended to their parent's label, so "Share > Share Computer > Share Group" is
  // one entry with two children side by side, not three levels. The enabled state is shown for the
  // parent alone.
  for (const MenuEntry& e : entries) {
    QString label = e.label + (e.enabled ? "" : " (off)");
    for (const MenuEntry& child : e.children) label += " > " + child.label;
    out << label;
  }
  return out;
}

TEST(ComputerActions, MenuEntriesByCapabilityRoleLevelAndRecord) {
  const QJsonObject all = record(
      R"({"role":"admin","userLevel":"technician","remoteEnabled":true,"capabilities":{"manageModules":true,
          "updateHost":true,"shareComputer":true,"shareGroup":true,"renameComputer":true,"deleteComputer":true,
          "manageGroups":true}})");
  QJsonObject technician = all;
  technician["role"] = "technician";
  // The capability "yes" is text, not true, so this account gets no Rename entry.
  const QJsonObject endUser = record(
      R"({"role":"technician","userLevel":"end_user","remoteEnabled":true,"capabilities":{"shareGroup":true,
          "renameComputer":"yes"}})");
  const QJsonObject windows = record(
      R"({"id":"w","velmoranId":"123456789","platform":"windows","canManageGroups":true,"fileTransferAvailable":true})");
  const QJsonObject oldHost = record(R"({"id":"o","velmoranId":"223456789","platform":"darwin"})");
  auto offered = [](const QString&) { return true; };
  struct Case {
    const char* name;
    QJsonObject account;
    QJsonObject computer;
    bool online;
    QJsonObject local;
    QStringList entries;
  };
  // Wake PC appears for the offline Windows computer and goes once it is online, while Transfer
  // File does the reverse and turns usable. Groups follows canManageGroups in the computer's
  // record: the end user gets it without the manageGroups capability, and the old Host's record
  // lacks it. The last row turns Transfer File off because the local ID equals the computer's.
  const Case cases[] = {
      {"admin, offline Windows",
       all,
       windows,
       false,
       {},
       {"Get WAN IP", "Manage Modules", "Wake PC", "Update Host", "Share > Share Computer > Share Group",
        "Groups", "Transfer File (off)", "Rename", "Delete"}},
      {"admin, online Windows",
       all,
       windows,
       true,
       {},
       {"Get WAN IP", "Manage Modules", "Update Host", "Share > Share Computer > Share Group", "Groups",
        "Transfer File", "Rename", "Delete"}},
      {"not an admin: Delete greyed",
       technician,
       oldHost,
       true,
       {},
       {"Get WAN IP", "Manage Modules", "Update Host", "Share > Share Computer > Share Group",
        "Transfer File (update Host first) (off)", "Rename", "Delete (off)"}},
      {"an end user", endUser, windows, true, {}, {"Get WAN IP", "Share > Share Group", "Groups"}},
      {"this computer",
       all,
       windows,
       true,
       record(R"({"velmoranId":"123456789"})"),
       {"Get WAN IP", "Manage Modules", "Update Host", "Share > Share Computer > Share Group", "Groups",
        "Transfer File (off)", "Rename", "Delete"}},
  };
  for (const Case& c : cases) {
    const ActionContext context{c.account, c.local, false, c.online, false};
    EXPECT_EQ(labels(menuEntries(c.computer, context, offered)), c.entries) << c.name;
  }
  // An entry whose dialog is not there yet is left out.
  const auto only = [](const QString& action) { return action == "files" || action == "delete"; };
  // Filtering by offered actions keeps the menu's own order, and Share disappears along with its
  // children.
  EXPECT_EQ(labels(menuEntries(windows, {all, {}, false, true, false}, only)),
            QStringList({"Transfer File", "Delete"}));
  const QList<MenuEntry> entries = menuEntries(windows, {all, {}, false, true, false}, offered);
  EXPECT_TRUE(entries.last().danger);
}

TEST(ComputerActions, ConnectWakeAndGroupsTests) {
  const QJsonObject account =
      record(R"({"role":"admin","remoteEnabled":true,"capabilities":{"manageGroups":true}})");
  const QJsonObject paused = record(R"({"remoteEnabled":false})");
  struct Case {
    const char* name;
    QJsonObject account;
    const char* computer;
    bool busy, online, checking;
    bool connect, wake, groups;
  };
  // Rows that share a record differ in one state. Busy shuts all three actions. A Windows computer
  // still being checked is not online, but not known to be offline either, so no wake is offered.
  // Wake compares the platform exactly, and "Windows" in capitals gets none, although the icon
  // lookup accepts it. A pause counts whether it is set on the computer or on the account.
  const Case cases[] = {
      {"online", account, R"({"id":"a","platform":"windows","canManageGroups":true})", false, true, false,
       true, false, true},
      {"busy", account, R"({"id":"a","platform":"windows","canManageGroups":true})", true, true, false, false,
       false, false},
      {"offline Windows", account, R"({"id":"a","platform":"windows"})", false, false, false, false, true,
       false},
      {"checking Windows", account, R"({"id":"a","platform":"windows"})", false, false, true, false, false,
       false},
      {"offline Windows in capitals", account, R"({"id":"a","platform":"Windows"})", false, false, false,
       false, false, false},
      {"paused computer", account, R"({"id":"a","platform":"windows","paused":true})", false, false, false,
       false, false, false},
      {"Host remote off", account, R"({"id":"a","remoteEnabled":false})", false, true, false, false, false,
       false},
      {"updating", account, R"({"id":"a","hostUpdate":{"phase":"queued"}})", false, true, false, false, false,
       false},
      {"connections paused", paused, R"({"id":"a","platform":"windows"})", false, true, false, false, false,
       false},
      {"this computer", account, R"({"id":"mine","platform":"windows"})", false, true, false, false, false,
       false},
  };
  // This computer is recognised by its deviceId here; the menu test above matches it by
  // velmoranId.
  const QJsonObject local = record(R"({"deviceId":"mine"})");
  for (const Case& c : cases) {
    const ActionContext context{c.account, local, c.busy, c.online, c.checking};
    const QJsonObject computer = record(c.computer);
    EXPECT_EQ(connectionAvailable(computer, context), c.connect) << c.name;
    EXPECT_EQ(wakeOffered(computer, context), c.wake) << c.name;
    EXPECT_EQ(groupsActionAvailable(computer, context), c.groups) << c.name;
  }
}

}  // namespace
}  // namespace technician_test
