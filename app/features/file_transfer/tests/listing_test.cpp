// Listings as the panes read them: the strict parse, the orders a user can
// choose, and a selection that follows the pane through a reload.
#include <gtest/gtest.h>

#include <QStringList>
#include <nlohmann/json.hpp>

#include "features/file_transfer/model/directory_options.h"
#include "features/file_transfer/model/file_directory.h"
#include "features/file_transfer/model/selected_items.h"

namespace {

using namespace app::models;
using Json = nlohmann::json;

// Builds one row in the wire form. In these tests type 4 is a file, 0 and 1 are folders and 3 is a
// drive; time and size default to zero where a test does not depend on them.
Json entry(const char* name, int type, int64_t time = 0, int64_t size = 0) {
  return {{"entry_type", type}, {"modified_time", time}, {"name", name}, {"size", size}};
}

QStringList names(const FileDirectory& d) {
  QStringList out;
  for (const EntryPtr& e : d.entries) out << e->name;
  return out;
}

// One wrong field anywhere must reject the whole listing, so a pane never shows part of a folder
// as if it were all of it.
TEST(Listing, ParseIsStrictAndAllOrNothing) {
  const Json good = {{"id", 0}, {"path", "/a"}, {"entries", {entry("x", 4, 5, 10), entry("d", 0)}}};
  const FileDirectory d = FileDirectory::fromJsonText(good.dump());
  ASSERT_EQ(d.entries.size(), 2);
  EXPECT_EQ(d.entries[0]->name, "x");
  EXPECT_EQ(d.entries[0]->size, 10);
  // The listing carries 5 and lastModified returns 5000: the wire value is multiplied by 1000.
  EXPECT_EQ(d.entries[0]->lastModified(), 5000);
  EXPECT_TRUE(d.entries[1]->isDirectory());

  // Works on a fresh copy of the good listing each time, so each text made this way has exactly
  // one fault and a rejection can only come from that fault.
  const auto broken = [&](auto change) {
    Json j = good;
    change(j);
    return j.dump();
  };
  // Covers missing keys, wrong types, a time too large for a signed 64-bit integer, a top level
  // that is not an object, and text that breaks off. A number in quotes or with a fraction is
  // refused, not converted.
  const std::string bad[] = {
      broken([](Json& j) { j["entries"][1].erase("size"); }),
      broken([](Json& j) { j["entries"][0]["size"] = "10"; }),
      broken([](Json& j) { j["entries"][0]["entry_type"] = 4.5; }),
      broken([](Json& j) { j["entries"][0]["name"] = 7; }),
      broken([](Json& j) { j.erase("id"); }),
      broken([](Json& j) { j["path"] = nullptr; }),
      broken([](Json& j) { j["entries"] = Json::object(); }),
      broken([](Json& j) { j["entries"][0]["modified_time"] = 18446744073709551615ull; }),
      "[]",
      "{\"id\": 0, \"path\": \"/a\", \"entries\": [",
  };
  for (const std::string& text : bad) EXPECT_THROW(FileDirectory::fromJsonText(text), ListingError) << text;

  // The first folder given here has entries of its own and is still accepted: the parser reads
  // each item as an ordinary listing and does not check that it is empty.
  const auto [path, dirs] = FileDirectory::emptyDirsFromJsonText(
      Json{{"path", "/p"}, {"empty_dirs", {good, {{"id", 0}, {"path", "/p/e"}, {"entries", Json::array()}}}}}
          .dump());
  EXPECT_EQ(path, "/p");
  ASSERT_EQ(dirs.size(), 2);
  EXPECT_EQ(dirs[1].path, "/p/e");
  // The second form is strict in the same way: a single folder without its path and entries fails
  // the whole answer.
  EXPECT_THROW(FileDirectory::emptyDirsFromJsonText(R"({"path":"/p","empty_dirs":[{"id":0}]})"),
               ListingError);
}

TEST(Listing, FormatGivesFullPathsUnderTheSidesRules) {
  FileDirectory d =
      FileDirectory::fromJsonText(Json{{"id", 0}, {"path", "C:\\"}, {"entries", {entry("a.txt", 4)}}}.dump());
  // The folder already ends in a backslash, so joining must not add another.
  d.format(true);
  EXPECT_EQ(d.entries[0]->path, "C:\\a.txt");
  FileDirectory drives =
      FileDirectory::fromJsonText(Json{{"id", 0}, {"path", "/"}, {"entries", {entry("C:", 3)}}}.dump());
  // Under the Windows rules the entries of "/" are drives, and a drive's path is its bare name,
  // with no slash in front.
  drives.format(true);
  EXPECT_EQ(drives.entries[0]->path, "C:");
  FileDirectory posix =
      FileDirectory::fromJsonText(Json{{"id", 0}, {"path", "/"}, {"entries", {entry("b", 0)}}}.dump());
  posix.format(false);
  EXPECT_EQ(posix.entries[0]->path, "/b");
}

// By name, type and size, folders and drives come before files in both directions; descending
// reverses the order inside each group, not the groups. By modified time the kinds mix. Ascending
// puts the newest first there (50, 40, 30, 25, 20, 10), and by size it puts the largest file first
// (50, 7, 5). Names compare without case, which is why "alpha" precedes "C:".
TEST(Listing, EachSortKeyBothWays) {
  const Json listing = {{"id", 0},
                        {"path", "/"},
                        {"entries",
                         {entry("b.TXT", 4, 30, 5), entry("Zeta", 0, 10), entry("a.pdf", 4, 40, 50),
                          entry("C:", 3, 20), entry("alpha", 1, 50), entry("noext", 4, 25, 7)}}};
  struct Case {
    SortBy sort;
    bool ascending;
    QStringList order;
  } cases[] = {
      {SortBy::name, true, {"alpha", "C:", "Zeta", "a.pdf", "b.TXT", "noext"}},
      {SortBy::name, false, {"Zeta", "C:", "alpha", "noext", "b.TXT", "a.pdf"}},
      {SortBy::type, true, {"alpha", "C:", "Zeta", "noext", "a.pdf", "b.TXT"}},
      {SortBy::type, false, {"Zeta", "C:", "alpha", "b.TXT", "a.pdf", "noext"}},
      {SortBy::size, true, {"alpha", "C:", "Zeta", "a.pdf", "noext", "b.TXT"}},
      {SortBy::size, false, {"Zeta", "C:", "alpha", "b.TXT", "noext", "a.pdf"}},
      {SortBy::modified, true, {"alpha", "a.pdf", "b.TXT", "noext", "C:", "Zeta"}},
      {SortBy::modified, false, {"Zeta", "C:", "noext", "b.TXT", "a.pdf", "alpha"}},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, so no order can lean on what an earlier sort left behind.
    FileDirectory d = FileDirectory::fromJsonText(listing.dump());
    d.format(false, c.sort, c.ascending);
    EXPECT_EQ(names(d), c.order) << toText(c.sort).toStdString() << " ascending=" << c.ascending;
  }

  // A drive list keeps every drive, by name, under any key.
  for (SortBy sort : {SortBy::type, SortBy::size}) {
    FileDirectory d = FileDirectory::fromJsonText(
        Json{{"id", 0}, {"path", "/"}, {"entries", {entry("D:", 3), entry("c:", 3), entry("E:", 3)}}}.dump());
    d.changeSortStyle(sort);
    EXPECT_EQ(names(d), QStringList({"c:", "D:", "E:"}));
  }
  EXPECT_EQ(displayText(SortBy::modified), "Modified");
  EXPECT_EQ(toText(SortBy::size), "SortBy.size");
  EXPECT_EQ(toText(LocationStatus::fileSearchBar), "LocationStatus.fileSearchBar");
}

TEST(Selection, AddSelectAllAndValid) {
  auto file = std::make_shared<Entry>(Entry{4, 0, "f", "/f", 1});
  auto drive = std::make_shared<Entry>(Entry{3, 0, "C:", "C:", 0});
  SelectedItems s(true);
  int notified = 0;
  auto watch = s.items.addNotifier([&] { ++notified; });
  // On its own, add ignores a drive: the selection stays empty and is not valid.
  s.add(drive);
  EXPECT_TRUE(s.items.value().isEmpty());
  EXPECT_FALSE(s.valid());
  s.add(file);
  s.add(file);
  EXPECT_EQ(s.items.value().size(), 1);
  EXPECT_TRUE(s.valid());
  // Unlike add, selectAll takes drives, but still drops the repeated one. A selection of drives
  // alone is not valid, so code that acts on the items has to ask valid() and not just test for
  // emptiness.
  s.selectAll({drive, drive});
  EXPECT_EQ(s.items.value(), QList<EntryPtr>({drive}));
  EXPECT_FALSE(s.valid());
  s.remove(drive);
  EXPECT_TRUE(s.items.value().isEmpty());
  // One notice each for the first add of the file, for selectAll and for remove. The refused drive
  // and the repeated file change nothing and stay silent.
  EXPECT_EQ(notified, 3);
}

// A reload makes new Entry objects, so the old pointers no longer belong to the listing. Reconcile
// swaps each selected entry for the new one with the same path and kind.
TEST(Selection, ReconcileFollowsPathAndKind) {
  // Entries are compared by pointer in the checks below, so two with equal fields still count as
  // different. That is what proves the selection holds the reloaded objects.
  auto mk = [](int type, const char* path) { return std::make_shared<Entry>(Entry{type, 0, "", path, 0}); };
  SelectedItems s(false);
  const EntryPtr keep = mk(4, "/a"), becomesFolder = mk(4, "/b"), gone = mk(4, "/c"), dir = mk(0, "/d");
  s.selectAll({dir, gone, keep, becomesFolder});
  const EntryPtr newKeep = mk(4, "/a"), newKeepLater = mk(4, "/a"), newB = mk(0, "/b"), newDir = mk(0, "/d");
  int notified = 0;
  auto watch = s.items.addNotifier([&] { ++notified; });
  // The listing has /a before /d, while the selection had /d first; the result keeps the
  // selection's order. /b is now a folder and /c is missing, so neither survives.
  s.reconcile({newKeep, newB, newDir, newKeepLater});
  // Old order; a later duplicate path wins; a kind change or a vanished path drops out.
  EXPECT_EQ(s.items.value(), QList<EntryPtr>({newDir, newKeepLater}));
  // The new selection is put in place in one step, so watchers see no half-updated state.
  EXPECT_EQ(notified, 1);

  SelectedItems empty(false);
  auto quiet = empty.items.addNotifier([&] { ++notified; });
  // With nothing selected there is nothing to follow, and watchers are not told. Both notifiers
  // share one counter, so it must still read 1.
  empty.reconcile({newKeep});
  EXPECT_EQ(notified, 1);
}

}  // namespace
