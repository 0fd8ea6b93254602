// What a window's entry point learns from its arguments, once.
#pragma once

#include <QStringList>
#include <optional>

#include "core/consts.h"

namespace app {

// Per-window globals, set once by the entry point.
struct BootGlobals {
  QStringList kBootArgs;
  // From "multi_window": none in the main window, the connection manager and the install page.
  std::optional<int> kBootWindowId;
  // None but in session sub-windows (and sub-windows of an unknown type).
  std::optional<WindowType> kBootWindowType;
  // None in the install page and the Manage Users window.
  std::optional<DesktopType> windowDesktopType;
};

}  // namespace app
