// The address-book page and its dialogs in a main window signed in to the
// stand-in API server: what the page shows signed out, offline and per book
// kind, the tag menu, the selector, the chips as a filter, and the Add ID and
// Add Tag dialogs end to end.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include "features/address_book/view/ab_dialogs.h"
#include "features/address_book/view/address_book_page.h"
#include "features/address_book/view/address_book_tag.h"
#include "kit/translate.h"
#include "kit/widgets/popup_menu.h"
#include "testing/account_window.h"

namespace home_test {
namespace {

using app::address_book::AddressBookPage;
using app::address_book::AddressBookTag;
using app::models::ForcePullAb;
using json = nlohmann::json;

// One peer, 222, and one tag, t, so that a shared book's chips and peers can't be confused with
// the personal book's. The rule is what sets two shared books apart: the menu test expects the
// short menu for 1 and the full one, with "Full Control", for 3.
standin::ApiBook sharedBook(const std::string& name, int rule) {
  standin::ApiBook b;
  b.guid = "g-" + name;
  b.name = name;
  b.owner = "bob";
  b.rule = rule;
  b.peers = {{{"id", "222"}, {"tags", {"t"}}}};
  b.tags = {{"t", 0xFF00FF00}};
  return b;
}

// Builds the page for ana with a personal book and two shared ones. Nothing is loaded by SetUp
// itself, so a test starts a pull before it looks at tags, chips or dialogs.
class Page : public AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    books.personal.peers = {{{"id", "111"}, {"tags", {"work"}}}, {{"id", "333"}, {"tags", json::array()}}};
    books.personal.tags = {{"work", 0xFFFF0000}, {"home", 0xFF00FF00}};
    books.shared = {sharedBook("Readers", 1), sharedBook("Owners", 3)};
    server.set_books("ana", books);
    // The widget the page hosts for the peers; its visibility tells the tests whether the page
    // shows them.
    view = new QWidget;
    view->setObjectName(QStringLiteral("peersView"));
    page = new AddressBookPage(*ctx, view, content.get());
    page->resize(1000, 600);
    page->show();
  }
  bool pull() {
    // Both halves are needed: the pull has to succeed, and the current book has to stop reporting
    // a running pull before its tags and peers are compared.
    return run(ab().pullAb(ForcePullAb::listAndCurrent)) &&
           pumpUntil([&] { return !ab().current().pullRunning; });
  }
  // settle() is constantly true, so the result is that of the switch alone.
  bool use(const QString& book) { return run(ab().setCurrentName(book)) && settle(); }
  // Lets the page's deferred rebuild run.
  bool settle() {
    tick();
    return true;
  }
  // Opens the menu, reads it in child order and closes it again, so comparing the lists also
  // checks the order of entries. A horizontal line becomes "--". The list is empty when no menu
  // was opened.
  QStringList menuTexts() {
    page->showTagMenu();
    QStringList texts;
    if (!page->tagMenu) return texts;
    for (QObject* child : page->tagMenu->findChildren<QObject*>()) {
      if (auto* button = qobject_cast<QPushButton*>(child)) texts << button->text();
      // Labels are QFrames too, so the shape has to be checked as well as the type.
      if (auto* line = qobject_cast<QFrame*>(child); line && line->frameShape() == QFrame::HLine)
        texts << "--";
    }
    page->tagMenu->close();
    return texts;
  }
  template <class W>
  W* find(const char* name) {
    // Null when the page has no such child, which is how the tests check that a part is gone. Call
    // settle() first after a model change.
    return page->findChild<W*>(QString::fromLatin1(name));
  }
  QString tr(const char* key) { return app::common::translate(*ctx, QString::fromLatin1(key)); }

  standin::ApiAccountBooks books;
  QWidget* view = nullptr;
  AddressBookPage* page = nullptr;
};

TEST_F(Page, SignedOutShowsOnlyTheLoginButtonAndOfflineTheNetworkError) {
  ASSERT_TRUE(pull());
  // Clearing the name in the model is enough to look signed out; the loaded books stay in place.
  lists().user.userName = QString();
  settle();
  EXPECT_TRUE(find<QPushButton>("abLogin"));
  EXPECT_FALSE(find<QWidget>("abTagsPanel"));
  EXPECT_FALSE(view->isVisible());

  lists().user.userName = QStringLiteral("ana");
  // The name is back, so only the error can be what hides the panel now.
  lists().user.networkError = QStringLiteral("Connection refused");
  settle();
  EXPECT_FALSE(find<QPushButton>("abLogin"));
  EXPECT_FALSE(find<QWidget>("abTagsPanel"));
  EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("networkErrorText")));

  // Both parts return without another pull.
  lists().user.networkError = QString();
  settle();
  EXPECT_TRUE(find<QWidget>("abTagsPanel"));
  EXPECT_TRUE(view->isVisible());
}

TEST_F(Page, TheTagMenuFollowsTheBookKindAndItsRule) {
  books.legacy = false;
  ASSERT_TRUE(pull());
  settle();
  const QStringList full{tr("Add ID"),
                         tr("Add Tag"),
                         tr("Unselect all tags"),
                         tr("Sync with recent sessions"),
                         tr("Filter by intersection"),
                         "--",
                         tr("ab_web_console_tip")};
  struct Case {
    const char* book;
    QStringList menu;
    bool chipMenus;
    const char* access;  // the access line's first icon
  };
  // Owners has to stay last: the tooltip checks after the loop read the page as this case left it.
  for (const Case& c :
       {Case{"My address book", full, true, "abAccessPersonal"},
        Case{"Readers", {tr("Unselect all tags"), tr("Filter by intersection")}, false, "abAccessRule"},
        Case{"Owners", full, true, "abAccessRule"}}) {
    SCOPED_TRACE(c.book);
    ASSERT_TRUE(use(QString::fromLatin1(c.book)));
    EXPECT_EQ(menuTexts(), c.menu);
    ASSERT_TRUE(find<QLabel>(c.access));
    // No fixture book defines a tag of this name, yet its chip is expected in all three.
    auto* chip = page->findChild<AddressBookTag*>(QStringLiteral("tag:Untagged"));
    ASSERT_TRUE(chip);
    // The first tag the book itself holds, which is t for the shared ones. An empty tag list would
    // give an empty name here and fail the next check instead of reading out of range.
    auto* tag = page->findChild<AddressBookTag*>(QStringLiteral("tag:") + ab().currentTags().value(0));
    ASSERT_TRUE(tag);
    tag->openMenu(tag->mapToGlobal(QPoint(2, 2)));
    // A chip of the book with rule 1 opens no menu, so the pointer is expected to stay null there.
    EXPECT_EQ(bool(tag->menu), c.chipMenus);
    if (tag->menu) tag->menu->close();
  }
  EXPECT_EQ(find<QLabel>("abAccessRule")->toolTip(), tr("Full Control"));
  EXPECT_EQ(find<QLabel>("abAccessOwner")->toolTip(), tr("Owner") + ": bob");

  // In legacy mode the menu gains "Sort tags" and loses the divider and the web console entry.
  books.legacy = true;
  server.set_books("ana", books);
  ASSERT_TRUE(pull());
  settle();
  EXPECT_FALSE(find<QToolButton>("abSelector")) << "no selector in legacy mode";
  EXPECT_EQ(menuTexts(), (QStringList{tr("Add ID"), tr("Add Tag"), tr("Unselect all tags"), tr("Sort tags"),
                                      tr("Sync with recent sessions"), tr("Filter by intersection")}));
  EXPECT_FALSE(find<QLabel>("abAccessPersonal"));
}

TEST_F(Page, TheSelectorListsThePersonalBookFirstAndSearchesNames) {
  using E = QStringList;
  // The empty string stands for the divider between the personal book and the sorted rest.
  EXPECT_EQ(AddressBookPage::selectorEntries({"b", "My address book", "A", "c"}, ""),
            (E{"My address book", "", "A", "b", "c"}));
  EXPECT_EQ(AddressBookPage::selectorEntries({"My address book"}, ""), E{"My address book"})
      << "no divider alone";
  // The search ignores case on both sides, and so does the order: a plain comparison would put
  // "Bees" before "abe". The personal book doesn't match, so no divider is left either.
  EXPECT_EQ(AddressBookPage::selectorEntries({"My address book", "Bees", "abe"}, "BE"), (E{"abe", "Bees"}));
  // The limit grows with the argument but not in proportion: three times 400 gives only twice the
  // height.
  EXPECT_EQ(AddressBookPage::portraitTagPanelMax(400), 100);
  EXPECT_EQ(AddressBookPage::portraitTagPanelMax(1200), 200);

  ASSERT_TRUE(pull());
  settle();
  page->openSelector();
  ASSERT_TRUE(page->selectorPopup);
  auto* list = page->selectorPopup->findChild<QListWidget*>(QStringLiteral("abSelectorList"));
  auto* search = page->selectorPopup->findChild<QLineEdit*>(QStringLiteral("abSelectorSearch"));
  ASSERT_TRUE(list && search);
  // Personal book, divider, Owners and Readers.
  EXPECT_EQ(list->count(), 4);
  QTest::keyClicks(search, "OWN");
  ASSERT_EQ(list->count(), 1);
  // Emits the list's signal directly, so the test needs no mouse position for the row.
  list->itemClicked(list->item(0));
  ASSERT_TRUE(
      pumpUntil([&] { return ab().currentName.value() == u"Owners" && !ab().current().pullRunning; }));
  // The choice is also stored as a local option, which is waited for apart from the switch itself.
  ASSERT_TRUE(pumpUntil([&] { return ctx->bind().getLocalUiOption("current-ab-name") == u"Owners"; }));
}

TEST_F(Page, ChipsSelectTagsOfTheCurrentBookAndTheLoadingBarWaitsForAnEmptyBook) {
  // The server keeps this reply back until release_held(), which leaves time to look at the
  // loading state. The pull is therefore started but not waited for here.
  server.hold("/api/ab/peers");
  auto pulling = ab().pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(pumpUntil([&] { return ab().currentAbLoading.value(); }));
  settle();
  EXPECT_TRUE(find<QProgressBar>("abLoading")) << "loading a book with nothing yet";
  server.release_held();
  ASSERT_TRUE(pumpUntil([&] { return !ab().current().pullRunning; }));
  settle();
  EXPECT_FALSE(find<QProgressBar>("abLoading"));

  auto* work = page->findChild<AddressBookTag*>(QStringLiteral("tag:work"));
  ASSERT_TRUE(work);
  // The number is read as alpha, red, green, blue: FF FF 00 00 is opaque red.
  EXPECT_EQ(work->color(), QColor::fromRgba(0xFFFF0000));
  QTest::mouseClick(work, Qt::LeftButton);
  EXPECT_EQ(ab().selectedTags.value(), QStringList{"work"});
  settle();
  // Looked up again because the rebuild may have replaced the chip that was clicked.
  EXPECT_TRUE(page->findChild<AddressBookTag*>(QStringLiteral("tag:work"))->selected());
  // Each book keeps its own selection.
  ASSERT_TRUE(use(QStringLiteral("Readers")));
  EXPECT_TRUE(ab().selectedTags.value().isEmpty());
  ASSERT_TRUE(use(QStringLiteral("My address book")));
  EXPECT_EQ(ab().selectedTags.value(), QStringList{"work"});

  // A reload of a book that has peers shows no bar.
  server.hold("/api/ab/peers");
  auto again = ab().pullAb(ForcePullAb::current);
  ASSERT_TRUE(pumpUntil([&] { return ab().currentAbLoading.value(); }));
  settle();
  EXPECT_FALSE(find<QProgressBar>("abLoading"));
  server.release_held();
  ASSERT_TRUE(pumpUntil([&] { return !ab().current().pullRunning; }));
}

// Null once no dialog with this tag is open, which the tests poll to see it close.
QWidget* dialogWidget(app::WindowContext& ctx, const char* tag) {
  return ctx.dialogManager().dialogOf(QString::fromLatin1(tag));
}

// The steps build on each other: the dialog that refuses 111 stays open and is then used for the
// ID that is accepted. The personal book comes first, as its dialog must lack the password field.
TEST_F(Page, AddIdCases) {
  ASSERT_TRUE(pull());
  auto open = [&] {
    app::address_book::addIdToCurrentAb(*ctx);
    return dialogWidget(*ctx, "add-id");
  };
  // Return in the ID field takes the same path as the OK button.
  auto submit = [&](QWidget* d) { QTest::keyClick(d->findChild<QLineEdit*>("abId"), Qt::Key_Return); };

  // Blanks only: closes, adds nothing.
  QWidget* d = open();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->findChild<QLineEdit*>("abPassword")) << "no password for the personal book";
  EXPECT_FALSE(d->findChild<QLabel*>("shareWarning"));
  QTest::keyClicks(d->findChild<QLineEdit*>("abId"), "   ");
  submit(d);
  ASSERT_TRUE(pumpUntil([&] { return !dialogWidget(*ctx, "add-id"); }));

  // An ID the book holds: the error under the field, nothing sent.
  d = open();
  QTest::keyClicks(d->findChild<QLineEdit*>("abId"), "111");
  submit(d);
  auto* error = d->findChild<QLabel*>("abIdError");
  EXPECT_EQ(error->text(), tr("ID already exists"));
  EXPECT_TRUE(dialogWidget(*ctx, "add-id"));
  EXPECT_EQ(server.count("/api/ab/peer/add/ab-personal-ana"), 0u);
  d->findChild<QLineEdit*>("abId")->clear();

  // Grouped as shown: added without blanks, with a chosen tag.
  QTest::keyClicks(d->findChild<QLineEdit*>("abId"), "123 456 789");
  QTest::keyClicks(d->findChild<QLineEdit*>("abAlias"), "  Desk ");
  auto* chip = d->findChild<AddressBookTag*>(QStringLiteral("tag:home"));
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  // The chips are rebuilt from a zero timer after a click; this lets it run before the form is
  // sent.
  tick();
  submit(d);
  ASSERT_TRUE(pumpUntil([&] { return !dialogWidget(*ctx, "add-id"); }));
  const auto sent = requestsTo("/api/ab/peer/add/ab-personal-ana");
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["id"], "123456789");
  EXPECT_EQ(body["alias"], "Desk");
  EXPECT_EQ(body["tags"], json::array({"home"}));
  ASSERT_TRUE(pumpUntil([&] { return ab().find("123456789").has_value(); })) << "an added ID appears";

  // A shared book asks for a password and warns.
  ASSERT_TRUE(use(QStringLiteral("Owners")));
  d = open();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->findChild<QLineEdit*>("abPassword"));
  EXPECT_TRUE(d->findChild<QLabel*>("shareWarning"));
  ctx->dialogManager().dismissAll();
}

TEST_F(Page, AFullBookOpensNoAddIdDialog) {
  // The personal book already holds two peers, 111 and 333, so a limit of 2 makes it full.
  books.max_peer_one_ab = 2;
  server.set_books("ana", books);
  ASSERT_TRUE(pull());
  app::address_book::addIdToCurrentAb(*ctx);
  EXPECT_FALSE(dialogWidget(*ctx, "add-id"));
}

TEST_F(Page, AddTagSplitsAndRefusesTheReservedName) {
  EXPECT_EQ(app::address_book::splitTags(" a, b;c\nd  "), (QStringList{"a", "b", "c", "d"}));
  ASSERT_TRUE(pull());
  auto submit = [&](const char* text) {
    app::address_book::abAddTag(*ctx);
    QWidget* d = dialogWidget(*ctx, "add-tag");
    EXPECT_TRUE(d);
    if (!d) return;
    auto* field = d->findChild<QPlainTextEdit*>("abTagField");
    field->setPlainText(QString::fromLatin1(text));
    // Sent to the dialog and not to the field, where Return would start a new line.
    QTest::keyClick(d, Qt::Key_Return);
  };
  submit("x Untagged");
  EXPECT_TRUE(dialogWidget(*ctx, "add-tag")) << "stays open";
  // Not even the allowed name x was sent.
  EXPECT_EQ(server.count("/api/ab/tag/add/ab-personal-ana"), 0u);
  ctx->dialogManager().dismissAll();
  tick();
  submit("   ");
  EXPECT_FALSE(dialogWidget(*ctx, "add-tag"));
  submit("one, two;three");
  ASSERT_TRUE(pumpUntil([&] { return ab().currentTags().contains("three"); }));
  // One request for each tag; the two earlier submissions added none to the count.
  EXPECT_EQ(server.count("/api/ab/tag/add/ab-personal-ana"), 3u);
}

}  // namespace
}  // namespace home_test
