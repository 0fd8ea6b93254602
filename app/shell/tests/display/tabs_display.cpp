// The tabs of a remote-desktop window chosen as a user does on a real display:
// clicks on the strip and the switch shortcut while frames arrive, with a tab
// closing meanwhile and a tab moved to a window of its own.
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_input.h"
#include "shell/tests/display/display_windows.h"

namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new runner_test::XDisplayEnvironment);

using app::desktop::RemotePage;
using runner_test::spinUntil;

const QString kA = QStringLiteral("200000001");
const QString kB = QStringLiteral("200000002");
const QString kC = QStringLiteral("200000003");

class DisplayTabs : public app_test::DisplayWindows {
 protected:
  void SetUp() override {
    useFixture({kA, kB, kC});
    main = &mainWindow();
    ASSERT_TRUE(runner_test::finished(main->bind().mainSetLocalOption("enable-confirm-closing-tabs", "N")));
    ASSERT_TRUE(runner_test::finished(main->bind().mainSetLocalOption(
        "keyboard-shortcuts",
        R"({"enabled":true,"bindings":[{"action":"switch_tab_next","mods":["ctrl","alt"],"key":"n"}]})")));
    main->bind().mainReloadKeyboardShortcuts();
  }
  std::uint64_t frames(const QString& peer, int id) {
    auto* p = page(id, peer);
    auto* picture =
        p && p->session() ? dynamic_cast<app::models::SessionPicture*>(&p->session()->picture()) : nullptr;
    return picture ? picture->image().framesShown() : 0;
  }
  // How often the computer got the key of this HID usage.
  std::size_t keysSent(const QString& peer, int usage) {
    char* text = standin_input_log(peer.toUtf8().constData());
    const auto log = nlohmann::json::parse(text);
    standin_free_text(text);
    std::size_t n = 0;
    for (const auto& entry : log) n += entry.value("kind", "") == "key" && entry.value("usb_hid", 0) == usage;
    return n;
  }
  // The shortcut, typed into the shown session's image.
  bool nextByShortcut(int id, const QString& expected) {
    RemotePage* p = page(id, selectedKey(id));
    if (!p || !click(p->view())) return false;
    if (!spinUntil([&] { return p->keyFocusScope()->hasFocus(); })) return false;
    input.key("n", {"Control_L", "Alt_L"});
    return spinUntil([&] { return selectedKey(id) == expected; });
  }

  app::WindowContext* main = nullptr;
};

TEST_F(DisplayTabs, ClicksAndTheShortcutSwitchTabsBackAndForthWhileFramesArrive) {
  const int id = connect(*main, kA);
  ASSERT_EQ(connect(*main, kB), id);
  ASSERT_TRUE(live(page(id, kA)));
  ASSERT_TRUE(live(page(id, kB)));
  showWindow(id);

  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(chooseTab(id, kA)) << "round " << round;
    ASSERT_TRUE(chooseTab(id, kB)) << "round " << round;
  }
  // A click on the tab already chosen keeps it.
  ASSERT_TRUE(click(stripTab(id, kB)));
  runner_test::drain();
  EXPECT_EQ(selectedKey(id), kB);

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(nextByShortcut(id, kA)) << "round " << round;
    ASSERT_TRUE(chooseTab(id, kB)) << "round " << round;
  }
  EXPECT_EQ(keysSent(kB, 17), 0u) << "the shortcut's key never reaches the computer";
  // The shown session still gets its pictures.
  const std::uint64_t before = frames(kB, id);
  EXPECT_TRUE(spinUntil([&] { return frames(kB, id) > before; }));
}

TEST_F(DisplayTabs, ATabClosingMeanwhileOrMovedAwayLeavesTheOthersToChoose) {
  const int id = connect(*main, kA);
  ASSERT_EQ(connect(*main, kB), id);
  ASSERT_EQ(connect(*main, kC), id);
  for (const QString& peer : {kA, kB, kC}) ASSERT_TRUE(live(page(id, peer))) << peer.toStdString();
  showWindow(id);

  // Its close button, then at once the first tab, before the strip settles.
  ASSERT_TRUE(chooseTab(id, kC));
  QWidget* tab = stripTab(id, kC);
  input.moveTo(tab->mapToGlobal(tab->rect().center()));
  auto* close = tab->findChild<QToolButton*>(QStringLiteral("tabClose"));
  ASSERT_TRUE(spinUntil([&] { return close->isVisible(); })) << "the close button shows under the pointer";
  const QPoint first = stripTab(id, kA)->mapToGlobal(stripTab(id, kA)->rect().center());
  input.click(close->mapToGlobal(close->rect().center()));
  ASSERT_TRUE(click(first));
  ASSERT_TRUE(settle([&] { return keysOf(id) == QStringList({kA, kB}); }));
  EXPECT_TRUE(spinUntil([&] { return selectedKey(id) == kA; }));
  ASSERT_TRUE(chooseTab(id, kB));
  ASSERT_TRUE(chooseTab(id, kA));

  // B goes to a window of its own; each window's tabs still answer clicks.
  const QUuid sid = page(id, kB)->session()->sessionId;
  ASSERT_TRUE(runner_test::finished(main->winManager().moveTabToNewWindow(
      id, kB, sid.toString(QUuid::WithoutBraces), app::WindowType::RemoteDesktop)));
  int moved = -1;
  ASSERT_TRUE(settle([&] {
    for (int w : subWindows())
      if (w != id && page(w, kB)) moved = w;
    return moved >= 0 && !keysOf(id).contains(kB);
  }));
  ASSERT_TRUE(live(page(moved, kB)));
  showWindow(moved);
  ASSERT_TRUE(chooseTab(moved, kB));
  showWindow(id);
  ASSERT_TRUE(chooseTab(id, kA));
  ASSERT_TRUE(nextByShortcut(id, kA)) << "one tab: the shortcut wraps to itself";
  const std::uint64_t before = frames(kB, moved);
  EXPECT_TRUE(spinUntil([&] { return frames(kB, moved) > before; })) << "the moved session goes on";
}

}  // namespace
