// The address-book and accessible-devices pages in the tour, signed in with
// books the core cached: signed out, a personal book with selected tags, a
// read-only shared book, the legacy book, offline, a failed pull, the selector
// searching, the tag and chip menus and every dialog of the books.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/address_book/view/ab_dialogs.h"
#include "features/address_book/view/address_book_page.h"
#include "features/address_book/view/address_book_tag.h"
#include "features/address_book/view/my_group_page.h"
#include "features/home/view/peers_view.h"
#include "session/account_lists.h"
#include "session/peer_tab_model.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using models::PeerLists;
using models::PeerTabIndex;

// Registers the address-book and device-group stops with the tour. Every stop except the
// signed-out one first stores a token and cached books, then builds its page on the stop's
// content, opens a menu or dialog or sets an error where the stop calls for one, and pumps events
// so the result is drawn. The bridge calls are coroutines while a stop is plain code, so the
// helpers here block on them by running the event loop. Order matters: the cache is loaded before
// the page is built.
constexpr QSize kSize{1100, 700};
const QString kToken = QStringLiteral("tok-tour-ab");

// The condition is tested before any event is processed, so one that already holds returns at
// once. When the time runs out the function simply returns, and a caller that depends on the
// condition has to test it again.
template <class Pred>
void waitFor(Pred done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The condition never holds, so this pumps events for the full 150 ms. Queued layouts, paints and
// short timers get their turn in that time.
void settle() {
  waitFor([] { return false; }, 150);
}

// Menus and lists of earlier stops are windows of their own: gone before this one.
void closePopups() {
  // topLevelWidgets() hands back a list of its own, so closing a window does not disturb the loop.
  // Dialogs and tool windows have another window type and stay open.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowType() == Qt::Popup) w->close();
}

// Lets plain code run a coroutine to its end: a small wrapper awaits the task and sets a flag
// while waitFor pumps events. The task's result is dropped. The flag lives on the heap because the
// wrapper may still be running when the five seconds are over.
template <class T>
void finish(QCoro::Task<T> task) {
  auto done = std::make_shared<bool>(false);
  // The lambda captures nothing and takes the task and the flag as parameters, so both are kept in
  // the coroutine's own frame.
  auto wait = [](QCoro::Task<T> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await std::move(t);
    *d = true;
  }(std::move(task), done);
  waitFor([done] { return *done; });
}

// The tags go into the JSON as they stand, so the caller passes them already quoted: "work","lab"
// becomes ["work","lab"], and an empty string becomes []. The other values are not escaped either,
// so they must not hold quotes or backslashes.
QString peer(const char* id, const char* alias, const char* host, const char* tags) {
  return QStringLiteral(
             R"({"id":"%1","alias":"%2","hostname":"%3","username":"ana","platform":"Linux","tags":[%4]})")
      .arg(QLatin1String(id), QLatin1String(alias), QLatin1String(host), QLatin1String(tags));
}

// Signed in as "ana" with the books the core cached: the personal book, and
// a shared one (a shared book read from the cache is read-only until pulled).
void signIn(WindowContext& ctx, const QString& current, bool legacy = false) {
  finish(ctx.bind().mainSetLocalOption(QStringLiteral("access_token"), kToken));
  const QString personal = legacy ? models::kLegacyAddressBook : models::kMyAddressBook;
  // The three computers differ on purpose: the second has no alias and the third has no tags. The
  // tag "home" is in the book's list but on none of them.
  const QString peers = peer("123456789", "Office desk", "desk-01", R"("work","lab")") + u',' +
                        peer("234567891", "", "build-02", R"("work")") + u',' +
                        peer("345678912", "Home NAS", "nas", "");
  // tag_colors is a JSON object kept as a string inside the JSON, hence the escaped quotes. The
  // shared book's text starts with its own comma, so leaving it out for the legacy book still
  // gives a valid array with one entry, whose guid is empty.
  const QString entries =
      QStringLiteral(R"({"guid":"%1","name":"%2","tags":["work","lab","home"],"peers":[%3],)"
                     R"("tag_colors":"{\"work\":4294901760,\"lab\":4278255360,\"home\":4278190335}"})")
          .arg(legacy ? QString() : QStringLiteral("g-mine"), personal, peers) +
      (legacy ? QString()
              : QStringLiteral(R"(,{"guid":"g-team","name":"Support team","tags":["servers"],"peers":[%1],)"
                               R"("tag_colors":"{\"servers\":4288217088}"})")
                    .arg(peer("456789123", "Mail server", "mail", R"("servers")")));
  // The cache carries the hash of the same token that was stored above, so the two must keep
  // coming from kToken.
  const QString cache =
      QStringLiteral(R"({"access_token":"%1","ab_entries":[%2]})").arg(models::tokenHash(kToken), entries);
  finish(ctx.bind().mainSaveAb(cache));
  // Written before loadCache() below, so the name of the current book is in place when the lists
  // are filled.
  finish(ctx.bind().setLocalUiOption(QStringLiteral("current-ab-name"), current));
  auto& lists = PeerLists::of(ctx);
  // No login takes place here, so the user's name is set directly in the model.
  lists.user.userName = QStringLiteral("ana");
  finish(lists.ab.loadCache());
}

// Expects any sign-in to be done already. The layout is installed on the stop's content, so
// addWidget makes the page a child of it and the page is destroyed with it.
address_book::AddressBookPage* page(TourStop& stop) {
  closePopups();
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(20, 12, 20, 12);
  auto* view = new desktop::widgets::PeersView(stop.ctx, PeerTabIndex::ab);
  auto* p = new address_book::AddressBookPage(stop.ctx, view);
  layout->addWidget(p);
  settle();
  return p;
}

address_book::AddressBookPage* signedInPage(TourStop& stop, const QString& current, bool legacy = false) {
  signIn(stop.ctx, current, legacy);
  return page(stop);
}

}  // namespace

void addAddressBookStops(Tour& tour) {
  const QString w = QStringLiteral("address-book");
  const QString mine = models::kMyAddressBook;
  tour.add(w, QStringLiteral("signed-out"), kSize, [](TourStop& stop) { page(stop); });
  tour.add(w, QStringLiteral("personal-tags-selected"), kSize, [mine](TourStop& stop) {
    signedInPage(stop, mine);
    // Two of the three computers carry "work", 123456789 and 234567891; the third has no tags.
    PeerLists::of(stop.ctx).ab.setSelectedTags({QStringLiteral("work")});
    settle();
  });
  tour.add(w, QStringLiteral("shared-read-only"), kSize,
           [](TourStop& stop) { signedInPage(stop, QStringLiteral("Support team")); });
  tour.add(w, QStringLiteral("legacy"), kSize,
           [](TourStop& stop) { signedInPage(stop, models::kLegacyAddressBook, true); });
  // Signs in and builds the page in two steps, so that the error is already in the model when the
  // page is created. The pull-error stop does the same.
  tour.add(w, QStringLiteral("network-error"), kSize, [mine](TourStop& stop) {
    signIn(stop.ctx, mine);
    PeerLists::of(stop.ctx).user.networkError = QStringLiteral("Connection refused");
    page(stop);
  });
  tour.add(w, QStringLiteral("pull-error"), kSize, [mine](TourStop& stop) {
    signIn(stop.ctx, mine);
    PeerLists::of(stop.ctx).ab.setListPullError(QStringLiteral("HTTP 502, Bad gateway"), false, std::nullopt);
    page(stop);
  });
  tour.add(w, QStringLiteral("selector-search"), kSize, [mine](TourStop& stop) {
    auto* p = signedInPage(stop, mine);
    p->openSelector();
    // Without a popup there is no search field to fill, and the stop ends with the page as it is.
    if (!p->selectorPopup) return;
    // The text typed here occurs in the name of the shared book, "Support team".
    if (auto* search = p->selectorPopup->findChild<QLineEdit*>(QStringLiteral("abSelectorSearch")))
      search->setText(QStringLiteral("team"));
    settle();
  });
  tour.add(w, QStringLiteral("tag-menu"), kSize, [mine](TourStop& stop) {
    auto* p = signedInPage(stop, mine);
    // The button is looked up only to learn whether the page has one; the menu is opened by
    // calling the page, not by a click.
    if (auto* button = p->findChild<QWidget*>(QStringLiteral("abTagMenuButton"))) {
      Q_UNUSED(button);
      p->showTagMenu();
    }
    settle();
  });
  tour.add(w, QStringLiteral("chip-menu"), kSize, [mine](TourStop& stop) {
    auto* p = signedInPage(stop, mine);
    // A chip's object name is "tag:" followed by its tag. The centre of the chip is mapped to
    // screen coordinates before it is passed on as the menu's position.
    if (auto* chip = p->findChild<address_book::AddressBookTag*>(QStringLiteral("tag:work")))
      chip->openMenu(chip->mapToGlobal(chip->rect().center()));
    settle();
  });
  tour.add(w, QStringLiteral("add-id-personal"), kSize, [mine](TourStop& stop) {
    signedInPage(stop, mine);
    address_book::addIdToCurrentAb(stop.ctx);
    settle();
  });
  // Makes the same call as the personal stop; only the current book set by signIn differs.
  tour.add(w, QStringLiteral("add-id-shared"), kSize, [](TourStop& stop) {
    signedInPage(stop, QStringLiteral("Support team"));
    address_book::addIdToCurrentAb(stop.ctx);
    settle();
  });
  tour.add(w, QStringLiteral("add-tag"), kSize, [mine](TourStop& stop) {
    signedInPage(stop, mine);
    address_book::abAddTag(stop.ctx);
    settle();
  });
  tour.add(w, QStringLiteral("edit-tag"), kSize, [mine](TourStop& stop) {
    signedInPage(stop, mine);
    // The callback finishes at once and does nothing, so submitting the dialog would change no
    // tag.
    address_book::editAbTagDialog(stop.ctx, {QStringLiteral("work")},
                                  [](QStringList) -> QCoro::Task<void> { co_return; });
    settle();
  });
  tour.add(w, QStringLiteral("edit-note"), kSize, [mine](TourStop& stop) {
    signedInPage(stop, mine);
    address_book::editAbPeerNoteDialog(stop.ctx, QStringLiteral("123456789"));
    settle();
  });
  tour.add(w, QStringLiteral("shared-password"), kSize, [](TourStop& stop) {
    signedInPage(stop, QStringLiteral("Support team"));
    // Built by hand with only an id and a password; the id is that of the one computer in the
    // shared book's cache.
    models::Peer p;
    p.id = QStringLiteral("456789123");
    p.password = QStringLiteral("set");
    address_book::setSharedAbPasswordDialog(stop.ctx, QStringLiteral("Support team"), p);
    settle();
  });
  tour.add(w, QStringLiteral("accessible-devices"), kSize, [mine](TourStop& stop) {
    // This stop does not go through page(), so it has to close earlier popups itself.
    closePopups();
    signIn(stop.ctx, mine);
    // The names have to agree across the three lists: each computer's device_group_name is one of
    // the device groups, and its login_name is the name of one of the users. The second computer's
    // username, "root", differs from its login_name.
    const QString cache =
        QStringLiteral(
            R"({"access_token":"%1","device_groups":[{"name":"Front office"},{"name":"Servers"}],)"
            R"("users":[{"name":"ana","display_name":"Ana Berg"},{"name":"bob","display_name":"Bob Stone"}],)"
            R"("peers":[{"id":"567891234","username":"bob","hostname":"reception","platform":"Windows",)"
            R"("login_name":"bob","device_group_name":"Front office"},{"id":"678912345","username":"root",)"
            R"("hostname":"db-1","platform":"Linux","login_name":"ana","device_group_name":"Servers"}]})")
            .arg(models::tokenHash(kToken));
    finish(stop.ctx.bind().mainSaveGroup(cache));
    finish(PeerLists::of(stop.ctx).group.loadCache());
    auto* layout = new QVBoxLayout(stop.content);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->addWidget(new address_book::MyGroupPage(
        stop.ctx, new desktop::widgets::PeersView(stop.ctx, PeerTabIndex::group)));
    settle();
  });
}

}  // namespace app::tour
