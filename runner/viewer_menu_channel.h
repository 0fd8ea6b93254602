// "com.tavrelsecurity.glimmerstead/viewer-menu", served in the technician app:
// the "Check for Updates…" menu item and the save panel of cloud backups.
#pragma once

#include <QObject>

#include "window_port/window_port.h"

namespace runner {

class WindowHost;

class ViewerMenuChannel : public QObject {
 public:
  explicit ViewerMenuChannel(WindowHost& host);

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);

 private:
  Reply install();
  QCoro::Task<Reply> saveBackup(QVariant arg);

  WindowHost& host_;
  bool panelOpen_ = false;
};

}  // namespace runner
