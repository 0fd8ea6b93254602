// Per-peer session states: small reactive values in the window's dependency
// container, under a tag of a fixed prefix and the peer id, so that views and
// models that hold no reference to each other share them. `init` registers the
// value or sets it back (the privacy mode is kept when registered); `find`
// gives none before `init` and after `remove`.
#pragma once

#include <QProperty>
#include <QString>
#include <memory>

#include "core/dependency_container.h"

namespace app::models {

template <class T, class Kind>
struct PerPeerState {
  using Value = QProperty<T>;
  static QString tag(const QString& peerId) { return QLatin1String(Kind::prefix) + peerId; }
  static void init(DependencyContainer& c, const QString& peerId) {
    if (Value* v = c.find<Value>(tag(peerId))) {
      if (Kind::resetOnInit) v->setValue(Kind::initial());
      return;
    }
    c.put(std::make_shared<Value>(Kind::initial()), tag(peerId));
  }
  static Value* find(const DependencyContainer& c, const QString& peerId) {
    return c.find<Value>(tag(peerId));
  }
  static void remove(DependencyContainer& c, const QString& peerId) { c.remove<Value>(tag(peerId)); }
  // Sets a registered value; a state that is not registered is left alone.
  static void trySet(const DependencyContainer& c, const QString& peerId, const T& value) {
    if (Value* v = find(c, peerId)) v->setValue(value);
  }
};

#define GLIM_PEER_STATE(Name, Type, Prefix, Initial, Reset) \
  struct Name : PerPeerState<Type, Name> {                  \
    static constexpr const char* prefix = Prefix;           \
    static constexpr bool resetOnInit = Reset;              \
    static Type initial() { return Initial; }               \
  };

GLIM_PEER_STATE(PeerPrivacyModeState, QString, "privacy_mode_", QString(), false)
GLIM_PEER_STATE(BlockInputState, bool, "block_input_", false, true)
GLIM_PEER_STATE(CurrentDisplayState, int, "current_display_", 0, true)
GLIM_PEER_STATE(KeyboardEnabledState, bool, "keyboard_enabled_", true, true)
GLIM_PEER_STATE(ShowRemoteCursorState, bool, "show_remote_cursor_", false, true)
GLIM_PEER_STATE(ShowRemoteCursorLockState, bool, "show_remote_cursor_lock_", false, true)
GLIM_PEER_STATE(RemoteCursorMovedState, bool, "remote_cursor_moved_", false, true)
GLIM_PEER_STATE(FingerprintState, QString, "fingerprint_", QString(), true)
GLIM_PEER_STATE(UnreadChatCountState, int, "unread_chat_count_", 0, true)
#undef GLIM_PEER_STATE

// The per-peer option "zoom-cursor"; its initial value comes from the caller.
struct PeerBoolOption {
  using Value = QProperty<bool>;
  static QString tag(const QString& peerId) { return QStringLiteral("peer_{zoom-cursor}_") + peerId; }
  template <class Initial>
  static void init(DependencyContainer& c, const QString& peerId, Initial initial) {
    if (Value* v = c.find<Value>(tag(peerId))) {
      v->setValue(initial());
      return;
    }
    c.put(std::make_shared<Value>(initial()), tag(peerId));
  }
  static Value* find(const DependencyContainer& c, const QString& peerId) {
    return c.find<Value>(tag(peerId));
  }
  static void remove(DependencyContainer& c, const QString& peerId) { c.remove<Value>(tag(peerId)); }
};

// The window's count of remote-desktop tabs.
struct RemoteCountState {
  using Value = QProperty<int>;
  static QString tag() { return QStringLiteral("remote_count_"); }
  static void init(DependencyContainer& c) {
    if (Value* v = c.find<Value>(tag())) {
      v->setValue(1);
      return;
    }
    c.put(std::make_shared<Value>(1), tag());
  }
  static Value* find(const DependencyContainer& c) { return c.find<Value>(tag()); }
};

}  // namespace app::models
