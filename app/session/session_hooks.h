// The seams between the session container and what other parts of the program
// build around it. Each is an interface whose members do nothing harmful by
// default, so that a session runs (and is tested) before the part behind it
// exists:
//   PictureHooks: the image, texture, canvas and cursor models;
//   InputHooks:   the keyboard and pointer input model;
//   SessionUi:    the session's dialogs and toasts and the window around it
//                 (its tab frame and the multi-window manager).
// The owner of each part installs its implementation in the container
// (FFI::setPictureHooks, setInputHooks, setUi); events of the session stream
// that belong to other models reach them through FFI::setEventRoute.
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace app::models {

// Handles one event of the session stream; its map as it came.
using EventRoute = std::function<QCoro::Task<void>(const QJsonObject& event)>;

// A terminal of a terminal session, as the terminal model registers it.
struct TerminalHooks {
  std::function<void(const QJsonObject& event)> handleTerminalResponse;
  // Peer info arrived: the terminal opens.
  std::function<void()> onReady;
  std::function<void()> dispose;
};

// Calls into the session's other models that are no stream event. Each is
// set by its model when the container makes it; an unset one is skipped.
struct SiblingHooks {
  std::function<void()> chatResetClientMode;
  std::function<void()> chatClose;
  // Peer info arrived: the voice call is not started.
  std::function<void()> chatVoiceCallReset;
  // Peer info arrived in a file-transfer session.
  std::function<void()> fileOnReady;
  std::function<void()> shortcutClear;
  // Peer info arrived: look up the audit record of the connection.
  std::function<void(const QString& peerId)> queryAuditGuid;
};

class PictureHooks {
 public:
  virtual ~PictureHooks() = default;

  // Decodes a frame. The bytes are the core's, valid until this completes;
  // the container releases the frame afterwards, whatever happened.
  virtual QCoro::Task<void> onRgba(int /*display*/, std::span<const std::uint8_t> /*bytes*/) { co_return; }
  virtual bool hasImage() const { return false; }
  // The image model drops its image.
  virtual void clearImage() {}
  virtual void updateUserTextureRender() {}
  virtual void setUseTextureRender(bool /*on*/) {}
  virtual void setTextureType(int /*display*/, bool /*gpuTexture*/) {}
  virtual void updateCurrentTextureDisplay(int /*display*/) {}
  // The first frame after a (re)connect: the canvas's view and scroll style and
  // edge thickness, then the image model's first-image callbacks.
  virtual QCoro::Task<void> onFirstImage(const QString& /*peerId*/) { co_return; }
  virtual void removeFirstImageCallbacks() {}

  // The canvas and cursor models learn whose picture they show.
  virtual void setPeerId(const QString& /*peerId*/) {}
  virtual void setCurrentCursorId(const QString& /*id*/) {}
  virtual QCoro::Task<void> updateCursorData(const QString& /*id*/, int /*hotx*/, int /*hoty*/, int /*width*/,
                                             int /*height*/, QByteArray /*rgba*/) {
    co_return;
  }
  virtual void updateCursorId(const QJsonObject& /*event*/) {}
  virtual QCoro::Task<void> updateCursorPosition(const QJsonObject& /*event*/, const QString& /*peerId*/) {
    co_return;
  }
  virtual void updateDisplayOrigin(double /*x*/, double /*y*/, bool /*updateCursorPos*/) {}

  virtual QCoro::Task<void> updateViewStyle(bool /*refreshMousePos*/) { co_return; }
  virtual void tryUpdateScrollStyle(std::chrono::milliseconds /*delay*/) {}
  // What the session keeps of the view when it closes.
  struct CanvasConfig {
    double xCursor = 0, yCursor = 0, xCanvas = 0, yCanvas = 0, scale = 1;
  };
  virtual CanvasConfig canvasConfig() const { return {}; }
  // The cursor and canvas models forget the session.
  virtual void clear() {}
};

class InputHooks {
 public:
  virtual ~InputHooks() = default;
  virtual bool isRelativeMouseMode() const { return false; }
  // False when the switch was refused at once.
  virtual bool setRelativeMouseMode(bool /*on*/) { return false; }
  virtual void toggleRelativeMouseMode() { setRelativeMouseMode(!isRelativeMouseMode()); }
  virtual void exitRelativeMouseModeWithKeyRelease() {}
  virtual QCoro::Task<void> updateKeyboardMode() { co_return; }
  virtual void updateTrackpadSpeed() {}
  virtual void updatePointerLockCenter() {}
  virtual void resetModifiers() {}
  virtual void disposeRelativeMouseMode() {}
  // The canvas moved under a still pointer: the peer's pointer follows.
  virtual void refreshMousePosition() {}
  // Moves the peer's pointer to a point of its desktop.
  virtual void moveMouseTo(double /*x*/, double /*y*/) {}
};

// A message box as the core asks for it, with what its buttons do.
struct MsgBox {
  QString type, title, text, link;
  // "Reconnect" with its countdown (shown for "Connection Error" only).
  std::function<void()> reconnect;
  std::optional<int> reconnectSeconds;
  // Replaces what OK does by itself.
  std::function<void()> submit;
};

// The relay hint's buttons.
struct RelayHint {
  QString type, title, text;
  std::function<void()> close, retry, connectViaRelay;
};

class SessionUi {
 public:
  virtual ~SessionUi() = default;

  // ---- the session's dialog manager; tags are "<session id>-<suffix>"
  virtual void dismissAll() {}
  virtual void dismissByTag(const QString& /*tag*/) {}
  virtual bool existing(const QString& /*tag*/) const { return false; }
  virtual void msgBox(const MsgBox& /*box*/) {}
  // A loading dialog of the translation key `text`; its Cancel runs `cancel`.
  virtual void showLoading(const QString& /*text*/, std::function<void()> /*cancel*/) {}
  // Type "info" unless given; an empty text shows the loading indicator.
  virtual void showToast(const QString& /*type*/, const QString& /*text*/,
                         std::chrono::milliseconds /*duration*/) {}

  // ---- what the core asks of the user while connecting
  virtual void enterPassword() {}
  virtual void wrongPassword(const QString& /*type*/, const QString& /*title*/, const QString& /*text*/) {}
  virtual void enter2Fa() {}
  virtual void enterUserLogin() {}
  virtual void enterUserLoginAndPassword() {}
  virtual void waitAccept(const QString& /*type*/, const QString& /*title*/, const QString& /*text*/) {}
  virtual void windowsSessions(const QString& /*title*/, const QString& /*text*/,
                               const QString& /*sessionsJson*/) {}
  virtual void relayHint(const RelayHint& /*hint*/) {}
  // The waiting-for-image notice; Cancel closes the connection.
  virtual void waitingForImage(const QString& /*type*/, const QString& /*title*/, const QString& /*text*/) {}

  // ---- elevation
  virtual void onBlock(const QString& /*type*/, const QString& /*title*/, const QString& /*text*/) {}
  virtual void waitUac(const QString& /*type*/) {}
  virtual void elevationError(const QString& /*type*/, const QString& /*title*/, const QString& /*text*/) {}

  // ---- the note at the end of a connection (audit trail)
  // With `closeSession`, also only when closing this tab ends the connection.
  virtual bool allowAskForNoteAtEndOfConnection(bool /*closeSession*/ = false) const { return false; }
  // True when the user chose to retry or to connect via relay there. Without a
  // type it asks as a close confirmation: true when the user cancelled the close.
  virtual QCoro::Task<bool> connEndNote(QString /*type*/, QString /*title*/, QString /*text*/) {
    co_return false;
  }

  // ---- the window
  // Closes the tab of the given id, else the selected one.
  virtual void closeConnection(std::optional<QString> /*tabId*/ = std::nullopt) {}
  virtual bool handleUriLink(const QString& /*uri*/) { return false; }
  virtual void closeAllWindows() {}
  virtual void windowOnTop() {}
  virtual QList<QRect> screenRects() { return {}; }
  virtual QCoro::Task<void> tryMoveToScreenAndSetFullscreen(QRect /*screen*/) { co_return; }
  virtual void openMonitorInNewTabOrWindow(int /*display*/, const QString& /*peerId*/,
                                           std::optional<QRect> /*screen*/) {}
  // Asks the window `windowId` for the cached data of a tab that moved here
  // (the multi-window method "get_cached_session_data"); none when it has none.
  virtual QCoro::Task<std::optional<QString>> getCachedSessionData(int /*windowId*/,
                                                                   QString /*argumentsJson*/) {
    co_return std::nullopt;
  }
  // Puts a text on the local clipboard.
  virtual void setClipboardText(const QString& text);
};

}  // namespace app::models
