// "glimmerstead/host", served in the Host app: the main window's readiness and
// the controls of this machine (background service, permissions, version).
#pragma once

#include "window_port/window_port.h"

namespace runner {

class WindowHost;

class GlimmersteadHostChannel {
 public:
  GlimmersteadHostChannel(WindowHost& host, QString version);

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);
  bool desktopReady() const { return desktopReady_; }

 private:
  WindowHost& host_;
  QString version_;
  bool desktopReady_ = false;
};

}  // namespace runner
