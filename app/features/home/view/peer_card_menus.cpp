/*
 * Turns a peer and the list it stands in into menu entries, and chosen entries into bridge or
 * address-book calls. buildPeerMenuItems collects the entries in display order; the button entries
 * hold copies of the peer's data and start a coroutine in the window's call scope when chosen,
 * after the builder has finished. Where a list is reloaded, that follows the store call, so it
 * reads the new state. The window context is captured by reference and has to outlive the entries.
 * buildPeerCard ties a card to connectInPeerTab and to the menu builder through a guarded pointer.
 */
#include "features/home/view/peer_card_menus.h"

#include <QDebug>
#include <QLabel>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "kit/formatter/id_formatter.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/address_book_hooks.h"
#include "session/connect.h"
#include "session/peer_tab_model.h"

namespace app::desktop::widgets {

using common::MenuEntryBase;
using common::MenuEntryButton;
using common::MenuEntryDivider;
using models::Peer;
using models::PeerLists;
using models::PeerTabIndex;

namespace {

const QMargins kMenuPadding(12, 0, 3, 0);
const QString kRelay = QStringLiteral("force-always-relay");

QString tx(WindowContext& ctx, const char* key) {
  return common::translate(ctx, QString::fromLatin1(key));
}

void successToast(WindowContext& ctx) {
  common::showToast(ctx, tx(ctx, "Successful"));
}

// A button entry whose action runs after the menu closed; failures are logged.
std::shared_ptr<MenuEntryBase> action(WindowContext& ctx, QString label,
                                      std::function<QCoro::Task<void>()> run, const char* what) {
  // The entry owns `run` and calls it anew at each choice. `what` is kept as a bare pointer, so
  // callers must pass a string literal or something else that outlives the entry.
  auto entry = std::make_shared<MenuEntryButton>(std::move(label), [&ctx, run = std::move(run), what] {
    ctx.scope().start([&] { return run(); }, "Peer card", what);
  });
  entry->padding = kMenuPadding;
  return entry;
}

QCoro::Task<void> reloadList(WindowContext& ctx, PeerTabIndex tab) {
  // ab and group match none of the three tests, so nothing is reloaded for them.
  if (tab == PeerTabIndex::recent)
    co_await ctx.bind().mainLoadRecentPeers();
  else if (tab == PeerTabIndex::fav)
    co_await ctx.bind().mainLoadFavPeers();
  else if (tab == PeerTabIndex::lan)
    co_await ctx.bind().mainLoadLanPeers();
}

QCoro::Task<QString> getAlias(WindowContext& ctx, QString id, PeerTabIndex tab) {
  // In the ab list the alias comes from the address book, empty if the peer is not in it; for the
  // other lists the option stored under the peer's id is asked.
  if (tab == PeerTabIndex::ab) {
    const auto peer = PeerLists::of(ctx).ab.find(id);
    co_return peer ? peer->alias : QString();
  }
  co_return co_await ctx.bind().mainGetPeerOption(id, QStringLiteral("alias"));
}

QCoro::Task<void> rename(WindowContext& ctx, Peer peer, PeerTabIndex tab) {
  const QString old = co_await getAlias(ctx, peer.id, tab);
  common::renameDialog(ctx, old, [&ctx, old, id = peer.id, tab](QString name) {
    // An unchanged name ends here: no write, no reload, no toast.
    if (name == old) return;
    ctx.scope().start(
        [&] {
          // The parameters are copied into the coroutine's frame, so the id and name survive its
          // suspensions. Captures would not: they live in the lambda object, which is gone after
          // the call while the coroutine still runs. The other callbacks with a co_await of their
          // own follow the same pattern.
          return [](WindowContext& c, QString i, QString n, PeerTabIndex t) -> QCoro::Task<void> {
            if (t == PeerTabIndex::ab) {
              // The book's alias changes first, then the local one. Mind the argument order:
              // changeAlias takes the name first, mainSetPeerAlias the id.
              co_await PeerLists::of(c).ab.changeAlias(n, i);
              co_await c.bind().mainSetPeerAlias(i, n);
              co_return;
            }
            co_await c.bind().mainSetPeerAlias(i, n);
            successToast(c);
            // A tab other than recent or fav is passed on as ab, for which reloadList does
            // nothing.
            co_await reloadList(c,
                                t == PeerTabIndex::recent || t == PeerTabIndex::fav ? t : PeerTabIndex::ab);
          }(ctx, id, name, tab);
        },
        "Peer card", "rename");
  });
}

QCoro::Task<void> forgetPassword(WindowContext& ctx, QString id, PeerTabIndex tab) {
  // The book gets an empty hash, and the local password is forgotten whatever the book answered.
  // The toast depends on the book alone: true gives "Successful", false gives "Failed" in the ab
  // list and no message in the others.
  const bool taken = co_await PeerLists::of(ctx).ab.changePersonalHashPassword(id, QString());
  co_await ctx.bind().mainForgetPassword(id);
  if (taken)
    successToast(ctx);
  else if (tab == PeerTabIndex::ab)
    common::showToast(ctx, tx(ctx, "Failed"));
}

QCoro::Task<void> addFavorite(WindowContext& ctx, QString id) {
  QStringList favs = co_await ctx.bind().mainGetFav();
  // A peer that is already a favourite is not appended again, so its id is not stored twice; the
  // user sees success either way.
  if (!favs.contains(id)) {
    favs.append(id);
    co_await ctx.bind().mainStoreFav(favs);
  }
  successToast(ctx);
}

QCoro::Task<void> removeFavorite(WindowContext& ctx, QString id, PeerTabIndex tab) {
  QStringList favs = co_await ctx.bind().mainGetFav();
  // removeAll returns how many entries it took out. With 0 the stored list is already right, and
  // both the write and the reload are skipped.
  if (favs.removeAll(id) > 0) {
    co_await ctx.bind().mainStoreFav(favs);
    if (tab == PeerTabIndex::fav) co_await ctx.bind().mainLoadFavPeers();
  }
  successToast(ctx);
}

QCoro::Task<void> deletePeer(WindowContext& ctx, QString id, PeerTabIndex tab) {
  if (tab == PeerTabIndex::ab) {
    QStringList ids;
    ids << id;
    co_await PeerLists::of(ctx).ab.deletePeers(ids);
    co_return;
  }
  if (tab == PeerTabIndex::recent) {
    co_await ctx.bind().mainRemovePeer(id);
    co_await ctx.bind().mainLoadRecentPeers();
  } else if (tab == PeerTabIndex::fav) {
    // Deleting in the fav list takes the id out of the favourites and leaves the peer itself
    // alone, where the recent branch removes the peer.
    QStringList favs = co_await ctx.bind().mainGetFav();
    if (favs.removeAll(id) > 0) {
      co_await ctx.bind().mainStoreFav(favs);
      co_await ctx.bind().mainLoadFavPeers();
    }
  } else if (tab == PeerTabIndex::lan) {
    co_await ctx.bind().mainRemoveDiscovered(id);
    co_await ctx.bind().mainLoadLanPeers();
  } else {
    // The group list offers no delete entry; a call for it ends here without a change or a toast.
    co_return;
  }
  successToast(ctx);
}

void existInDialog(WindowContext& ctx, const QString& id) {
  const QString names = PeerLists::of(ctx).ab.idExistIn(id).join(QStringLiteral(", "));
  (void)ctx.dialogManager().show([&ctx, names](const common::OverlayDialogManager::Close& close) {
    auto* content = new QLabel(names);
    content->setWordWrap(true);
    content->setMaximumWidth(500);
    // One closure serves the button, submit and cancel, since all three just close the dialog
    // without a result.
    auto ok = [close] { close(std::nullopt); };
    return new common::CustomAlertDialog(ctx, {.title = new QLabel(tx(ctx, "Exist in")),
                                               .content = content,
                                               .actions = {common::dialogButton(ctx, tx(ctx, "OK"), ok)},
                                               .onSubmit = ok,
                                               .onCancel = ok});
  });
}

// The current book's own dialogs: its shared password, the peer's tags and note.
void abDialogEntries(WindowContext& ctx, const Peer& peer, PeerMenuEntries& items) {
  // Without registered hooks none of these entries appear, and an unset hook drops its own entry.
  // The closures keep the bare pointer, so the hooks must outlive the menu.
  const auto* hooks = ctx.container().find<models::AddressBookHooks>();
  if (!hooks) return;
  const auto& ab = PeerLists::of(ctx).ab;
  auto open = [&](const char* label, std::function<void()> show, const char* what) {
    items.push_back(action(
        ctx, tx(ctx, label),
        [show = std::move(show)]() -> QCoro::Task<void> {
          // show() runs while this lambda and its captures are alive; the empty coroutine after it
          // merely supplies the Task that action() asks for.
          show();
          return []() -> QCoro::Task<void> { co_return; }();
        },
        what));
  };
  if (!ab.isPersonal() && hooks->setSharedAbPasswordDialog)
    open(
        peer.password.isEmpty() ? "Set shared password" : "Change Password",
        [hooks, book = ab.currentName.value(), peer] { hooks->setSharedAbPasswordDialog(book, peer); },
        "shared password");
  // A book without tags leaves nothing to pick from, so the entry is left out.
  if (!ab.currentTags().isEmpty() && hooks->editAbTagDialog)
    open(
        "Edit Tag",
        [&ctx, hooks, id = peer.id] {
          // The peer's tags are read when the entry is chosen, not when the menu is built.
          hooks->editAbTagDialog(
              PeerLists::of(ctx).ab.getPeerTags(id), [&ctx, id](QStringList tags) -> QCoro::Task<void> {
                return [](WindowContext& c, QString i, QStringList t) -> QCoro::Task<void> {
                  const QStringList ids{i};
                  co_await PeerLists::of(c).ab.changeTagForPeers(ids, t);
                }(ctx, id, std::move(tags));
              });
        },
        "edit tags");
  if (hooks->editAbPeerNoteDialog)
    open(
        "Edit note", [hooks, id = peer.id] { hooks->editAbPeerNoteDialog(id); }, "edit note");
}

}  // namespace

QCoro::Task<void> connectInPeerTab(WindowContext& ctx, Peer peer, PeerTabIndex tab, ConnectKind kind) {
  common::ConnectRequest r;
  r.id = peer.id;
  r.isFileTransfer = kind.isFileTransfer;
  r.isViewCamera = kind.isViewCamera;
  r.isTcpTunneling = kind.isTcpTunneling;
  r.isRDP = kind.isRDP;
  r.isTerminal = kind.isTerminal;
  r.isTerminalAdmin = kind.isTerminalAdmin;
  r.password = QString();
  r.isSharedPassword = false;
  if (tab == PeerTabIndex::ab) {
    auto& ab = PeerLists::of(ctx).ab;
    // The book's alias only fills a gap. With "Office" in the book and nothing stored, "Office" is
    // written; a stored "Desk" stays as it is.
    if (!peer.alias.isEmpty()) {
      const QString stored = co_await ctx.bind().mainGetPeerOption(peer.id, QStringLiteral("alias"));
      if (stored.isEmpty()) co_await ctx.bind().mainSetPeerAlias(peer.id, peer.alias);
    }
    // In a shared book the peer's own password wins over the book's default. With neither, or in a
    // personal book, the request keeps the empty password and isSharedPassword stays false.
    if (!ab.isPersonal()) {
      if (!peer.password.isEmpty()) {
        r.password = peer.password;
        r.isSharedPassword = true;
      } else if (const auto shared = ab.getdefaultSharedPassword()) {
        r.password = *shared;
        r.isSharedPassword = true;
      }
    }
  }
  const runner::Reply reply = co_await common::connect(ctx, std::move(r));
  if (!reply) qCDebug(lcHome).noquote() << "[Peer card] connect failed:" << reply.error().message;
}

QCoro::Task<PeerMenuEntries> buildPeerMenuItems(WindowContext& ctx, Peer peer, PeerTabIndex tab) {
  auto& lists = PeerLists::of(ctx);
  PeerMenuEntries items;
  // The helpers capture by reference because they run inside this coroutine, whose frame keeps its
  // locals across a co_await. What goes into an entry is captured by value, as entries live on
  // after co_return.
  auto connectEntry = [&](QString label, ConnectKind kind, const char* what) {
    items.push_back(action(
        ctx, std::move(label), [&ctx, peer, tab, kind] { return connectInPeerTab(ctx, peer, tab, kind); },
        what));
  };
  // With an alias the id is added to tell what will be dialled: alias "Office" and id 123 give
  // "Connect 123", no alias gives plain "Connect".
  connectEntry(tx(ctx, "Connect") + (peer.alias.isEmpty() ? QString() : QStringLiteral(" ") + peer.id), {},
               "connect");
  connectEntry(tx(ctx, "Transfer file"), {.isFileTransfer = true}, "transfer file");
  const bool advanced = common::supportsAdvancedConnectionModes(ctx);
  if (advanced) {
    connectEntry(tx(ctx, "View camera"), {.isViewCamera = true}, "view camera");
    connectEntry(tx(ctx, "Terminal") + QStringLiteral(" (beta)"), {.isTerminal = true}, "terminal");
    if (peer.platform == u"Windows")
      connectEntry(tx(ctx, "Terminal (Run as administrator)") + QStringLiteral(" (beta)"),
                   {.isTerminal = true, .isTerminalAdmin = true}, "terminal as administrator");
    // The test excludes Android alone, so a peer with an empty platform still gets the tunnel
    // entry.
    if (peer.platform != u"Android")
      connectEntry(tx(ctx, "TCP tunneling"), {.isTcpTunneling = true}, "tunnel");
  }
  // The switch goes through the stored option both ways: the getter reads it by peer id, the
  // setter writes it and toasts once the write is done.
  auto relay = std::make_shared<common::MenuEntrySwitch>(
      tx(ctx, "Always connect via relay"),
      [&ctx, id = peer.id]() -> QCoro::Task<bool> {
        return [](WindowContext& c, QString i) -> QCoro::Task<bool> {
          co_return common::option2bool(kRelay, co_await c.bind().mainGetPeerOption(i, kRelay));
        }(ctx, id);
      },
      [&ctx, id = peer.id](bool on) -> QCoro::Task<> {
        return [](WindowContext& c, QString i, bool v) -> QCoro::Task<> {
          co_await c.bind().mainSetPeerOption(i, kRelay, common::bool2option(c, kRelay, v));
          successToast(c);
        }(ctx, id, on);
      },
      true);
  relay->padding = kMenuPadding;
  items.push_back(relay);

  const bool signedIn = lists.user.signedIn();
  auto divider = [&] { items.push_back(std::make_shared<MenuEntryDivider>()); };
  auto renameEntry = [&] {
    items.push_back(action(
        ctx, tx(ctx, "Rename"), [&ctx, peer, tab] { return rename(ctx, peer, tab); }, "rename"));
  };
  auto forgetEntry = [&] {
    items.push_back(action(
        ctx, tx(ctx, "Forget Password"), [&ctx, id = peer.id, tab] { return forgetPassword(ctx, id, tab); },
        "forget password"));
  };
  auto favEntry = [&](bool isFav) {
    if (isFav)
      items.push_back(action(
          ctx, tx(ctx, "Remove from Favorites"),
          [&ctx, id = peer.id, tab] { return removeFavorite(ctx, id, tab); }, "remove from favourites"));
    else
      items.push_back(action(
          ctx, tx(ctx, "Add to Favorites"), [&ctx, id = peer.id] { return addFavorite(ctx, id); },
          "add to favourites"));
  };
  auto abEntry = [&] {
    items.push_back(action(
        ctx, tx(ctx, "Add to address book"),
        [&ctx, peer]() -> QCoro::Task<void> {
          addPeersToAbDialog(ctx, {peer});
          return []() -> QCoro::Task<void> { co_return; }();
        },
        "add to address book"));
  };
  auto deleteEntry = [&] {
    // The title names the alias, or the formatted id without one: alias "Office" gives Delete
    // "Office"? in English.
    const QString title = tx(ctx, "Delete") + QStringLiteral(" \"") +
                          (peer.alias.isEmpty() ? common::formatID(peer.id) : peer.alias) +
                          QStringLiteral("\"?");
    items.push_back(action(
        ctx, tx(ctx, "Delete"),
        [&ctx, id = peer.id, tab, title]() -> QCoro::Task<void> {
          // Choosing the entry just opens the question; deletePeer runs from the dialog's
          // callback.
          common::deleteConfirmDialog(
              ctx, [&ctx, id, tab]() -> QCoro::Task<> { return deletePeer(ctx, id, tab); }, title);
          return []() -> QCoro::Task<void> { co_return; }();
        },
        "delete"));
  };

  // The order of the calls below is the order in the menu, under the connect entries and the relay
  // switch.
  switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav: {
      divider();
      renameEntry();
      if (co_await ctx.bind().mainPeerHasPassword(peer.id)) forgetEntry();
      // In the fav list the answer is known, which saves asking the bridge for the favourites.
      if (tab == PeerTabIndex::fav)
        favEntry(true);
      else
        favEntry((co_await ctx.bind().mainGetFav()).contains(peer.id));
      if (signedIn) abEntry();
      divider();
      deleteEntry();
      break;
    }
    case PeerTabIndex::lan:
      items.push_back(action(
          ctx, tx(ctx, "WOL"),
          [&ctx, id = peer.id]() -> QCoro::Task<void> {
            return [](WindowContext& c, QString i) -> QCoro::Task<void> { co_await c.bind().mainWol(i); }(ctx,
                                                                                                          id);
          },
          "wake on LAN"));
      favEntry((co_await ctx.bind().mainGetFav()).contains(peer.id));
      if (signedIn) abEntry();
      divider();
      deleteEntry();
      break;
    case PeerTabIndex::ab: {
      const auto& ab = lists.ab;
      const bool writable = ab.currentWritable();
      if (writable) {
        divider();
        renameEntry();
        // In the ab list the peer's hash decides, not mainPeerHasPassword, and shared books do not
        // offer the entry.
        if (ab.isPersonal() && !peer.hash.isEmpty()) forgetEntry();
        abDialogEntries(ctx, peer, items);
      }
      QStringList others = ab.addressBooksCanWrite();
      // The book on show is no target for its own peer. With A and B writable and A current, B
      // remains and the entry shows; with A alone it does not.
      if (lists.tabs.currentTab() == int(PeerTabIndex::ab)) others.removeAll(ab.currentName.value());
      if (!others.isEmpty()) abEntry();
      items.push_back(action(
          ctx, tx(ctx, "Exist in"),
          [&ctx, id = peer.id]() -> QCoro::Task<void> {
            existInDialog(ctx, id);
            return []() -> QCoro::Task<void> { co_return; }();
          },
          "exist in"));
      if (writable) {
        divider();
        deleteEntry();
      }
      break;
    }
    case PeerTabIndex::group:
      if (signedIn) abEntry();
      break;
  }
  co_return items;
}

PeerCard* buildPeerCard(WindowContext& ctx, const Peer& peer, PeerTabIndex tab, QWidget* parent) {
  // The card is made with empty callbacks first, because both need a guarded pointer to the
  // finished card.
  auto* card = new PeerCard(ctx, peer, tab, {}, {}, parent);
  QPointer<PeerCard> guard(card);
  card->setConnect([&ctx, guard, tab](const QString&) {
    // The id argument is ignored in favour of the card's present peer, so a later setPeer takes
    // effect. If the card is gone, nothing happens.
    if (guard)
      ctx.scope().start([&] { return connectInPeerTab(ctx, guard->peer(), tab); }, "Peer card", "connect");
  });
  // Reads the card's peer when the menu opens.
  card->setMenuBuilder([&ctx, guard, tab]() -> QCoro::Task<PeerMenuEntries> {
    // The peer is copied into the builder's frame, so the card may go away while the menu is being
    // built.
    return buildPeerMenuItems(ctx, guard ? guard->peer() : Peer{}, tab);
  });
  return card;
}

void addPeersToAbDialog(WindowContext& ctx, const std::vector<Peer>& peers) {
  const auto* hooks = ctx.container().find<models::AddressBookHooks>();
  if (hooks && hooks->addPeersToAbDialog) {
    hooks->addPeersToAbDialog(peers);
    return;
  }
  qCDebug(lcHome).noquote() << "no address book to add peers to, should not happen";
}

}  // namespace app::desktop::widgets
