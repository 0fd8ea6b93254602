// "org.velmoran.velmoran/host", served to every window: appearance, quitting,
// the pointer and the work area recorded when a window goes full screen.
#pragma once

#include <QObject>
#include <QSizeF>
#include <functional>
#include <map>

#include "window_port/window_port.h"

namespace runner {

class RelativeMouse;
class WindowHost;

class HostChannel : public QObject {
 public:
  HostChannel(WindowHost& host, RelativeMouse& mouse, std::function<void()> terminate);

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(int id);
  void setTheme(int caller, const QVariant& arg);
  QVariant workArea(int caller) const;

  WindowHost& host_;
  RelativeMouse& mouse_;
  std::function<void()> terminate_;
  std::map<QObject*, int> frames_;
  std::map<int, QSizeF> workAreas_;
};

}  // namespace runner
