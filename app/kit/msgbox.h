// Message boxes by type, and the notices every window shares.
//
// Use: `msgBox(ctx, manager, sessionId, "error", "Connection Error", text, "")`
// shows the box for a type the core chose; its type text picks icon, colour,
// buttons and what Enter and Escape do. `msgBoxCommon` is a box with free
// content. A tab controller registers a ConnectionCloser in the window's
// container so that "OK" can close the session tab.
#pragma once

#include <QColor>
#include <QProperty>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

class QWidget;
class QLabel;

namespace app {
class WindowContext;
}

namespace app::common {

class OverlayDialogManager;

// Closes session tabs: the window's tab controller registers one.
class ConnectionCloser {
 public:
  virtual ~ConnectionCloser() = default;
  // The tab of `peerId`, or the selected tab when none.
  virtual void closeConnection(const std::optional<QString>& peerId) = 0;
};
// Without a registered closer nothing closes; that is logged.
void closeConnection(WindowContext& ctx, const std::optional<QString>& peerId = std::nullopt);

struct MsgBoxOptions {
  std::optional<bool> hasCancel;
  std::function<void()> onSubmit;  // replaces the default of "OK"
  // The session's reconnect: (manager, session id, force relay).
  std::function<void(OverlayDialogManager&, QUuid, bool)> reconnect;
  std::optional<int> reconnectTimeout;
  std::optional<int> submitTimeout;
};

void msgBox(WindowContext& ctx, OverlayDialogManager& manager, const QUuid& sessionId, const QString& type,
            const QString& title, const QString& text, const QString& link, MsgBoxOptions options = {});
// The tag a message box is shown under.
QString msgBoxTag(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link);
void msgBoxCommon(WindowContext& ctx, OverlayDialogManager& manager, const QString& title, QWidget* content,
                  std::vector<QWidget*> buttons);

// Icon, title and text of a box.
QWidget* msgboxContent(WindowContext& ctx, const QString& type, const QString& title, const QString& text);
// A selectable text whose web addresses are links.
QLabel* createDialogContent(const QString& text);
// The icon name of a type, none when it has none.
std::optional<QString> msgboxIcon(const QString& type);
QColor msgboxColor(const QString& type);
// The text of a box, translated piece by piece.
QString translateMsgboxText(WindowContext& ctx, const QString& text);
// What a click on an address opens: the address without trailing ".,;!?".
QString linkTarget(const QString& address);

// An error line with a close icon; hidden while loading or while the error is empty.
QWidget* buildErrorBanner(WindowContext& ctx, QProperty<QString>& error, QProperty<bool>& loading,
                          std::function<void()> onClose);

}  // namespace app::common
