// A pane's rules without widgets: widths, clicks, selection, type-to-select,
// the filter, crumbs and the Rename offer.
#include <gtest/gtest.h>

#include "features/file_transfer/model/selected_items.h"
#include "features/file_transfer/view/pane_rules.h"

namespace pane_rules_test {

using namespace app::views;
using app::models::Entry;
using app::models::SelectedItems;

// Kind 4 stands for a file and 3 for a drive in these tests. Each call makes new shared objects,
// so a test keeps one list and passes its pointers again when it means the same row.
QList<EntryPtr> entries(const QStringList& names, int kind = 4) {
  QList<EntryPtr> out;
  for (const QString& n : names) out << std::make_shared<Entry>(Entry{kind, 0, n, "/" + n, 1});
  return out;
}

QStringList names(const QList<EntryPtr>& list) {
  QStringList out;
  for (const auto& e : list) out << e->name;
  return out;
}

// At 1000 wide a column gets 115 and at 2000 it gets 230, with the minimum at a third of that. The
// drag of 100 moves width from Modified to Name: 330 and 130. Another 60 would leave 70, below the
// minimum of about 76.7, so neither column changes; -300 would leave Name at 30 and is refused
// too.
TEST(PaneRules, ColumnsFollowTheWindowAndADragStopsAtTheMinimum) {
  ColumnWidths w;
  w.layout(1000);
  EXPECT_DOUBLE_EQ(w.name, 115);
  EXPECT_DOUBLE_EQ(w.minimum, 115.0 / 3);
  w.layout(2000);
  EXPECT_DOUBLE_EQ(w.modified, 230);
  EXPECT_DOUBLE_EQ(w.minimum, 230.0 / 3);
  w.drag(w.name, w.modified, 100);
  EXPECT_DOUBLE_EQ(w.name, 330);
  EXPECT_DOUBLE_EQ(w.modified, 130);
  w.drag(w.name, w.modified, 60);
  EXPECT_DOUBLE_EQ(w.modified, 130) << "Modified would reach the minimum: refused";
  w.drag(w.name, w.modified, -300);
  EXPECT_DOUBLE_EQ(w.name, 330) << "Name would go below the minimum: refused";
}

// The click at 11'100 comes 600 after the one before, past the interval of 500, so it counts as a
// first click. The one at 11'200 then pairs with it.
TEST(PaneRules, DoubleClickOnlyOnTheSameEntryWithinTheInterval) {
  const auto list = entries({"a", "b"});
  DoubleClickChecker clicks(10'000, 500);
  EXPECT_FALSE(clicks.isDoubleClick(list[0], 10'000));
  EXPECT_TRUE(clicks.isDoubleClick(list[0], 10'400));
  EXPECT_FALSE(clicks.isDoubleClick(list[1], 10'500)) << "another row quickly: two single clicks";
  EXPECT_FALSE(clicks.isDoubleClick(list[1], 11'100)) << "after the interval";
  EXPECT_TRUE(clicks.isDoubleClick(list[1], 11'200));
}

TEST(PaneRules, ClicksWithControlAndShift) {
  const auto rows = entries({"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"});
  SelectedItems sel(true);
  onSelectedChanged(sel, rows, rows[4], ClickModifier::shift);
  EXPECT_EQ(names(sel.items.value()), QStringList({"r4"})) << "shift with nothing selected";
  onSelectedChanged(sel, rows, rows[2], ClickModifier::none);
  onSelectedChanged(sel, rows, rows[7], ClickModifier::control);
  // With r2 and r7 selected, a shift click between them fills the whole span from r2 to r7 instead
  // of stopping at r4. Shift on r9 then stretches it to r2..r9, which is 8 rows.
  onSelectedChanged(sel, rows, rows[4], ClickModifier::shift);
  EXPECT_EQ(names(sel.items.value()), QStringList({"r2", "r3", "r4", "r5", "r6", "r7"}));
  onSelectedChanged(sel, rows, rows[9], ClickModifier::shift);
  EXPECT_EQ(sel.items.value().size(), 8);
  onSelectedChanged(sel, rows, rows[5], ClickModifier::control);
  EXPECT_FALSE(sel.items.value().contains(rows[5]));
  // The plain click on the drive still clears the seven rows selected before it, hence the empty
  // result.
  const auto drives = entries({"C:"}, 3);
  onSelectedChanged(sel, drives, drives[0], ClickModifier::none);
  EXPECT_TRUE(sel.items.value().isEmpty()) << "a drive is never selected by a click";
}

TEST(PaneRules, TypingFindsAndRepeatsAndWrapsAndRestartsAfterAPause) {
  const auto listing = entries({"Apple", "banana", "avocado", "cherry"});
  TypeToSelect typed;
  auto hit = typed.type('a', 0, listing, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ((*hit)->name, "Apple");
  // A repeated letter steps to the next match after the selected entry; it does not search for
  // "aa". That is why the later 'v' makes the buffer "av".
  hit = typed.type('a', 100, listing, {listing[0]});
  EXPECT_EQ((*hit)->name, "avocado");
  hit = typed.type('a', 200, listing, {listing[2]});
  EXPECT_EQ((*hit)->name, "Apple") << "wraps to the first";
  hit = typed.type('v', 300, listing, {listing[0]});
  EXPECT_EQ((*hit)->name, "avocado");
  EXPECT_EQ(typed.buffer(), "av");
  hit = typed.type('c', 2000, listing, {});
  EXPECT_EQ(typed.buffer(), "c") << "a pause starts again";
  EXPECT_EQ((*hit)->name, "cherry");
  EXPECT_FALSE(typed.type('z', 2100, listing, {}));
  // Both numbers fit rows 30 high with the last argument as the limit: row 3 would be at 90 and is
  // held at 60, row 1 is at 30.
  EXPECT_DOUBLE_EQ(jumpOffset(3, 0, 60), 60);
  EXPECT_DOUBLE_EQ(jumpOffset(1, 0, 600), 30);
}

TEST(PaneRules, FilterCrumbsAndRename) {
  // The filter heeds case: "Report.txt" does not match "report".
  EXPECT_EQ(names(filteredRows(entries({"Report.txt", "report2", "x"}), "report")), QStringList({"report2"}));
  struct Case {
    QString path;
    bool windows;
    QStringList texts;
    QString last;
  };
  const std::vector<Case> cases = {
      {"/", true, {"This PC"}, "/"},
      {"C:\\Users\\u", true, {"C:\\", "Users", "u"}, "C:\\Users\\u"},
      {"/home/u", false, {"/", "home", "u"}, "/home/u"},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    const auto crumbs = breadCrumbs(c.path, c.windows);
    QStringList texts;
    for (const auto& crumb : crumbs) texts << crumb.text;
    EXPECT_EQ(texts, c.texts) << c.path.toStdString();
    // The case with an empty path yields no crumbs, and last() must not be called on an empty
    // list.
    if (!crumbs.isEmpty()) {
      EXPECT_EQ(crumbs.last().path, c.last);
    }
  }
  Entry file{4, 0, "f", "/f", 1};
  Entry drive{3, 0, "C:", "C:", 0};
  EXPECT_TRUE(offersRename(file, 0));
  EXPECT_FALSE(offersRename(file, -1)) << "a peer older than 1.3.0";
  EXPECT_FALSE(offersRename(drive, 1));
  EXPECT_EQ(modifiedText(drive), " ");
  EXPECT_TRUE(modifiedText(file).endsWith(":00   "));
}

}  // namespace pane_rules_test
