// Fits a session window to the remote display shown at its own size: the
// window is resized so that the picture fills it exactly, centred where it
// was and kept inside the usable area of its screen.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"

class QWidget;

namespace app::common {
class MenuEntryBase;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// A screen as the window system reports it.
struct AdjustScreen {
  QRectF frame;
  // The frame without the menu bar and the dock.
  QRectF visibleFrame;
  double scaleFactor = 1;
};

// What the fitting reads of the window, its screen and the session's canvas.
// Each member may be replaced (tests); the adjustor fills what is left empty
// from the window's host and the session's canvas.
struct AdjustPlatform {
  // The window's content size; none without a window.
  std::function<std::optional<QSizeF>()> viewSize;
  // Throws when the window system cannot tell.
  std::function<std::optional<AdjustScreen>()> screen;
  std::function<std::optional<QRectF>()> frame;
  std::function<bool(const QRectF&)> setFrame;
  std::function<std::optional<bool>()> isMaximized;
  std::function<bool()> isFullscreen;
  // The host's work area after leaving full screen ("getMacOSWorkAreaSize").
  std::function<QCoro::Task<QVariant>()> workArea;
  // The session's remote tabs in this window.
  std::function<int()> remoteCount;
  struct Canvas {
    double displayWidth = 1080, displayHeight = 720, scale = 1;
    // Window chrome around the picture: borders and the tab bar.
    double across = 2, down = 30;
  };
  std::function<Canvas()> canvas;
};

// The wanted window frame: the display at the canvas scale plus the chrome
// and the window's decoration, centred on `frame` and kept inside `usable`.
// None when it would be under 300 across or down or larger than `usable`.
std::optional<QRectF> adjustedWindowFrame(QSizeF view, QRectF frame, const AdjustPlatform::Canvas& canvas,
                                          QRectF usable);

class ScreenAdjustor {
 public:
  // `window` is a widget of the session's window; `exitFullscreen` leaves full screen.
  ScreenAdjustor(models::FFI& ffi, QWidget* window, std::function<void()> exitFullscreen,
                 AdjustPlatform platform = {});

  QCoro::Task<bool> isWindowCanBeAdjusted();
  QCoro::Task<void> doAdjustWindow();
  std::optional<bool> isWindowMaximized();
  void updateScreen();
  // The window's screen as the window system reports it now; throws when it cannot tell.
  std::optional<AdjustScreen> windowScreen() { return m_platform.screen(); }
  // "Adjust Window" and a divider when the window can be fitted, else nothing.
  QCoro::Task<std::vector<std::shared_ptr<common::MenuEntryBase>>> adjustWindowEntries();

 private:
  QCoro::Task<std::optional<QRectF>> adjustedFrame(QSizeF view, bool forMenu);
  QCoro::Task<std::optional<QRectF>> effectiveScreenFrame(bool forMenu);

  QPointer<models::FFI> m_ffi;
  AdjustPlatform m_platform;
  std::function<void()> m_exitFullscreen;
  std::optional<AdjustScreen> m_screen;
  models::CallScope m_scope;
};

}  // namespace app::desktop::widgets
