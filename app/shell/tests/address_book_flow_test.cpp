// The address book end to end in the main window's peer tabs, with the pages
// and dialogs the shell hands them: signing in from the page, the tag chips
// filtering the peers view, and a card's note and tags reaching the server.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include "features/address_book/view/address_book_hooks.h"
#include "features/address_book/view/address_book_page.h"
#include "features/address_book/view/address_book_tag.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/peer_card_menus.h"
#include "features/home/view/peer_tab_page.h"
#include "features/home/view/peers_view.h"
#include "kit/widgets/popup_menu.h"
#include "session/account_sign_in.h"
#include "testing/account_window.h"

namespace home_test {
namespace {

using json = nlohmann::json;
using app::models::PeerTabIndex;

// Starts signed out with a two-peer book on the server and the address book tab selected. The
// login hook stands in for the dialog: it issues a token and refreshes the models, so a click on
// the page's login button is enough to fill the list.
class AddressBookFlow : public AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    standin::ApiAccountBooks books;
    // One peer carries the tag and the other has none, so the "work" and "Untagged" filters each
    // match exactly one of them.
    books.personal.peers = {{{"id", "111222333"}, {"tags", {"work"}}}, {{"id", "444555666"}}};
    books.personal.tags = {{"work", 0xFFFF0000}};
    server.set_books("ana", books);
    // Signed out at first; the login signs in as the dialog would.
    setLocal(QStringLiteral("access_token"), QString());
    lists().user.userName = QString();
    ctx->container().put(std::make_shared<app::models::LoginDialogHook>(app::models::LoginDialogHook{[this] {
      // The fixture is passed as a parameter instead of being captured: a coroutine keeps its
      // parameters in its frame, while the captures of this temporary lambda would be gone after
      // the first suspension.
      return [](AddressBookFlow* t) -> QCoro::Task<bool> {
        t->token = t->server.issue_token("ana");
        // The token is stored before updateOtherModels runs, so the refresh happens in the
        // signed-in state.
        co_await t->ctx->bind().mainSetLocalOption(QStringLiteral("access_token"),
                                                   QString::fromStdString(t->token));
        t->lists().user.userName = QStringLiteral("ana");
        co_await app::models::UserModel::updateOtherModels(*t->ctx);
        co_return true;
      }(this);
    }}));
    // Installed before the tab page is built, so that the pages and menus made below find the
    // hooks in the context.
    app::address_book::installAddressBookHooks(*ctx);
    tabs = new app::desktop::DesktopTabPage(*ctx, content.get());
    tabs->resize(content->size());
    tabs->show();
    peerTabs = tabs->findChild<app::desktop::PeerTabPage*>();
    ASSERT_TRUE(peerTabs);
    peerTabs->selectTab(int(PeerTabIndex::ab));
    tick();
  }
  app::address_book::AddressBookPage* page() {
    return peerTabs->findChild<app::address_book::AddressBookPage*>();
  }
  // Gives the ids in the order the view shows them, or an empty list while there is no view, so it
  // can be polled during a rebuild.
  QStringList shownIds() {
    QStringList ids;
    if (auto* view = peerTabs->view())
      for (const auto& p : view->shown()) ids << p.id;
    return ids;
  }
  // Runs the entry of a card's menu with this text.
  bool runEntry(const QString& id, const QString& text) {
    // False means that the peer is not in the book, the menu could not be built, or no button with
    // an action has this text. The entry list stays alive while its action is called.
    auto peer = ab().find(id);
    if (!peer) return false;
    auto entries = value(app::desktop::widgets::buildPeerMenuItems(*ctx, *peer, PeerTabIndex::ab));
    if (!entries) return false;
    for (const auto& e : *entries)
      if (auto* button = dynamic_cast<app::common::MenuEntryButton*>(e.get());
          button && button->text == text && button->proc) {
        button->proc();
        return true;
      }
    return false;
  }

  app::desktop::DesktopTabPage* tabs = nullptr;
  app::desktop::PeerTabPage* peerTabs = nullptr;
};

// The steps build on one another: the login fills the list, the filters are then tried on it, and
// the edits use the untagged peer, which is visible again once both filters are on.
TEST_F(AddressBookFlow, SignInOnThePageThenFilterByTagAndEditACard) {
  ASSERT_TRUE(page());
  auto* login = page()->findChild<QPushButton*>(QStringLiteral("abLogin"));
  ASSERT_TRUE(login);
  QTest::mouseClick(login, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return shownIds().size() == 2; }));
  // The chips are waited for separately, because the peers view and the page need not update at
  // the same moment.
  ASSERT_TRUE(
      pumpUntil([&] { return page() && page()->findChild<app::address_book::AddressBookTag*>("tag:work"); }));

  auto* work = page()->findChild<app::address_book::AddressBookTag*>(QStringLiteral("tag:work"));
  QTest::mouseClick(work, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return shownIds() == QStringList{"111222333"}; }));
  tick();
  auto* untagged = page()->findChild<app::address_book::AddressBookTag*>(QStringLiteral("tag:Untagged"));
  ASSERT_TRUE(untagged);
  // The "work" filter is still on, so the two filters add up: 111222333 matches by its tag and
  // 444555666 by having none, which gives two peers. Filters that had to match together would give
  // none.
  QTest::mouseClick(untagged, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return shownIds().size() == 2; })) << "either tag";

  // The card's note dialog, through the shell's hooks.
  ASSERT_TRUE(runEntry("444555666", "Edit note"));
  ASSERT_TRUE(pumpUntil([&] { return dialog(QStringLiteral("edit-note")) != nullptr; }));
  auto* field = dialog(QStringLiteral("edit-note"))->findChild<QPlainTextEdit*>(QStringLiteral("noteField"));
  ASSERT_TRUE(field);
  field->setPlainText(QStringLiteral("by the door"));
  QTest::keyClick(dialog(QStringLiteral("edit-note")), Qt::Key_Return);
  // Index 1 is 444555666, the second peer of the fixture. The default "" covers the time before
  // the note reaches the server, when the key is absent.
  ASSERT_TRUE(
      pumpUntil([&] { return server.books("ana").personal.peers[1].value("note", "") == "by the door"; }));

  // The card's tags dialog.
  ASSERT_TRUE(runEntry("444555666", "Edit Tag"));
  ASSERT_TRUE(pumpUntil([&] { return dialog(QStringLiteral("edit-tag")) != nullptr; }));
  auto* chip = dialog(QStringLiteral("edit-tag"))->findChild<app::address_book::AddressBookTag*>("tag:work");
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  tick();
  QTest::keyClick(dialog(QStringLiteral("edit-tag")), Qt::Key_Return);
  // A missing "tags" key reads as null, which differs from the array, so the wait goes on until
  // the server holds exactly the one tag.
  ASSERT_TRUE(pumpUntil(
      [&] { return server.books("ana").personal.peers[1].value("tags", json()) == json::array({"work"}); }));
}

}  // namespace
}  // namespace home_test
