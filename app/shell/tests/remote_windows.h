// Remote sessions in real runner windows: finding a peer's page, opening it
// from the main window and waiting until it shows the computer.
#pragma once

#include <optional>

#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_page.h"
#include "session/connect.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "shell/screens/desktop_remote_screen.h"
#include "testing/runner_windows.h"

namespace app_test {

class RemoteWindows : public RunnerWindows {
 protected:
  app::desktop::DesktopRemoteScreen* screen(int id) {
    QWidget* frame = host->frame(id);
    return frame ? frame->findChild<app::desktop::DesktopRemoteScreen*>() : nullptr;
  }
  app::desktop::RemotePage* page(int id, const QString& peer) {
    app::desktop::DesktopRemoteScreen* s = screen(id);
    return s ? s->page(peer) : nullptr;
  }
  // Opens the peer from the main window; answers the window that shows it.
  int connect(app::WindowContext& main, const QString& peer, std::optional<QString> password = {}) {
    EXPECT_TRUE(runner_test::await(app::common::connect(main, {.id = peer, .password = password})));
    int found = -1;
    EXPECT_TRUE(settle([&] {
      for (int w : subWindows())
        if (page(w, peer)) found = w;
      return found >= 0;
    }));
    return found;
  }
  // Waits until the page's session shows frames.
  bool live(app::desktop::RemotePage* p) {
    return runner_test::spinUntil([&] {
      if (!p || !p->session()) return false;
      auto* picture = dynamic_cast<app::models::SessionPicture*>(&p->session()->picture());
      return picture && picture->image().framesShown() > 0 && !p->session()->ffiModel->waitingForFirstImage();
    });
  }
};

}  // namespace app_test
