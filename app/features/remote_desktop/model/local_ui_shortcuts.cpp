/*
 * Decides whether a key event belongs to a session's shortcut, and runs the bound action once the
 * steps it depends on are done. Both event forms are reduced to dispatch(), which answers at once
 * and leaves the waiting to trigger(), a coroutine that keeps its dispatcher alive. The
 * window-wide maps are keyed by physical key and tie a claimed key-down to the key-up that ends it
 * and to the dispatcher that owns the action. A dispatcher also keeps its own forwarded keys,
 * modifiers to restore and a generation number; clear() raises that number, so actions still
 * waiting find themselves outdated and stop.
 */
#include "features/remote_desktop/model/local_ui_shortcuts.h"

#include <qcoro/qcorosignal.h>
#include <QDebug>
#include <QObject>
#include <algorithm>

#include "core/native/key_codes.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"

namespace app::models {

// An operation started now whose end others wait for later.
class Completion : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  // The flag is set before the signal goes out, because a signal reaches only those already
  // waiting: whoever calls wait() later finds done true and returns at once.
  void finish() {
    done = true;
    emit finished();
  }
  QCoro::Task<void> wait() {
    if (!done) co_await qCoro(this, &Completion::finished);
  }
 signals:
  void finished();
};

namespace {

const QString kClipboardKeystrokes = QStringLiteral("send_clipboard_keystrokes");

// Runs the operation, then opens the completion, failed or not.
QCoro::Task<void> runInto(LocalUiShortcutDispatcher::Operation operation, std::shared_ptr<Completion> done) {
  try {
    co_await operation();
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote()
        << "[LocalUiShortcut] Releasing the modifiers failed: " + QString::fromUtf8(e.what());
  }
  // If a failed release skipped this, the key-up action waiting on the completion would never run.
  done->finish();
}

template <class Map>
void eraseEntriesOf(Map& map, const LocalUiShortcutDispatcher* owner) {
  for (auto it = map.begin(); it != map.end();) {
    // An owner inside its destructor can no longer be locked, so its entries go by the expired
    // case, as do those of other dispatchers already gone. clear() runs on a living owner and
    // matches by address.
    auto locked = it->second.first.lock();
    if (!locked || locked.get() == owner)
      it = map.erase(it);
    else
      ++it;
  }
}

}  // namespace

namespace {
struct SharedHolder {
  std::shared_ptr<LocalUiShortcutShared> shared = std::make_shared<LocalUiShortcutShared>();
};
}  // namespace

std::shared_ptr<LocalUiShortcutShared> LocalUiShortcutShared::of(WindowContext& ctx) {
  if (auto* holder = ctx.container().find<SharedHolder>()) return holder->shared;
  return ctx.container().put(std::make_shared<SharedHolder>()).shared;
}

bool isKeyUpShortcutAction(const QString& id) {
  static const std::set<QString> actions = {
      "close_tab",    "switch_tab_next", "switch_tab_prev",          "restart_remote",
      "switch_sides", "toggle_chat",     "send_clipboard_keystrokes"};
  return actions.count(id) > 0;
}

// Takes in the key-up actions as well, so "close_tab" releases the forwarded keys too, but only
// when it runs at the key-up.
bool isReleaseFirstShortcutAction(const QString& id) {
  static const std::set<QString> actions = {"toggle_view_only", "toggle_show_my_cursor", "keyboard_mode_map",
                                            "keyboard_mode_translate", "keyboard_mode_legacy"};
  return isKeyUpShortcutAction(id) || actions.count(id) > 0;
}

LocalUiShortcutDispatcher::LocalUiShortcutDispatcher(std::shared_ptr<LocalUiShortcutShared> shared,
                                                     std::function<void(const QString&)> onAction)
    : m_sharedState(std::move(shared)), m_shared(*m_sharedState), m_onAction(std::move(onAction)) {}

LocalUiShortcutDispatcher::~LocalUiShortcutDispatcher() {
  removeSharedEntries();
}

void LocalUiShortcutDispatcher::removeSharedEntries() {
  eraseEntriesOf(m_shared.keyUpActions, this);
  eraseEntriesOf(m_shared.clipboardModifierReleases, this);
}

bool LocalUiShortcutDispatcher::tryDispatch(const native::KeyEvent& event, const Match& match,
                                            bool viewOnly) {
  using native::KeyEventKind;
  // A kind that is neither down nor up counts as neither fresh nor key-up, so such an event is
  // claimed only if its key has already fired.
  return dispatch(event.physicalKey, event.kind == KeyEventKind::down, match, {},
                  event.kind == KeyEventKind::up, viewOnly);
}

bool LocalUiShortcutDispatcher::tryDispatchRaw(const native::RawKeyEvent& event, const Match& match,
                                               Operation releaseModifiers, bool viewOnly) {
  return dispatch(event.data.physicalKey, event.down && !event.repeat, match, std::move(releaseModifiers),
                  !event.down, viewOnly);
}

bool LocalUiShortcutDispatcher::dispatch(std::uint32_t key, bool freshDown, const Match& match,
                                         Operation release, bool keyUp, bool viewOnly) {
  if (keyUp) {
    // Only a fired key's key-up is swallowed; one whose key-down went to the peer has to follow it
    // there, or the key would stay pressed.
    if (!m_shared.firedKeys.erase(key)) return false;
    std::optional<std::pair<std::weak_ptr<LocalUiShortcutDispatcher>, QString>> upAction;
    if (auto it = m_shared.keyUpActions.find(key); it != m_shared.keyUpActions.end()) {
      upAction = it->second;
      m_shared.keyUpActions.erase(it);
    }
    std::shared_ptr<Completion> clipboardRelease;
    if (auto it = m_shared.clipboardModifierReleases.find(key);
        it != m_shared.clipboardModifierReleases.end()) {
      clipboardRelease = it->second.second;
      m_shared.clipboardModifierReleases.erase(it);
    }
    if (upAction) {
      // The owner may be another session's dispatcher than the one that got this key-up. If it is
      // gone, the key-up is still claimed but no action runs.
      if (auto owner = upAction->first.lock()) {
        Operation first;
        if (clipboardRelease) first = [clipboardRelease] { return clipboardRelease->wait(); };
        (void)trigger(owner, upAction->second, std::move(first));
      }
    }
    return true;
  }
  if (m_shared.firedKeys.count(key)) return true;
  // A repeat of a key that was not claimed at its key-down is passed on without asking `match`, so
  // holding a key cannot start a shortcut halfway through.
  if (!freshDown) return false;
  const std::optional<QString> action = match ? match() : std::nullopt;
  if (!action) return false;

  m_shared.firedKeys.insert(key);
  if (viewOnly) m_viewOnlyShortcutFired = true;
  if (isKeyUpShortcutAction(*action))
    m_shared.keyUpActions[key] = {weak_from_this(), *action};
  else
    m_shared.keyUpActions.erase(key);

  auto self = shared_from_this();
  // Here the modifiers are released at the key-down already, while the keystrokes wait for the
  // key-up. The completion stored under the key links the two: the key-up branch waits on it, so
  // the text is not typed with modifiers still being released.
  if (*action == kClipboardKeystrokes && release) {
    auto done = std::make_shared<Completion>();
    (void)runInto(std::move(release), done);
    m_shared.clipboardModifierReleases[key] = {weak_from_this(), done};
    (void)trigger(self, std::nullopt, [done] { return done->wait(); });
  } else if (isKeyUpShortcutAction(*action)) {
    (void)trigger(self, std::nullopt, std::move(release));
  } else {
    (void)trigger(self, *action, std::move(release));
  }
  return true;
}

QCoro::Task<void> LocalUiShortcutDispatcher::trigger(std::shared_ptr<LocalUiShortcutDispatcher> self,
                                                     std::optional<QString> action, Operation firstStep) {
  // Compared again after the waits: if clear() has raised the number meanwhile, say from 3 to 4,
  // the action is dropped.
  const int generation = self->m_generation;
  try {
    if (firstStep) co_await firstStep();
    if (!action || self->m_generation != generation) co_return;
    if (isReleaseFirstShortcutAction(*action) && !self->m_forwardedKeyReleases.empty()) {
      // The map is moved out first, so keys forwarded during the waits below land in a fresh one
      // and do not disturb the loop. The releases are all started before the first is awaited; if
      // one throws, the action is not run.
      auto releases = std::move(self->m_forwardedKeyReleases);
      self->m_forwardedKeyReleases.clear();
      std::vector<QCoro::Task<void>> running;
      for (auto& [key, release] : releases) running.push_back(release());
      for (auto& task : running) co_await std::move(task);
    }
    if (self->m_generation == generation && self->m_onAction) self->m_onAction(*action);
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "Local shortcut failed for " + action.value_or(QString()) + ": " +
                                              QString::fromUtf8(e.what()) + "\n";
  }
}

// A repeat leaves the first recorded release in place, since try_emplace does not overwrite.
void LocalUiShortcutDispatcher::recordForwardedKey(std::uint32_t key, bool down, Operation release) {
  if (native::isModifierUsage(key)) return;
  if (down)
    m_forwardedKeyReleases.try_emplace(key, std::move(release));
  else
    m_forwardedKeyReleases.erase(key);
}

// Modifiers let go in the meantime are dropped first, so they are not pressed again. The rest is
// handed out once, at the first ordinary key-down: with Ctrl remembered and still held, pressing C
// returns Ctrl and empties the list, and the next key gets nothing.
std::vector<std::uint32_t> LocalUiShortcutDispatcher::takeModifiers(std::uint32_t key, bool down,
                                                                    const std::set<std::uint32_t>& pressed) {
  std::erase_if(m_modifiersToRestore, [&pressed](std::uint32_t k) { return !pressed.count(k); });
  if (!down || native::isModifierUsage(key)) return {};
  return std::exchange(m_modifiersToRestore, {});
}

std::vector<std::uint32_t> LocalUiShortcutDispatcher::takeModifiersToRestore(
    const native::KeyEvent& event, const std::set<std::uint32_t>& pressed) {
  return takeModifiers(event.physicalKey, event.kind != native::KeyEventKind::up, pressed);
}

std::vector<std::uint32_t> LocalUiShortcutDispatcher::takeRawModifiersToRestore(
    const native::RawKeyEvent& event, const std::set<std::uint32_t>& pressed) {
  return takeModifiers(event.data.physicalKey, event.down, pressed);
}

bool LocalUiShortcutDispatcher::resumeModifiersAfterViewOnly(std::uint32_t key,
                                                             const std::set<std::uint32_t>& pressed) {
  if (!m_viewOnlyShortcutFired) return false;
  m_viewOnlyShortcutFired = false;
  for (std::uint32_t k : pressed)
    if (native::isModifierUsage(k) && k != key &&
        std::find(m_modifiersToRestore.begin(), m_modifiersToRestore.end(), k) == m_modifiersToRestore.end())
      m_modifiersToRestore.push_back(k);
  return true;
}

// The fired keys stay on record: a key held down through the clear still has its key-up swallowed,
// though its action is gone.
void LocalUiShortcutDispatcher::clear() {
  removeSharedEntries();
  m_modifiersToRestore.clear();
  m_forwardedKeyReleases.clear();
  m_viewOnlyShortcutFired = false;
  ++m_generation;
}

}  // namespace app::models

#include "local_ui_shortcuts.moc"
