// What a session tab's page offers its window: its session once it started,
// the tab's toolbar switches and the session's own dialogs. The tab frame's
// pages are plain widgets; a session page also implements this.
#pragma once

class QObject;

namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
class ToolbarState;
}  // namespace app::models

namespace app::desktop::widgets {

class SessionTabPage {
 public:
  virtual ~SessionTabPage() = default;
  // None before the page started its session.
  virtual models::FFI* session() const = 0;
  virtual models::ToolbarState* toolbarState() const = 0;
  // None before the page started its session.
  virtual common::OverlayDialogManager* sessionDialogs() const = 0;

  // None for a page that holds no session.
  static SessionTabPage* of(QObject* page) { return dynamic_cast<SessionTabPage*>(page); }
};

}  // namespace app::desktop::widgets
