// SessionDialogs: what the session model asks the user, shown through the
// session's own dialog manager over the session's view. Message boxes with the
// "Reconnect" count-down, the login, acceptance, elevation and Windows-session
// dialogs, the relay hint, the wait for the first image, and toasts timed on
// the window's clock.
//
// Use: the page of a session installs it in the container and gives it the
// area to cover:
//   auto dialogs = std::make_unique<SessionDialogs>(ffi, view);
//   ffi.setUi(std::move(dialogs));
// Made with its session, it also offers the note at the end of the connection
// when the account keeps an audit trail.
// The window's tab controller (a ConnectionCloser in the window's container)
// closes the tab when a dialog ends the connection.
#pragma once

#include <QPointer>
#include <QUuid>
#include <memory>

#include "core/clock.h"
#include "session/session_hooks.h"

class QWidget;

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

class SessionDialogs : public models::SessionUi {
 public:
  SessionDialogs(WindowContext& ctx, const QUuid& sessionId, QWidget* host = nullptr);
  explicit SessionDialogs(models::FFI& session, QWidget* host = nullptr);
  ~SessionDialogs() override;

  // The session's dialog manager; dialogs appear over its host.
  common::OverlayDialogManager& manager() { return *m_manager; }
  void setOverlayHost(QWidget* host);
  // The toast shown now, or none.
  QWidget* toast() const;

  void dismissAll() override;
  void dismissByTag(const QString& tag) override;
  bool existing(const QString& tag) const override;
  void msgBox(const models::MsgBox& box) override;
  void showLoading(const QString& text, std::function<void()> cancel) override;
  void showToast(const QString& type, const QString& text, std::chrono::milliseconds duration) override;

  void enterPassword() override;
  void wrongPassword(const QString& type, const QString& title, const QString& text) override;
  void enter2Fa() override;
  void enterUserLogin() override;
  void enterUserLoginAndPassword() override;
  void waitAccept(const QString& type, const QString& title, const QString& text) override;
  void windowsSessions(const QString& title, const QString& text, const QString& sessionsJson) override;
  void relayHint(const models::RelayHint& hint) override;
  void waitingForImage(const QString& type, const QString& title, const QString& text) override;

  void onBlock(const QString& type, const QString& title, const QString& text) override;
  void waitUac(const QString& type) override;
  void elevationError(const QString& type, const QString& title, const QString& text) override;

  bool allowAskForNoteAtEndOfConnection(bool closeSession = false) const override;
  QCoro::Task<bool> connEndNote(QString type, QString title, QString text) override;

  void closeConnection(std::optional<QString> tabId = std::nullopt) override;
  void openMonitorInNewTabOrWindow(int display, const QString& peerId, std::optional<QRect> screen) override;

 private:
  WindowContext& m_ctx;
  const QUuid m_sessionId;
  QPointer<models::FFI> m_session;
  std::unique_ptr<common::OverlayDialogManager> m_manager;
  QPointer<QWidget> m_toast;
  models::Timer m_toastTimer;
};

}  // namespace app::desktop::widgets
