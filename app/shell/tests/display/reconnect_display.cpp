// Ending the last session by each way a user has (the toolbar's close button,
// Cancel on the password prompt, closing the window by its frame), then
// connecting again from the home page, round after round, on a real display.
#include <QLineEdit>
#include <QPushButton>

#include "features/home/view/connection_page.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/id_field.h"
#include "kit/widgets/overlay.h"
#include "shell/tests/display/display_windows.h"

namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new runner_test::XDisplayEnvironment);

using app::desktop::ConnectionPage;
using app::desktop::RemotePage;
using runner_test::spinUntil;

// The default fixture's computer that asks for the password "glimmer".
const QString kPeer = QStringLiteral("123456789");

enum class End { toolbarClose, cancelPassword, closeWindow };

const char* nameOf(End way) {
  switch (way) {
    case End::toolbarClose:
      return "the toolbar's close button";
    case End::cancelPassword:
      return "Cancel on the password prompt";
    case End::closeWindow:
      return "closing the window";
  }
  return "";
}

class Reconnect : public app_test::DisplayWindows {
 protected:
  ConnectionPage* home() {
    QWidget* frame = host->frame(0);
    return frame ? frame->findChild<ConnectionPage*>() : nullptr;
  }
  // Types the id on the home page and presses Enter; answers the window that
  // shows the peer, or -1.
  int connectFromHome() {
    showWindow(0);
    ConnectionPage* h = home();
    if (!h || !click(h->field()) || !spinUntil([&] { return h->field()->hasFocus(); })) return -1;
    h->field()->clear();
    input.type(kPeer.toStdString());
    if (!spinUntil([&] { return h->field()->text() == "123 456 789"; })) return -1;
    // Enter, as the suggestions of earlier peers cover the Connect button.
    input.key("Return");
    int found = -1;
    settle([&] {
      for (int w : subWindows())
        if (host->frame(w) && host->frame(w)->isVisible() && page(w, kPeer) && page(w, kPeer)->session())
          found = w;
      return found >= 0;
    });
    return found;
  }
  QWidget* passwordPrompt(RemotePage* p) {
    QWidget* ask = nullptr;
    spinUntil([&] {
      ask = p->sessionDialogs()->dialogOf(p->session()->sessionId.toString(QUuid::WithoutBraces) +
                                          "-input-password");
      return ask && ask->isVisible();
    });
    // On top, or a click meant for it can land on the main window below.
    if (ask) {
      ask->window()->raise();
      ask->window()->activateWindow();
      if (!QTest::qWaitForWindowExposed(ask->window())) return nullptr;
      runner_test::drain();
    }
    return ask;
  }
  static QPushButton* button(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }
  QWidget* toolbarButton(int id, const QString& name) {
    QWidget* frame = host->frame(id);
    QWidget* found = nullptr;
    spinUntil([&] {
      found = frame ? frame->findChild<QWidget*>(QStringLiteral("toolbar_") + name) : nullptr;
      return found && found->isVisible();
    });
    return found;
  }
};

TEST_F(Reconnect, EveryWayOfEndingTheLastSessionLetsTheNextConnectOpenAWindow) {
  (void)mainWindow();
  for (int round = 0; round < 2; ++round) {
    for (End way : {End::toolbarClose, End::cancelPassword, End::closeWindow}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", before: " << nameOf(way));
      const int id = connectFromHome();
      ASSERT_GE(id, 0) << "the connect request opened no window";
      RemotePage* p = page(id, kPeer);
      QWidget* ask = passwordPrompt(p);
      ASSERT_NE(ask, nullptr);
      switch (way) {
        case End::toolbarClose: {
          auto* field = ask->findChild<app::common::PasswordWidget*>("password");
          ASSERT_NE(field, nullptr);
          // On a loaded display the first click can reach the prompt before it
          // is the active window; the user would click again, and so do we.
          bool focused = false;
          for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
            ask->window()->raise();
            ask->window()->activateWindow();
            ASSERT_TRUE(click(field->field()));
            focused = spinUntil([&] { return field->field()->hasFocus(); }, std::chrono::seconds(4));
          }
          ASSERT_TRUE(focused);
          input.type("glimmer");
          input.key("Return");
          ASSERT_TRUE(live(p));
          QWidget* close = toolbarButton(id, "close");
          ASSERT_NE(close, nullptr);
          ASSERT_TRUE(click(close));
          break;
        }
        case End::cancelPassword:
          ASSERT_TRUE(click(button(ask, "Cancel")));
          break;
        case End::closeWindow:
          input.askToClose(host->frame(id));
          break;
      }
      ASSERT_TRUE(settle([&] { return !host->frame(id) || !host->frame(id)->isVisible(); }))
          << "the window goes with its session";
      EXPECT_TRUE(keysOf(id).isEmpty());
    }
  }
}

}  // namespace
