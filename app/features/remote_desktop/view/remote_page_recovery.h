// A remote page's side of session recovery (technician app only): makes the
// page's recovery and hooks it into the session model, turns its reactions
// into the page's recovering state, and resumes the session with the reconnect
// authority of a fresh launch URL, matching the core's answer by sequence number.
#pragma once

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>
#include <QJsonObject>
#include <QProperty>
#include <QString>
#include <functional>
#include <memory>

namespace app {
class WindowContext;
}
namespace app::models {
class FFI;
class GlimmersteadRecovery;
}  // namespace app::models

namespace app::desktop {

class DesktopTabController;

// Closes, together, every QuickSupport tab of `peer`, the tabs of its further displays too.
void closeEndedQuickSupportTabs(DesktopTabController& tabs, const QString& peer);

// What the page does on the recovery's reactions.
struct RecoveryPageHooks {
  std::function<void(bool paused)> setInputPaused;
  std::function<void()> unblockMiddle;
  std::function<void()> reassertKeyboardGrab;
  // The customer closed a QuickSupport session (run on a later turn).
  std::function<void()> customerClosed;
  // The call to the main window; none: the multi-window call to window 0.
  std::function<QCoro::Task<runner::Reply>(QString method, QString argument)> invokeMainWindow;
};

class RemotePageRecovery {
 public:
  // None unless this is the technician app. `id` is the page's peer text; `peer`
  // the native peer id, else `id`.
  static std::unique_ptr<RemotePageRecovery> create(WindowContext& ctx,
                                                    const std::shared_ptr<models::FFI>& ffi, QString id,
                                                    QString peer, bool quickSupport,
                                                    QProperty<bool>& recovering, QProperty<QString>& message,
                                                    RecoveryPageHooks hooks);
  ~RemotePageRecovery();

  // Resumes with a launch URL: "closed", "invalid" or the core's status; fails after 4 s without one.
  QCoro::Task<QString> resumeGlimmerstead(QString launchUrl);
  // The core's answer to a resume ("glimmerstead_recovery").
  void onRecoveryEvent(const QJsonObject& event);
  // The overlay's "Disconnect": the recovery acts no more.
  void disposeRecovery();
  // The page goes: the recovery stops, the session model's hooks are cleared
  // and a pending resume is answered "closed".
  void dispose();

  models::GlimmersteadRecovery& recovery() { return *m_recovery; }
  int resumeSequence() const { return m_resumeSequence; }
  bool resumePending() const { return m_pending != nullptr; }

 private:
  struct Pending;
  RemotePageRecovery(WindowContext& ctx, const std::shared_ptr<models::FFI>& ffi, QString id,
                     QProperty<bool>& recovering, QProperty<QString>& message, RecoveryPageHooks hooks);
  void enterRecovering(const QString& message);
  void answer(const QString& status);

  WindowContext& m_ctx;
  std::weak_ptr<models::FFI> m_ffi;
  const QString m_id;
  QProperty<bool>& m_recovering;
  QProperty<QString>& m_message;
  RecoveryPageHooks m_hooks;
  std::shared_ptr<models::GlimmersteadRecovery> m_recovery;
  std::shared_ptr<Pending> m_pending;
  int m_resumeSequence = 0;
  bool m_disposed = false;
  QPropertyNotifier m_firstFrame;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace app::desktop
