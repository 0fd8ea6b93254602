// The camera window: the remote-desktop window's tab page and calls, with a
// ViewCameraPage per computer, opened by "new_view_camera", and the tab menu's
// "Move tab to new window" asking for a camera window.
#pragma once

#include "shell/screens/desktop_remote_screen.h"

namespace app::desktop {

class DesktopViewCameraScreen : public DesktopRemoteScreen {
  Q_OBJECT
 public:
  // `params` are the window's start arguments with "windowId".
  DesktopViewCameraScreen(WindowContext& ctx, QJsonObject params, QWidget* parent = nullptr)
      : DesktopRemoteScreen(ctx, std::move(params), parent, WindowType::ViewCamera) {}
};

}  // namespace app::desktop
