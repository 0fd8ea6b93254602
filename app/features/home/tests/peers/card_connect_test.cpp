// A peer card connects through the shell's connect request: its menu entries
// and its double click open the session window of their kind, in real windows
// of the runner.
#include <QTest>

#include "features/home/view/peer_card.h"
#include "features/home/view/peer_card_menus.h"
#include "kit/widgets/popup_menu.h"
#include "session/peer_tab_model.h"
#include "testing/runner_windows.h"

namespace app_test {
namespace {

using app::WindowType;
using app::models::Peer;
using app::models::PeerLists;
using app::models::PeerTabIndex;

class CardConnect : public RunnerWindows {
 protected:
  // The sub-window of that kind showing the peer, or -1.
  int windowOf(WindowType type, const QString& peer) {
    for (int w : subWindows())
      // A terminal window's tabs are its terminals: "<peer>_<terminal id>".
      if (contexts.count(w) && contexts[w]->boot().kBootWindowType == type &&
          keysOf(w).contains(type == WindowType::Terminal ? peer + "_1" : peer))
        return w;
    return -1;
  }
};

TEST_F(CardConnect, EachEntryOpensItsKindAndADoubleClickTheDesktop) {
  app::WindowContext& main = mainWindow();
  Peer peer;
  peer.id = QStringLiteral("123456789");
  peer.alias = QStringLiteral("Anna's studio");
  peer.platform = QStringLiteral("Windows");
  auto entries =
      runner_test::await(app::desktop::widgets::buildPeerMenuItems(main, peer, PeerTabIndex::recent));
  ASSERT_TRUE(entries);
  const struct {
    const char* label;
    WindowType type;
  } cases[] = {
      {"Transfer file", WindowType::FileTransfer},
      {"View camera", WindowType::ViewCamera},
      {"TCP tunneling", WindowType::PortForward},
      {"Terminal (Run as administrator) (beta)", WindowType::Terminal},
      {"Connect 123456789", WindowType::RemoteDesktop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool ran = false;
    for (const auto& e : *entries)
      if (auto* b = dynamic_cast<app::common::MenuEntryButton*>(e.get()); b && b->text == c.label) {
        b->proc();
        ran = true;
      }
    ASSERT_TRUE(ran);
    ASSERT_TRUE(settle([&] { return windowOf(c.type, peer.id) >= 0; }));
  }
  // The administrator terminal asked the core for the flag of that one request.
  bool admin = false;
  for (const auto& call : callLog())
    if (call["op"] == "main_set_env" && call["args"]["key"] == "IS_TERMINAL_ADMIN" &&
        call["args"]["value"] == "Y")
      admin = true;
  EXPECT_TRUE(admin);

  // A double click on a card of the favourites list opens the remote desktop of its peer.
  Peer other;
  other.id = QStringLiteral("987654321");
  auto* card = app::desktop::widgets::buildPeerCard(main, other, PeerTabIndex::fav);
  card->resize(220, 140);
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_TRUE(settle([&] { return windowOf(WindowType::RemoteDesktop, other.id) >= 0; }));
  // In multi-selection mode it selects instead.
  PeerLists::of(main).tabs.setMultiSelectionMode(true);
  const int before = int(subWindows().size());
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(30, 30));
  runner_test::drain();
  EXPECT_EQ(int(subWindows().size()), before);
  delete card;
}

}  // namespace
}  // namespace app_test
