// From the home page to a live session: an id typed into the main window's
// field opens the remote window, whose page asks for the password and then
// shows the simulated computer's frames.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "features/home/view/connection_page.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_page.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/id_field.h"
#include "kit/widgets/overlay.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "shell/screens/desktop_remote_screen.h"
#include "testing/runner_windows.h"

namespace {

using app::desktop::ConnectionPage;
using app::desktop::DesktopRemoteScreen;
using app::desktop::RemotePage;
using runner_test::spinUntil;

// Drives the widgets directly with QTest events, each stage getting its pointers from the one
// before: the home page, then the remote page with its session, then the prompt tagged with that
// session's id, then the picture. The stages appear asynchronously, so the test polls for each one
// before touching it. The fixture adds nothing to RunnerWindows.
class HomeConnect : public app_test::RunnerWindows {};

TEST_F(HomeConnect, TheTypedIdOpensTheRemoteWindowThatAsksForThePasswordAndShowsFrames) {
  (void)mainWindow();
  ConnectionPage* home = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    QWidget* frame = host->frame(0);
    home = frame ? frame->findChild<ConnectionPage*>() : nullptr;
    return home != nullptr;
  }));
  home->field()->clear();
  home->field()->setFocus();
  QTest::keyClicks(home->field(), QStringLiteral("123456789"));
  // Nine typed digits read back in groups of three, while the page lookups below use the id
  // without spaces.
  EXPECT_EQ(home->field()->text(), "123 456 789");
  QTest::mouseClick(home->connectButton(), Qt::LeftButton);

  RemotePage* page = nullptr;
  // A window can be there before its screen, page or session, so every pass searches again from
  // the window ids down.
  ASSERT_TRUE(settle([&] {
    for (int w : subWindows()) {
      QWidget* frame = host->frame(w);
      auto* screen = frame ? frame->findChild<DesktopRemoteScreen*>() : nullptr;
      if (screen && screen->page(QStringLiteral("123456789")))
        page = screen->page(QStringLiteral("123456789"));
    }
    return page && page->session();
  }));
  const QString tag = page->session()->sessionId.toString(QUuid::WithoutBraces) + "-input-password";
  QWidget* ask = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    ask = page->sessionDialogs()->dialogOf(tag);
    return ask != nullptr;
  }));
  auto* password = ask->findChild<app::common::PasswordWidget*>("password");
  ASSERT_NE(password, nullptr);
  password->field()->setText(QStringLiteral("glimmer"));
  QTest::keyClick(password->field(), Qt::Key_Return);
  // A counted frame is not enough: the model must also have stopped waiting for its first image. A
  // picture of another kind casts to null and keeps the wait going until it times out.
  EXPECT_TRUE(spinUntil([&] {
    auto* picture = dynamic_cast<app::models::SessionPicture*>(&page->session()->picture());
    return picture && picture->image().framesShown() > 0 &&
           !page->session()->ffiModel->waitingForFirstImage();
  }));
}

}  // namespace
