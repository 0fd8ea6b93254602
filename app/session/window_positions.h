// Where each window was: its frame is stored when it moves, resizes or closes
// (per window kind, and per peer for remote-desktop and camera windows) and
// put back, checked against the screens present, when a window of that kind
// opens. Also the titles of windows and the labels of session tabs.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/consts.h"

namespace app {
class WindowContext;
}

namespace app::common {

struct LastWindowPosition {
  std::optional<double> width, height, offsetWidth, offsetHeight;
  std::optional<bool> isMaximized, isFullscreen;

  // The six members in order, reals as "800.0", missing ones as null.
  QString toString() const;
  // None for a text that is not such an object.
  static std::optional<LastWindowPosition> loadFromString(const QString& text);
  bool operator==(const LastWindowPosition&) const = default;
};

// The core's name of the app; empty while it cannot say.
QString appNameOrEmpty(WindowContext& ctx);

// "wm_", then "incoming_" or "outgoing_" in such installations.
QString windowFramePrefix(WindowContext& ctx);
QString windowFrameKey(WindowContext& ctx, WindowType type);

// A sub-window's frame needs its id. With `flush` a pending save is written at
// once; otherwise saves within a second of each other are written once.
QCoro::Task<> saveWindowPosition(WindowContext& ctx, WindowType type,
                                 std::optional<int> windowId = std::nullopt, bool flush = false);
// Answers true for the main window, false for sub-windows (and when nothing is
// restored because restoring is turned off).
QCoro::Task<bool> restoreWindowPosition(WindowContext& ctx, WindowType type, std::optional<int> windowId = {},
                                        std::optional<QString> peerId = {}, std::optional<int> display = {});

// "screen_rect" of a window's arguments, none when missing or null.
std::optional<QRectF> parseParamScreenRect(const QJsonObject& arguments);
// The visible frames of the local screens.
QList<QRectF> localScreens(WindowContext& ctx);
// Replaces the screens a window sees (tests; a platform without a screen list).
void setScreensProvider(WindowContext& ctx, std::function<QList<QRectF>()> provider);

// Puts this window 30 pixels inside the top-left corner of `screenRect` at
// 600 × 400, then, a moment later, into full screen on that screen. Nothing
// when it is already full screen there.
QCoro::Task<> tryMoveToScreenAndSetFullscreen(WindowContext& ctx, std::optional<QRectF> screenRect);
// A remote or camera window's new session: on `screenRect` when given, else
// where that peer's window was when the window held no tab before.
QCoro::Task<> setNewConnectWindowFrame(WindowContext& ctx, int windowId, const QString& peerId,
                                       int prevTabCount, WindowType type,
                                       std::optional<int> display = std::nullopt,
                                       std::optional<QRectF> screenRect = std::nullopt);
// The local screens as the core lists its displays; on Wayland the screens the
// main window knows.
QCoro::Task<QList<QRectF>> getScreenRectList(WindowContext& ctx);

// The title of a window of `overrideType` (else of this window's kind).
QString getWindowName(WindowContext& ctx, std::optional<WindowType> overrideType = std::nullopt);
QString getWindowNameWithId(WindowContext& ctx, const QString& peerId,
                            std::optional<WindowType> overrideType = std::nullopt);
// The label of a session tab: the alias or the id, with the host name after an at sign.
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias);
// The label from the peer's stored alias.
QString tabLabelOf(WindowContext& ctx, const QString& peerId);

// Rebuilds this window's root; logged when it has none.
void reloadCurrentWindow(WindowContext& ctx);
// This window, then every sub-window ("rebuild"), without waiting for them.
void reloadAllWindows(WindowContext& ctx);

// Asks the main window to show the peer's `display` (-1: all) in a tab or
// window of its own, on the local screen `screenRect` when given.
void openMonitorInNewTabOrWindow(WindowContext& ctx, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);

}  // namespace app::common
