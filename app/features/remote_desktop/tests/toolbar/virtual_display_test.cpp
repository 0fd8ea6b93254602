// The display menu's virtual displays by the peer's driver and privacy mode,
// and what their entries ask of the core.
#include <QLabel>
#include <QToolButton>

#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "features/remote_desktop/view/display_menu.h"
#include "kit/widgets/popup_menu.h"
#include "session/peer_states.h"

namespace session_test {
namespace {

using app::common::MenuEntryButton;
using app::common::MenuEntryDivider;
using app::common::MenuEntrySwitchSync;
using app::desktop::widgets::MenuEntries;
using app::desktop::widgets::virtualDisplayEntries;
using json = nlohmann::json;

class VirtualDisplays : public SessionWidgets {
 protected:
  // Feeds a whole peer_info event into the session, so a later call swaps the driver within one
  // test. Displays, features and the additions travel as JSON text inside the event, hence the
  // dump().
  void peer(const char* platform, const json& additions) {
    session.event({{"name", "peer_info"},
                   {"version", "1.3.8"},
                   {"username", "u"},
                   {"hostname", "h"},
                   {"platform", platform},
                   {"sas_enabled", "false"},
                   {"current_display", "0"},
                   {"displays", R"([{"x":0,"y":0,"width":1920,"height":1080}])"},
                   {"features", R"({"privacy_mode":true})"},
                   {"resolutions", "[]"},
                   {"platform_additions", additions.dump()}});
  }
  void privacy(const QString& impl) {
    app::models::PeerPrivacyModeState::trySet(window.ctx.container(), session.peerId, impl);
  }
  // "[x]" before a checked entry, "(off)" after a disabled one; the count row as "- n +".
  QStringList shown(const MenuEntries& entries) {
    QStringList out;
    // An entry without an enabled property counts as enabled; only a property that holds false
    // earns the "(off)".
    auto on = [](const auto& e) { return !e.enabled || e.enabled->value(); };
    for (const auto& e : entries) {
      if (auto* s = dynamic_cast<MenuEntrySwitchSync*>(e.get())) {
        out << (s->curOption ? "[x] " : "") + s->text + (on(*s) ? "" : " (off)");
      } else if (auto* b = dynamic_cast<MenuEntryButton*>(e.get())) {
        out << b->text + (on(*b) ? "" : " (off)");
      } else if (dynamic_cast<MenuEntryDivider*>(e.get())) {
        out << "--";
      } else {
        // The count row is none of the three entry types tested above, so its state is read from
        // the widgets it builds. A throwaway popup holds that one entry, and the pointers found in
        // it are good only until the end of this iteration.
        app::common::PopupMenu menu(window.ctx, {e}, app::common::kPageMenu, content.get());
        auto* remove = menu.findChild<QToolButton*>("virtualDisplayRemove");
        auto* add = menu.findChild<QToolButton*>("virtualDisplayAdd");
        auto* number = menu.findChild<QLabel*>("virtualDisplayNumber");
        // An entry that lacks these widgets becomes "?", which fails the list comparison with a
        // readable difference instead of crashing on a null pointer.
        if (!remove || !add || !number) {
          out << "?";
          continue;
        }
        out << QStringLiteral("-%1 %2 +%3")
                   .arg(remove->isEnabled() ? "" : "(off)", number->text(), add->isEnabled() ? "" : "(off)");
      }
    }
    return out;
  }
  std::vector<json> toggles() { return calls("session_toggle_virtual_display"); }
};

TEST_F(VirtualDisplays, EntriesFollowTheDriverAndPrivacyMode) {
  // Displays 1 and 3 are plugged in, so those two of the four switches must come out checked.
  const json family = {
      {"is_installed", true}, {"idd_impl", "velmoran_idd"}, {"velmoran_virtual_displays", {1, 3}}};
  auto amyuni = [](int count) {
    return json{{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", count}};
  };
  struct Case {
    const char* name;
    const char* platform;
    json additions;
    QString privacy;
    QStringList shown;
  };
  // The Amyuni rows probe the ends of the count: at 4 only adding is off, at 0 removing and
  // plugging out all are off, and privacy mode turns off all three even at 2. The last three cases
  // expect no entries, because of the install flag, the driver name or the platform.
  const Case cases[] = {
      {"the family's driver",
       "Windows",
       family,
       "",
       {"[x] Virtual display 1", "Virtual display 2", "[x] Virtual display 3", "Virtual display 4", "--",
        "Plug out all"}},
      {"the family's driver in privacy mode",
       "Windows",
       family,
       "privacy_mode_impl_mag",
       {"[x] Virtual display 1 (off)", "Virtual display 2 (off)", "[x] Virtual display 3 (off)",
        "Virtual display 4 (off)", "--", "Plug out all (off)"}},
      {"Amyuni with four", "Windows", amyuni(4), "", {"- 4 +(off)", "--", "Plug out all"}},
      {"Amyuni with none", "Windows", amyuni(0), "", {"-(off) 0 +", "--", "Plug out all (off)"}},
      {"Amyuni with two in privacy mode",
       "Windows",
       amyuni(2),
       "privacy_mode_impl_mag",
       {"-(off) 2 +(off)", "--", "Plug out all (off)"}},
      {"not installed", "Windows", {{"idd_impl", "velmoran_idd"}}, "", {}},
      {"another driver", "Windows", {{"is_installed", true}, {"idd_impl", "other"}}, "", {}},
      {"a Mac", "Mac OS", family, "", {}},
  };
  // The cases share one session, so each sets both the peer and the privacy state again; otherwise
  // a value from the previous case would carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer(c.platform, c.additions);
    privacy(c.privacy);
    EXPECT_EQ(shown(virtualDisplayEntries(*session.ffi)), c.shown);
  }
}

TEST_F(VirtualDisplays, EachEntryPlugsADisplayInOrOutThenTellsTheMenu) {
  int clicked = 0;
  auto onClicked = [&] { ++clicked; };
  peer("Windows", {{"is_installed", true}, {"idd_impl", "velmoran_idd"}, {"velmoran_virtual_displays", {1}}});
  MenuEntries entries = virtualDisplayEntries(*session.ffi, onClicked);
  // Four switches, the divider and the button make six, which fixes the indexes used below:
  // entries[1] is display 2 and entries[5] is "Plug out all".
  ASSERT_EQ(entries.size(), 6u);
  auto* second = dynamic_cast<MenuEntrySwitchSync*>(entries[1].get());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(runner_test::finished(second->setOption(true)));
  // Waiting for the callback before the next action keeps the recorded calls in a known order.
  ASSERT_TRUE(runner_test::spinUntil([&] { return clicked == 1; }));
  auto* plugOut = dynamic_cast<MenuEntryButton*>(entries[5].get());
  ASSERT_NE(plugOut, nullptr);
  plugOut->proc();
  ASSERT_TRUE(runner_test::spinUntil([&] { return clicked == 2; }));

  peer("Windows", {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 1}});
  entries = virtualDisplayEntries(*session.ffi, onClicked);
  app::common::PopupMenu menu(window.ctx, entries, app::common::kPageMenu, content.get());
  menu.findChild<QToolButton*>("virtualDisplayAdd")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] { return clicked == 3; }));
  menu.findChild<QToolButton*>("virtualDisplayRemove")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] { return clicked == 4; }));

  std::vector<std::pair<int, bool>> asked;
  for (const json& call : toggles()) asked.emplace_back(call["index"].get<int>(), call["on"].get<bool>());
  // The switch sends its own display number, 2; "Plug out all" sends -1 with false; the count
  // row's two buttons send index 0, with true to add and false to remove.
  EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{2, true}, {-1, false}, {0, true}, {0, false}}));
}

}  // namespace
}  // namespace session_test
