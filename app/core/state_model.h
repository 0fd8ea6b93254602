// StateGlobal: the state of one window that pages of every kind read and
// change. Reactive members are bindable properties: views that read them
// follow their changes.
#pragma once

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QProperty>
#include <QString>
#include <QUuid>
#include <map>
#include <optional>

#include "core/consts.h"

namespace runner {
class WindowPort;
}

namespace app::models {

class DependencyContainer;
class PlatformFFI;

// The local service as the home page last read it.
enum class SvcStatus { notReady, connecting, ready };
// "SvcStatus.notReady".
QString toText(SvcStatus status);

// Its value name is what the runner is sent as "themeName".
enum class SystemWindowTheme { light, dark };
QString toText(SystemWindowTheme theme);

// The kind of a window's tab frame.
enum class DesktopTabType {
  main,
  cm,
  remoteScreen,
  fileTransfer,
  viewCamera,
  portForward,
  terminal,
  install
};

// The answer of the type-to-search buffer.
enum class ListSearchAction { search, next };

class StateGlobal {
 public:
  // `ffi` reaches the window's core; `host` takes the window's full-screen
  // requests and is none in a window without one.
  StateGlobal(PlatformFFI& ffi, runner::WindowPort* host) : m_ffi(ffi), m_host(host) {}
  StateGlobal(const StateGlobal&) = delete;
  StateGlobal& operator=(const StateGlobal&) = delete;

  // This window's id among the runner's windows; -1 in the main window, the
  // connection manager and the install page.
  int windowId = -1;
  QProperty<bool> fullscreen{false};
  // Not reactive: read when the window is brought on top.
  bool minimized = false;
  QProperty<bool> maximized{false};
  QProperty<bool> showTabBar{true};
  QProperty<double> resizeEdgeSize{5.0};
  QProperty<double> windowBorderWidth{kWindowBorderWidth};
  QProperty<SvcStatus> svcStatus{SvcStatus::notReady};
  QProperty<int> videoConnCount{0};
  QProperty<bool> isFocused{false};
  QProperty<bool> isPortrait{false};
  QProperty<QString> updateUrl;
  QString inputSource;
  // Per session key: relative mouse mode is on.
  QProperty<QMap<QString, bool>> relativeMouseModes;
  // Per peer id, per display: the resolution entry last chosen, or none.
  std::map<QString, std::map<int, std::optional<QString>>> lastResolutionGroupValues;

  // With `procWnd` the window itself is asked to follow; without, only the
  // flags follow a change the window already made.
  void setFullscreen(bool value, bool procWnd = true);
  void procFullscreenNative(bool procWnd);
  double refreshResizeEdgeSize();
  // Ignored in full screen.
  void setMaximized(bool value);
  double tabBarHeight() const { return fullscreen ? 0 : 28; }

  // The core's input source, read once until `force` or a change.
  QString getInputSource(bool force = false);
  QCoro::Task<> setInputSource(QUuid sessionId, QString value);

  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;
  void resetLastResolutionGroupValues(const QString& peerId);

 private:
  PlatformFFI& m_ffi;
  runner::WindowPort* m_host;
};

// The per-peer states of a session page, registered in the window's container
// as reactive values under a tag of a fixed prefix and the peer id. `init`
// registers missing ones and sets existing ones back (the privacy mode only
// when missing); `remove` deletes them all.
void initSharedStates(DependencyContainer& container, const QString& peerId);
void removeSharedStates(DependencyContainer& container, const QString& peerId);

}  // namespace app::models
