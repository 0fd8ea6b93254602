/*
 * Turns a window's index into its kind and the kind into an app type text; what has no match comes
 * back as Unknown or as none.
 */
#include "core/consts.h"

namespace app {

WindowType windowTypeFromIndex(int index) {
  // Terminal must stay the last kind before Unknown: 5 gives Terminal, 6 and -1 give Unknown.
  if (index < 0 || index > static_cast<int>(WindowType::Terminal)) return WindowType::Unknown;
  return static_cast<WindowType>(index);
}

std::optional<QString> appTypeOf(WindowType type) {
  switch (type) {
    case WindowType::Main:
      return kAppTypeMain;
    case WindowType::RemoteDesktop:
      return QStringLiteral("remote");
    case WindowType::FileTransfer:
      return QStringLiteral("file transfer");
    case WindowType::ViewCamera:
      return QStringLiteral("view camera");
    case WindowType::PortForward:
      return QStringLiteral("port forward");
    case WindowType::Terminal:
      return QStringLiteral("terminal");
    case WindowType::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace app
