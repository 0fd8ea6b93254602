// What the main window's start-up sets going: the left Shift key held in the
// main window marks a range selection in the peer lists.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMainWindow>
#include <QTest>

#include "desktop/screen/main_key_listener.h"
#include "models/peer_tab_model.h"
#include "runner_windows.h"

namespace {

using runner_test::spinUntil;

class MainWindowStart : public app_test::RunnerWindows {};

// X11 key codes (the kernel's plus 8) and key symbols.
struct Key {
  int qtKey;
  quint32 keycode;
  quint32 keysym;
};
const Key kShiftLeft{Qt::Key_Shift, 42 + 8, 0xffe1};
const Key kShiftRight{Qt::Key_Shift, 54 + 8, 0xffe2};
const Key kLetterA{Qt::Key_A, 30 + 8, 0x61};

void send(QWidget* target, const Key& key, bool press) {
  QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key.qtKey,
                  press && key.qtKey == Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier, key.keycode,
                  key.keysym, 0);
  QApplication::sendEvent(target, &event);
}

TEST_F(MainWindowStart, TheLeftShiftKeyInTheMainWindowMarksShiftHeld) {
  app::WindowContext& main = mainWindow();
  const int files = host->createWindow(R"({"type":2,"id":"123456789"})");
  window(files);
  app::models::PeerTabModel& tabs = app::models::PeerLists::of(main).tabs;
  QWidget* inMain = host->port(0)->content();
  QWidget* inSession = host->port(files)->content();
  const struct {
    const char* what;
    QWidget* target;
    Key key;
    bool press;
    bool held;
  } steps[] = {
      {"left Shift down", inMain, kShiftLeft, true, true},
      {"right Shift up leaves it", inMain, kShiftRight, false, true},
      {"a letter leaves it", inMain, kLetterA, false, true},
      {"left Shift up", inMain, kShiftLeft, false, false},
      {"right Shift down", inMain, kShiftRight, true, false},
      {"left Shift down in a session window", inSession, kShiftLeft, true, false},
      {"left Shift down on the main window's frame", host->frame(0), kShiftLeft, true, true},
      {"left Shift up in a session window", inSession, kShiftLeft, false, true},
      {"left Shift up", inMain, kShiftLeft, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    send(s.target, s.key, s.press);
    EXPECT_EQ(tabs.isShiftDown(), s.held);
  }
  // Through the platform, whose events here carry no key code: Shift counts as
  // the left one.
  QWindow* frame = host->frame(0)->windowHandle();
  ASSERT_NE(frame, nullptr);
  QTest::keyPress(frame, Qt::Key_Shift);
  EXPECT_TRUE(tabs.isShiftDown());
  QTest::keyRelease(frame, Qt::Key_Shift);
  EXPECT_FALSE(tabs.isShiftDown());
}

}  // namespace
