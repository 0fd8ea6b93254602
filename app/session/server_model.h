// The incoming side of this device: its ID, the one-time password and the
// options that decide whether that password lets peers in, the connection
// status, and in the connection manager's window the incoming connections,
// one tab each, and when that window shows, hides or closes.
//
// Use: `ServerModel::of(ctx)`, one per window in the window's container (not
// one per session container: every window's sessions share it). It serves the
// connection-manager events and the chat's CmHooks of the window's global
// container. The connection manager's window calls `startPolling` and sets
// `window` and `buildConnectionCard`.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "core/clock.h"
#include "kit/formatter/id_text_controls.h"
#include "kit/tab_controller.h"
#include "session/client.h"

class QWidget;

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;

// What the model does to its window; each does nothing until set.
struct CmWindowHooks {
  // Shows a hidden window (showCmWindow) and hides it (hideCmWindow).
  std::function<QCoro::Task<void>()> show;
  std::function<QCoro::Task<void>()> hide;
  // Closes the window through the window manager; the window then ends the process.
  std::function<void()> close;
  // Brings the window to the front (windowOnTop without a window id).
  std::function<void()> onTop;
  std::function<void()> minimise;
  // Shows the window and gives it this width (300 or 700) and 490 high at the
  // top-right corner of the screen.
  std::function<QCoro::Task<void>(int width)> resize;
};

class ServerModel : public QObject {
  Q_OBJECT

 public:
  explicit ServerModel(WindowContext& ctx);
  ~ServerModel() override;
  // The window's model, made on first use.
  static ServerModel& of(WindowContext& ctx);
  static ServerModel* find(WindowContext& ctx);

  // ---- this device
  // This device's ID in display form.
  common::IDTextEditingController serverId;
  // "Generating ..." until read; "-" while the one-time password cannot log a peer in.
  const QString& temporaryPassword() const { return m_temporaryPassword; }
  // The main option "approve-mode" ("password", "click" or both when empty).
  const QString& approveMode() const { return m_approveMode; }
  // "use-temporary-password", "use-permanent-password" or "use-both-passwords"
  // (for any other stored value).
  QString verificationMethod() const;
  // "6", "8" or "10" ("6" for any other stored value).
  QString temporaryPasswordLength() const;
  bool allowNumericOneTimePassword() const { return m_allowNumeric; }
  bool serviceStopped() const { return m_serviceStopped; }
  bool serviceStarted() const { return m_serviceStarted; }
  int connectStatus() const { return m_connectStatus; }
  bool showElevation() const { return m_showElevation; }

  QCoro::Task<void> fetchID();
  // Reads the password and the options it depends on; notifies on a change.
  QCoro::Task<void> updatePasswordModel();
  QCoro::Task<void> refresh() { return updatePasswordModel(); }
  QCoro::Task<void> startService();
  // Each changes only the stored option; the next updatePasswordModel shows it.
  QCoro::Task<void> setVerificationMethod(const QString& value);
  QCoro::Task<void> setTemporaryPasswordLength(const QString& value);
  QCoro::Task<void> setApproveMode(const QString& value);
  QCoro::Task<void> switchAllowNumericOneTimePassword();

  // ---- the connection manager
  // Set once by the window's start-up, before it first shows or hides.
  bool hideCm = false;
  int emptyPollCount() const { return m_emptyPollCount; }
  desktop::DesktopTabController tabController{desktop::DesktopTabType::cm};
  // In tab order: the i-th record is the i-th tab.
  const std::vector<std::shared_ptr<Client>>& clients() const { return m_clients; }
  std::shared_ptr<Client> clientById(qint64 id) const;
  int indexOfClient(qint64 id) const;
  // The 3 s minimise timer after an accepted connection's tab opened.
  bool cmHiddenTimerRunning() const { return m_cmHiddenTimer.has_value(); }
  // A pointer press or drag in the window: the window is not minimised.
  void cancelCmHiddenTimer();

  CmWindowHooks window;
  // The page of a connection's tab, made when the tab opens.
  std::function<QWidget*(std::shared_ptr<Client> client)> buildConnectionCard;

  // The first poll once the options are synchronised, then one every 500 ms.
  void startPolling();
  QCoro::Task<void> poll();
  // A poll waits on the core; the timer's ticks skip it meanwhile.
  bool polling() const { return m_polling; }
  QCoro::Task<void> updateClientState();
  void addConnection(const QJsonObject& event);
  void onClientRemove(const QJsonObject& event);
  void setShowElevation(bool show);
  void updateVoiceCallState(const QJsonObject& event);
  void sendLoginResponse(const std::shared_ptr<Client>& client, bool res);
  QCoro::Task<void> closeAll(bool byOperator = true);
  void jumpTo(qint64 id);
  // "LOGIN" and the connection id.
  static QString getLoginDialogTag(qint64 id);

 signals:
  void changed();

 private:
  bool isCm() const;
  void attach(FFI& global);
  void addTab(const std::shared_ptr<Client>& client);
  void removeAt(int index);
  void dismissLogin(qint64 id);
  void startShow();
  void startHide();
  QCoro::Task<void> pollOnce();
  QCoro::Task<void> readClients();

  WindowContext& m_ctx;
  QString m_temporaryPassword;
  QString m_approveMode;
  QString m_verificationMethod;
  QString m_passwordLength;
  bool m_allowNumeric = false;
  bool m_serviceStopped = false;
  bool m_serviceStarted = false;
  int m_connectStatus = 0;
  bool m_showElevation = false;
  int m_emptyPollCount = 0;
  bool m_polling = false;
  std::vector<std::shared_ptr<Client>> m_clients;
  std::optional<Timer> m_cmHiddenTimer;
  Timer m_pollTimer;
  CallScope m_scope;
};

}  // namespace app::models
