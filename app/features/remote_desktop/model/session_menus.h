// The switchable entries of a remote session's menus: the display toggles,
// the cursor toggles and the privacy-mode entries. Every call reads the
// session's options, permissions and peer info anew and hands the handlers
// of the entries' shortcut actions to the session's shortcut model, so an
// entry that is no longer offered loses its shortcut.
#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;
class PeerInfo;

// One switchable entry; without an action it is shown disabled.
struct TToggleMenu {
  QString label;  // translated
  bool value = false;
  // Receives the new value; a call without one does nothing.
  std::function<QCoro::Task<void>(std::optional<bool>)> onChanged;
  QString shortcutId;
};
using ToggleMenus = std::vector<TToggleMenu>;

QCoro::Task<ToggleMenus> toolbarDisplayToggle(QString peerId, FFI* ffi);
QCoro::Task<ToggleMenus> toolbarCursor(QString peerId, FFI* ffi);
// `state` is the peer's active privacy-mode implementation, empty when off.
ToggleMenus toolbarPrivacyMode(const QString& state, FFI& ffi);
// Drops the handlers of `ids`, then registers one per entry that has an id and
// an action: it calls the action with the opposite of the value as built.
ToggleMenus registerToggleMenuShortcuts(FFI& ffi, ToggleMenus entries, const QStringList& ids);

// Whether the peer keeps its screens hidden when another display is shown.
bool allowDisplaySwitchInPrivacyMode(WindowContext& ctx, const PeerInfo& peerInfo, const QString& implKey);
bool isWindowsMode1PrivacyImpl(const QString& implKey);
// When a privacy-mode entry last switched privacy mode, window-wide; an hour
// before its first use until then.
QDateTime& togglePrivacyModeTime(WindowContext& ctx);

}  // namespace app::models
