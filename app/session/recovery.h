// Session recovery of the technician app: when a session breaks, the remote
// window asks the main window (which holds the account session) whether and
// how it may resume, and hands a fresh launch URL back to its page. One
// recovery per remote page; everything runs on the window's thread, and every
// step is timed by the window's clock.
#pragma once

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"

namespace app::models {

// Whether a message box of the core is a break worth recovering from.
bool glimmersteadRecoverable(const QJsonObject& event);

// What a launch URL grants a reconnect of the same peer.
struct RecoveryAuthority {
  QString peer, key, password;
};

// The reconnect authority of a desktop launch URL, none unless it is an
// authorized launch URL of the peer text's own peer (outside input: every part is checked).
std::optional<RecoveryAuthority> glimmersteadRecoveryAuthority(const QString& peerText,
                                                               const QString& launchUrl);

// Whether a Host update record says the Host is updating now (changed within
// the last 30 minutes, from or to the installed version when one is known).
bool glimmersteadCurrentUpdateRecovery(const QVariant& record, const QVariant& installedVersion,
                                       qint64 nowMs);

class GlimmersteadRecovery : public std::enable_shared_from_this<GlimmersteadRecovery> {
 public:
  struct Callbacks {
    std::function<void(const QString& message)> onReconnecting;
    std::function<void(const QString& message)> onStopped;
    std::function<void()> onRecovered;
    std::function<void()> onCustomerClosed;
    // Resumes with a launch URL: the core's status ("started", "closed", "invalid", ...).
    std::function<QCoro::Task<QString>(QString launchUrl)> resume;
    // Calls the main window; an error when the call fails.
    std::function<QCoro::Task<runner::Reply>(QString method, QString argument)> invokeMainWindow;
  };

  // The default call to the main window: the multi-window call to window 0.
  static std::function<QCoro::Task<runner::Reply>(QString, QString)> mainWindowCall(runner::WindowPort* port);

  static std::shared_ptr<GlimmersteadRecovery> create(Clock& clock, QString peer, bool quickSupport,
                                                      Callbacks callbacks);

  // Offered every message box of the session; true when the recovery takes it.
  bool disconnected(const QJsonObject& event);
  // A first frame after a connect or a resume.
  void frameReceived();
  // Stops for good.
  void dispose();

  bool recovering() const { return m_recovering; }
  bool stopped() const { return m_stopped; }
  bool disposed() const { return m_disposed; }
  bool waitingForFrame() const { return m_waitingForFrame; }
  int generation() const { return m_generation; }

 private:
  GlimmersteadRecovery(Clock& clock, QString peer, bool quickSupport, Callbacks callbacks);

  bool current(int g) const { return !m_disposed && !m_stopped && g == m_generation; }
  void after(std::chrono::milliseconds delay, std::function<void(GlimmersteadRecovery&)> step);
  void ask(const QString& method, std::chrono::milliseconds limit,
           std::function<void(GlimmersteadRecovery&, std::optional<QVariant>)> answered);
  void inspect(int g);
  void check(int g);
  void statusQuery(int g);
  void statusAnswered(int g, std::chrono::milliseconds delay, std::optional<QVariant> answer);
  void resumed(int g, std::chrono::milliseconds delay, bool rememberedWaiting, const QVariantMap& answer,
               std::optional<QString> status);
  void waitAndCheck(int g, std::chrono::milliseconds delay, const QVariantMap& answer,
                    const QString& message);
  void waitForNetwork(int g, std::chrono::milliseconds delay);
  void stop(const QString& message, bool customerClosed = false);

  Clock& m_clock;
  const QString m_peer;
  const bool m_quickSupport;
  Callbacks m_callbacks;
  Timer m_timer;
  int m_attempt = 0;
  int m_generation = 0;
  bool m_disposed = false;
  bool m_recovering = false;
  bool m_stopped = false;
  bool m_waitingForFrame = false;
  bool m_checkInFlight = false;
};

}  // namespace app::models
