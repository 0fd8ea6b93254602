// "glimmerstead/host", served in the Host app: the main window's readiness and
// the controls of this machine (background service, permissions, version).
#pragma once

#include "window_port/window_port.h"

namespace runner {

class HostMachine;
class WindowHost;

class GlimmersteadHostChannel {
 public:
  GlimmersteadHostChannel(WindowHost& host, HostMachine& machine, QString version);

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);
  bool desktopReady() const { return desktopReady_; }
  // Someone asked for the Host settings (the main window): they show once the
  // Host desktop is ready, at once when it already is.
  void openSettings();

 private:
  Reply status() const;
  Reply registration(bool again);
  void showSettings();

  WindowHost& host_;
  HostMachine& machine_;
  QString version_;
  bool desktopReady_ = false;
  bool settingsRequested_ = false;
};

}  // namespace runner
