// LocalUiShortcutDispatcher: catches a bound key combination in a session's
// key path so that it runs its action here instead of reaching the peer. The
// key is claimed until its key-up (its repeats and key-up never leave), keys
// the peer already saw pressed are released before actions that need it, some
// actions wait for the key-up, and modifiers held through a view-only period
// are pressed again at the peer before typing goes on.
//
// Which keys fired is shared by all sessions of a window, so a key whose
// key-down fired in one session view has its key-up swallowed in any.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/native/key_event.h"

namespace app {
class WindowContext;
}

namespace app::models {

class LocalUiShortcutDispatcher;
class Completion;

// The window's share.
struct LocalUiShortcutShared {
  std::set<std::uint32_t> firedKeys;
  std::map<std::uint32_t, std::pair<std::weak_ptr<LocalUiShortcutDispatcher>, QString>> keyUpActions;
  std::map<std::uint32_t, std::pair<std::weak_ptr<LocalUiShortcutDispatcher>, std::shared_ptr<Completion>>>
      clipboardModifierReleases;

  // Shared by the window's dispatchers, which keep it as long as they live.
  static std::shared_ptr<LocalUiShortcutShared> of(WindowContext& ctx);
};

// Actions that run at the key-up of their key.
bool isKeyUpShortcutAction(const QString& actionId);
// Actions before which every key forwarded to the peer is released.
bool isReleaseFirstShortcutAction(const QString& actionId);

class LocalUiShortcutDispatcher : public std::enable_shared_from_this<LocalUiShortcutDispatcher> {
 public:
  using Match = std::function<std::optional<QString>()>;
  using Operation = std::function<QCoro::Task<void>()>;

  LocalUiShortcutDispatcher(std::shared_ptr<LocalUiShortcutShared> shared,
                            std::function<void(const QString&)> onAction);
  ~LocalUiShortcutDispatcher();

  // True when the key is claimed: a fired key's repeat or key-up, or a fresh
  // key-down that `match` binds to an action.
  bool tryDispatch(const native::KeyEvent& event, const Match& match = {}, bool viewOnly = false);
  bool tryDispatchRaw(const native::RawKeyEvent& event, const Match& match = {},
                      Operation releaseModifiers = {}, bool viewOnly = false);
  // A key sent down to the peer, with what sends its key-up; modifiers are not kept.
  void recordForwardedKey(std::uint32_t physicalKey, bool down, Operation release);
  std::vector<std::uint32_t> takeModifiersToRestore(const native::KeyEvent& event,
                                                    const std::set<std::uint32_t>& pressed);
  std::vector<std::uint32_t> takeRawModifiersToRestore(const native::RawKeyEvent& event,
                                                       const std::set<std::uint32_t>& pressed);
  // After a view-only shortcut: remembers the modifiers held (but the current
  // key) to press again. True when a view-only shortcut had fired.
  bool resumeModifiersAfterViewOnly(std::uint32_t physicalKey, const std::set<std::uint32_t>& pressed);
  // Forgets this dispatcher's state and voids actions still under way.
  void clear();

  bool viewOnlyShortcutFired() const { return m_viewOnlyShortcutFired; }
  std::size_t forwardedKeyCount() const { return m_forwardedKeyReleases.size(); }

 private:
  bool dispatch(std::uint32_t physicalKey, bool freshDown, const Match& match, Operation release, bool keyUp,
                bool viewOnly);
  std::vector<std::uint32_t> takeModifiers(std::uint32_t physicalKey, bool down,
                                           const std::set<std::uint32_t>& pressed);
  static QCoro::Task<void> trigger(std::shared_ptr<LocalUiShortcutDispatcher> self,
                                   std::optional<QString> action, Operation firstStep);
  void removeSharedEntries();

  std::shared_ptr<LocalUiShortcutShared> m_sharedState;
  LocalUiShortcutShared& m_shared;
  std::function<void(const QString&)> m_onAction;
  std::vector<std::uint32_t> m_modifiersToRestore;
  std::map<std::uint32_t, Operation> m_forwardedKeyReleases;
  bool m_viewOnlyShortcutFired = false;
  int m_generation = 0;
};

}  // namespace app::models
