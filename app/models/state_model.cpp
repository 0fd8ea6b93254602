#include "models/state_model.h"

#include <runner_port/window_port.h>
#include <QDebug>

#include "generated_bridge/velmoran_impl.h"
#include "models/native_model.h"

namespace app::models {

QString toText(SvcStatus status) {
  static const char* const names[] = {"notReady", "connecting", "ready"};
  return QStringLiteral("SvcStatus.") + QLatin1String(names[static_cast<int>(status)]);
}

QString toText(SystemWindowTheme theme) {
  return theme == SystemWindowTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen) return;
  fullscreen = value;
  showTabBar = !value;
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  const double edge = refreshResizeEdgeSize();
  qDebug().noquote().nospace() << "fullscreen: " << fullscreen.value() << ", resizeEdgeSize: " << edge;
  windowBorderWidth = fullscreen ? 0 : kWindowBorderWidth;
  // Not waited for: the window's own enter and leave events follow later.
  if (procWnd && host_) (void)host_->setFullscreen(windowId, fullscreen);
}

double StateGlobal::refreshResizeEdgeSize() {
  resizeEdgeSize = fullscreen || maximized ? 0.0 : 5.0;
  return resizeEdgeSize;
}

void StateGlobal::setMaximized(bool value) {
  if (fullscreen || value == maximized) return;
  maximized = value;
  refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
  if (!force && !inputSource.isEmpty()) return inputSource;
  inputSource = ffi_.ffiBind().mainGetInputSource();
  return inputSource;
}

QCoro::Task<> StateGlobal::setInputSource(QUuid sessionId, QString value) {
  co_await ffi_.ffiBind().mainSetInputSource(sessionId, value);
  getInputSource(true);
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display,
                                              std::optional<QString> value) {
  lastResolutionGroupValues[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  auto peer = lastResolutionGroupValues.find(peerId);
  if (peer == lastResolutionGroupValues.end()) return std::nullopt;
  auto entry = peer->second.find(display);
  return entry == peer->second.end() ? std::nullopt : entry->second;
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) {
  lastResolutionGroupValues[peerId] = {};
}

}  // namespace app::models
