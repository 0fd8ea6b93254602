/*
 * Holds the logic behind a window's shared state. A full-screen change updates the flag first,
 * then the tab bar, the resize edge and the border derived from it, and last asks the native
 * window if wanted. The input source is cached from the core, and resolution choices are kept per
 * peer and display. The free functions register and remove a peer's reactive values in the
 * container.
 */
#include "core/state_model.h"

#include <window_port/window_port.h>
#include <QDebug>

#include <variant>

#include "core/bridge/velmoran_impl.h"
#include "core/dependency_container.h"
#include "core/log.h"
#include "core/native_model.h"

namespace app::models {

QString toText(SvcStatus status) {
  static const char* const names[] = {"notReady", "connecting", "ready"};
  // The enum value is the index into names, so both must keep the same order and length.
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
  // Relies on the fullscreen flag being set already: the edge is 0 in full screen or when
  // maximized, otherwise 5.
  const double edge = refreshResizeEdgeSize();
  qCDebug(lcCore).noquote().nospace() << "fullscreen: " << fullscreen.value() << ", resizeEdgeSize: " << edge;
  windowBorderWidth = fullscreen ? 0 : kWindowBorderWidth;
  // Not waited for: the window's own enter and leave events follow later.
  if (procWnd && m_host) (void)m_host->setFullscreen(windowId, fullscreen);
}

double StateGlobal::refreshResizeEdgeSize() {
  resizeEdgeSize = fullscreen || maximized ? 0.0 : 5.0;
  return resizeEdgeSize;
}

void StateGlobal::setMaximized(bool value) {
  // maximized keeps its value through full screen, so leaving it restores the right edge: 0 if the
  // window was maximized before, 5 if not.
  if (fullscreen || value == maximized) return;
  maximized = value;
  refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
  // An empty text counts as not read yet, so an empty answer from the core is asked for again on
  // the next call.
  if (!force && !inputSource.isEmpty()) return inputSource;
  inputSource = m_ffi.ffiBind().mainGetInputSource();
  return inputSource;
}

QCoro::Task<> StateGlobal::setInputSource(QUuid sessionId, QString value) {
  co_await m_ffi.ffiBind().mainSetInputSource(sessionId, value);
  // Read back instead of storing value, so the cache holds what the core reports after the change.
  getInputSource(true);
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display,
                                              std::optional<QString> value) {
  lastResolutionGroupValues[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  // find is used because operator[] would add an empty entry for an unknown peer. No entry and a
  // stored none both come back as nullopt.
  auto peer = lastResolutionGroupValues.find(peerId);
  if (peer == lastResolutionGroupValues.end()) return std::nullopt;
  auto entry = peer->second.find(display);
  return entry == peer->second.end() ? std::nullopt : entry->second;
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) {
  lastResolutionGroupValues[peerId] = {};
}

namespace {

// One per-peer state: its tag prefix and the value it starts or is reset with.
struct SharedState {
  // The alternative held here also fixes the property type: 0 registers a QProperty<int>, false a
  // QProperty<bool>.
  const char* prefix;
  std::variant<QString, bool, int> initial;
};

// In the order they are made.
const SharedState kSharedStates[] = {
    {"privacy_mode_", QString()},    {"block_input_", false},        {"current_display_", 0},
    {"keyboard_enabled_", true},     {"show_remote_cursor_", false}, {"show_remote_cursor_lock_", false},
    {"remote_cursor_moved_", false}, {"fingerprint_", QString()},    {"peer_{zoom-cursor}_", false},
    {"unread_chat_count_", 0},
};
// And the order they go.
const char* const kRemovalOrder[] = {"privacy_mode_",
                                     "block_input_",
                                     "current_display_",
                                     "show_remote_cursor_",
                                     "show_remote_cursor_lock_",
                                     "keyboard_enabled_",
                                     "remote_cursor_moved_",
                                     "fingerprint_",
                                     "peer_{zoom-cursor}_",
                                     "unread_chat_count_"};

template <class T>
void initOne(DependencyContainer& container, const QString& tag, const T& initial, bool reset) {
  if (auto* existing = container.find<QProperty<T>>(tag)) {
    if (reset) existing->setValue(initial);
    return;
  }
  container.put(std::make_shared<QProperty<T>>(initial), tag);
}

}  // namespace

void initSharedStates(DependencyContainer& container, const QString& peerId) {
  for (const SharedState& state : kSharedStates) {
    const QString tag = QLatin1String(state.prefix) + peerId;
    const bool reset = std::string_view(state.prefix) != "privacy_mode_";
    std::visit([&](const auto& initial) { initOne(container, tag, initial, reset); }, state.initial);
  }
}

void removeSharedStates(DependencyContainer& container, const QString& peerId) {
  // A prefix does not tell its value's type, so the three types are tried until one is removed. A
  // type added to SharedState's variant has to be tried here too, or its values would stay
  // registered.
  for (const char* prefix : kRemovalOrder) {
    const QString tag = QLatin1String(prefix) + peerId;
    (void)(container.remove<QProperty<QString>>(tag) || container.remove<QProperty<bool>>(tag) ||
           container.remove<QProperty<int>>(tag));
  }
}

}  // namespace app::models
