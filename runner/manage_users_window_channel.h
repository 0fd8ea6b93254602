// "com.tavrelsecurity.glimmerstead/manage-users-window", served in the
// technician app: gives the calling window an ordinary titled frame.
#pragma once

#include "window_port/window_port.h"

namespace runner {

class WindowHost;

class ManageUsersWindowChannel {
 public:
  explicit ManageUsersWindowChannel(WindowHost& host) : host_(host) {}

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);

 private:
  WindowHost& host_;
};

}  // namespace runner
