// The dialogs of a session shown in a tab of a session window: the session's
// own dialogs, and, for a session that moves in from another window, that
// window's answer to "get_cached_session_data".
#pragma once

#include "features/remote_desktop/view/session_dialogs.h"

namespace app::desktop::widgets {

class WindowSessionDialogs : public SessionDialogs {
 public:
  WindowSessionDialogs(models::FFI& ffi, QWidget* host);
  QCoro::Task<std::optional<QString>> getCachedSessionData(int windowId, QString argumentsJson) override;

 private:
  WindowContext& m_ctx;
};

}  // namespace app::desktop::widgets
