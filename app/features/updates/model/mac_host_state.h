// The Host page's state and work, without widgets: every 3 s the runner's
// `status` on "glimmerstead/host" and, while the background service is
// enabled, the agent's `host-status`; one action at a time (agent commands,
// the channel's permission and service methods, the phone setup); and the
// Host's update driver, checked once at start-up after the first enrolled status.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>

#include "core/call_scope.h"
#include "features/updates/model/glimmerstead_updates.h"

namespace app {
class WindowContext;
}

namespace app::updates {

struct MacHostOptions {
  // The running executable; the agent lies beside it.
  QString executablePath;
  // The update driver's dialogs, and the phone setup the set-up button opens.
  UpdateDialogs dialogs;
  std::function<QCoro::Task<void>()> showPhoneSetup;
  // A method of the runner's "glimmerstead/host"; the window's runner when empty.
  std::function<QCoro::Task<runner::Reply>(const QString& method)> channel;
};

class MacHostState : public QObject {
  Q_OBJECT
 public:
  MacHostState(WindowContext& ctx, MacHostOptions options);
  ~MacHostState() override;

  // The first refresh and the 3 s timer.
  void start();

  const QJsonObject& agentStatus() const { return m_agent; }
  const QJsonObject& runnerStatus() const { return m_runner; }
  const QString& errorText() const { return m_error; }
  bool busy() const { return m_busy; }
  bool refreshing() const { return m_refreshing; }
  bool startupCheckMade() const { return m_startupCheckMade; }
  GlimmersteadUpdates& updates() { return *m_updates; }

  // Derived values of the panel.
  bool enrolled() const;
  bool paused() const;
  bool serviceEnabled() const;
  bool agentAnswers() const;

  // `_command` through `_action`: "host-pause", "host-resume", "host-disconnect".
  void command(const QString& word);
  // A channel method through `_action`: "enable", "restartService", "screen", "accessibility".
  void permission(const QString& method);
  void checkForUpdates();
  void setUp();
  // One poll of both sources.
  QCoro::Task<void> refresh();

  static const QString kSetupFailed;

 signals:
  void changed();

 private:
  QCoro::Task<void> action(const std::function<QCoro::Task<void>()>& work);
  QCoro::Task<void> runCommand(const char* word);
  QCoro::Task<QJsonObject> agentCommand(const char* word);
  QCoro::Task<void> channelCall(const QString& method);
  QCoro::Task<runner::Reply> invoke(const QString& method);

  WindowContext& m_ctx;
  MacHostOptions m_options;
  std::unique_ptr<GlimmersteadUpdates> m_updates;
  QJsonObject m_agent, m_runner;
  QString m_error;
  bool m_busy = false;
  bool m_refreshing = false;
  bool m_startupCheckMade = false;
  models::Timer m_timer;
  models::CallScope m_scope;
};

}  // namespace app::updates
