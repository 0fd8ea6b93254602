/*
 * Serves the windows' calls about their look, the pointer, quitting and the work area. The channel
 * filters the events of each window's frame to record the screen's free size as the window goes
 * full screen, and workArea later answers from that record. frames_ leads from a frame to its
 * window id and workAreas_ from the id to the size; both drop a window's entries when it closes.
 */
#include "host_channel.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QWindowStateChangeEvent>

#include "relative_mouse.h"
#include "window_host.h"

namespace runner {

namespace {

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

// An integer of the codec, else 0.
int integer(const QVariant& v) {
  // The type is checked first because toInt would also convert text and fractions: "5" or 2.7
  // gives 0 here.
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toInt();
    default:
      return 0;
  }
}

}  // namespace

HostChannel::HostChannel(WindowHost& host, RelativeMouse& mouse, std::function<void()> terminate)
    : host_(host), mouse_(mouse), terminate_(std::move(terminate)) {
  for (int id : host_.windowIds()) watch(id);
  connect(&host_, &WindowHost::windowCreated, this, &HostChannel::watch);
  connect(&host_, &WindowHost::windowClosed, this, [this](int id) {
    workAreas_.erase(id);
    // Searched by id, as the signal brings no frame pointer.
    std::erase_if(frames_, [id](const auto& entry) { return entry.second == id; });
    // Relative mode ends with the window that receives it; when another window closes it stays on.
    if (mouse_.active() && mouse_.receiver() == id) mouse_.disable();
  });
}

void HostChannel::watch(int id) {
  if (QMainWindow* frame = host_.frame(id)) {
    frames_[frame] = id;
    frame->installEventFilter(this);
  }
}

bool HostChannel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::WindowStateChange) return false;
  auto it = frames_.find(watched);
  auto* frame = qobject_cast<QWidget*>(watched);
  if (it == frames_.end() || !frame) return false;
  // windowState is already the new state and the event holds the old one, so only the step into
  // full screen counts, not a later change while it lasts.
  const bool entering = (frame->windowState() & Qt::WindowFullScreen) &&
                        !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen);
  // Leaves out the space that panels reserve: a 1920x1080 screen with a 40 pixel panel along the
  // bottom records 1920x1040.
  if (entering && frame->screen()) workAreas_[it->second] = frame->screen()->availableGeometry().size();
  return false;
}

QCoro::Task<Reply> HostChannel::handle(QString method, QVariant arg, int caller) {
  if (method == QLatin1String("setWindowTheme")) {
    setTheme(caller, arg);
    co_return QVariant();
  }
  if (method == QLatin1String("terminate")) {
    terminate_();
    co_return QVariant();
  }
  if (method == QLatin1String("bumpMouse")) {
    const QVariantList list = arg.toList();
    const QVariantMap map = arg.toMap();
    // Takes [dx, dy] or a map with those keys; what is missing counts as 0, so [5] asks for a move
    // of (5, 0).
    const bool isList = arg.typeId() == QMetaType::QVariantList;
    const int dx =
        isList ? (list.size() > 0 ? integer(list[0]) : 0) : integer(map.value(QStringLiteral("dx")));
    const int dy =
        isList ? (list.size() > 1 ? integer(list[1]) : 0) : integer(map.value(QStringLiteral("dy")));
    co_return QVariant(mouse_.bump(dx, dy));
  }
  if (method == QLatin1String("getMacOSWorkAreaSize")) co_return workArea(caller);
  if (method == QLatin1String("enableNativeRelativeMouseMode")) co_return QVariant(mouse_.enable(caller));
  if (method == QLatin1String("disableNativeRelativeMouseMode")) {
    mouse_.disable();
    co_return QVariant(true);
  }
  co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
}

void HostChannel::setTheme(int caller, const QVariant& arg) {
  QMainWindow* frame = host_.frame(caller);
  const QString theme = arg.toMap().value(QStringLiteral("themeName")).toString();
  if (!frame) return;
  // Other theme names leave the palette as it is.
  if (theme == QLatin1String("dark")) frame->setPalette(darkPalette());
  if (theme == QLatin1String("light")) frame->setPalette(QApplication::style()->standardPalette());
}

QVariant HostChannel::workArea(int caller) const {
  auto it = workAreas_.find(caller);
  // Null until the window has once gone full screen; the size is kept after it leaves.
  if (it == workAreas_.end() || !host_.frame(caller)) return {};
  return QVariantList{it->second.width(), it->second.height()};
}

}  // namespace runner
