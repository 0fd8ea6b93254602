/*
 * Builds the switchable entries of a session's menus together with the actions behind them. The
 * display and cursor builders decide entry by entry from connection type, permissions, peer
 * version and platform, then finish in registerToggleMenuShortcuts; the privacy builder returns
 * its entries without registering shortcuts. Actions outlive the build, so they capture a QPointer
 * to the session and ids by value, and test the pointer before they use the session. Cursor
 * actions also write the option they read back into per-peer states kept in the window's
 * container.
 */
#include "features/remote_desktop/model/session_menus.h"

#include <QJsonArray>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"

namespace app::models {

namespace {

// Also the lowest peer version for the true colour entry, so raising it moves both.
const QString kFileClipboardVersion = QStringLiteral("1.2.4");

// Absent counts as granted.
bool granted(FfiModel& model, const QString& key) {
  const auto& p = model.permissions();
  auto it = p.find(key);
  return it == p.end() || it.value();
}

// Inclusive: a peer at exactly the minimum passes.
bool atLeast(WindowContext& ctx, const QString& version, const QString& minimum) {
  return common::versionCmp(ctx, version, minimum) >= 0;
}

// Empty means either that privacy mode is off or that no state exists for the peer; callers treat
// the two alike.
QString privacyState(WindowContext& ctx, const QString& peerId) {
  auto* state = PeerPrivacyModeState::find(ctx.container(), peerId);
  return state ? state->value() : QString();
}

// The value is the session toggle; the action toggles it, then runs `after`.
TToggleMenu toggleEntry(FFI& ffi, const QString& label, const QString& option, const QString& shortcutId,
                        bool actionPresent, std::function<QCoro::Task<void>(FFI&)> after = {},
                        std::optional<bool> forcedValue = std::nullopt) {
  WindowContext& ctx = ffi.context();
  const QUuid sid = ffi.sessionId;
  TToggleMenu m;
  m.label = common::translate(ctx, label);
  // A forced value is shown in place of the stored option, which is then not read.
  m.value = forcedValue ? *forcedValue : ctx.bind().sessionGetToggleOptionSync(sid, option);
  m.shortcutId = shortcutId;
  if (actionPresent) {
    QPointer<FFI> guard(&ffi);
    // The captures live in the function object and not in the coroutine's frame, so the function
    // object has to outlive the task it returns.
    m.onChanged = [guard, sid, option, after](std::optional<bool> v) -> QCoro::Task<void> {
      if (!v || !guard) co_return;
      // This flips the stored option. The value received only says that a choice was made and is
      // not passed on.
      co_await guard->bind().sessionToggleOption(sid, option);
      if (after && guard) co_await after(*guard);
    };
  }
  return m;
}

}  // namespace

// Exact matches only, so the empty key of a peer with privacy mode off is not one of them.
bool isWindowsMode1PrivacyImpl(const QString& implKey) {
  return implKey == QLatin1String("privacy_mode_impl_mag") ||
         implKey == QLatin1String("privacy_mode_impl_exclude_from_capture");
}

// A Mac OS peer passes with any key. A Windows peer needs one of the two keys above and version
// 1.4.8 or later: 1.4.7 with the mag key is refused. Other platforms are refused whatever the key.
bool allowDisplaySwitchInPrivacyMode(WindowContext& ctx, const PeerInfo& pi, const QString& implKey) {
  if (pi.platform == QLatin1String("Mac OS")) return true;
  return pi.platform == QLatin1String("Windows") && isWindowsMode1PrivacyImpl(implKey) &&
         atLeast(ctx, pi.version, QStringLiteral("1.4.8"));
}

QDateTime& togglePrivacyModeTime(WindowContext& ctx) {
  struct Stamp {
    QDateTime at;
  };
  // The local struct serves as the key in the container, which gives one stamp per window, shared
  // by its sessions. The reference handed out points into that object, so assigning to it changes
  // the time for all of them.
  Stamp* stamp = ctx.container().find<Stamp>();
  // Starts an hour back so that a reader measuring the time since the last switch does not find a
  // recent one in a new window.
  if (!stamp) stamp = &ctx.container().put(std::make_shared<Stamp>(Stamp{ctx.clock().now().addSecs(-3600)}));
  return stamp->at;
}

ToggleMenus registerToggleMenuShortcuts(FFI& ffi, ToggleMenus entries, const QStringList& ids) {
  // A closed session gets its entries back with no handler touched.
  if (ffi.closed) return entries;
  ShortcutModel& shortcuts = shortcutModelOf(ffi);
  // Dropped before anything is registered, because an entry that was not built this time is not in
  // the list and could not remove its own handler.
  for (const QString& id : ids) shortcuts.removeHandler(id);
  for (const TToggleMenu& m : entries) {
    if (m.shortcutId.isEmpty()) continue;
    // An entry shown disabled must not stay reachable by its key.
    if (!m.onChanged) {
      shortcuts.removeHandler(m.shortcutId);
      continue;
    }
    // The value as built: the next build or refresh replaces the handler.
    shortcuts.registerHandler(m.shortcutId, [action = m.onChanged, next = !m.value] { return action(next); });
  }
  return entries;
}

// Runs to its end without suspending, which is why the references to the model and peer info taken
// at the top stay usable throughout. A co_await added here would need a guard test and a new read
// of the peer info after it.
QCoro::Task<ToggleMenus> toolbarDisplayToggle(QString peerId, FFI* ffiPtr) {
  ToggleMenus v;
  if (!ffiPtr) co_return v;
  QPointer<FFI> guard(ffiPtr);
  FFI& ffi = *ffiPtr;
  WindowContext& ctx = ffi.context();
  auto& bind = ctx.bind();
  FfiModel& model = *ffi.ffiModel;
  const PeerInfo& pi = *model.peerInfo;
  const QUuid sid = ffi.sessionId;
  const bool isDefault = ffi.connType == ConnType::defaultConn;
  const bool viewOnly = model.viewOnly();
  const bool keyboard = model.keyboard();

  // Offered for every kind of connection. Once the option is flipped, the monitor's model is told
  // to read it again.
  v.push_back(toggleEntry(
      ffi, "Show quality monitor", "show-quality-monitor", "toggle_quality_monitor", true,
      [sid](FFI& f) -> QCoro::Task<void> { co_await f.qualityMonitorModel->checkShowQualityMonitor(sid); }));
  if (isDefault && granted(model, "audio"))
    v.push_back(toggleEntry(ffi, "Mute", "disable-audio", "toggle_mute", true));
  // Needs both ends: this side must have a file clipboard, and the peer must be new enough and
  // announce one of its own. In view-only mode the entry stays but has no action.
  if (isDefault && keyboard && granted(model, "file") && atLeast(ctx, pi.version, kFileClipboardVersion) &&
      bind.mainHasFileClipboard() && pi.platformAdditions.contains("has_file_clipboard"))
    v.push_back(toggleEntry(ffi, "Enable file copy and paste", "enable-file-copy-paste",
                            "toggle_enable_file_copy_paste", !viewOnly));
  // View-only mode shows this as switched on whatever the stored option says, and leaves it
  // without an action.
  if (isDefault && keyboard && granted(model, "clipboard"))
    v.push_back(toggleEntry(ffi, "Disable clipboard", "disable-clipboard", "toggle_disable_clipboard",
                            !viewOnly, {}, viewOnly ? std::optional<bool>(true) : std::nullopt));
  if (isDefault && keyboard && pi.platform != QLatin1String("Android"))
    v.push_back(toggleEntry(ffi, "Lock after session end", "lock-after-session-end",
                            "toggle_lock_after_session_end", !viewOnly));

  const QString privacy = privacyState(ctx, peerId);
  // With privacy mode active, the entry is offered only if the peer allows other displays to be
  // shown in that mode.
  if (pi.supportsMultiUiSession && (privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(ctx, pi, privacy)) &&
      pi.displaysCount > 1 && bind.mainGetUserDefaultOption("show_monitors_toolbar") == QLatin1String("Y")) {
    TToggleMenu m;
    m.label = common::translate(ctx, "Show displays as individual windows");
    m.value = bind.sessionGetDisplaysAsIndividualWindows(sid).value_or(QString()) == QLatin1String("Y");
    // Unlike the entries made by toggleEntry, this one writes the received value itself. It has no
    // shortcut id, so registration skips it.
    m.onChanged = [guard, sid](std::optional<bool> on) -> QCoro::Task<void> {
      if (!on || !guard) co_return;
      co_await guard->bind().sessionSetDisplaysAsIndividualWindows(sid, *on ? "Y" : "N");
    };
    v.push_back(std::move(m));
  }
  // This counts the local screens, where the entry above counts the peer's displays.
  if (pi.supportsMultiUiSession && ffi.dialogManager().screenRects().size() > 1) {
    TToggleMenu m;
    m.label = common::translate(ctx, "Use all my displays for the remote session");
    m.value =
        bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or(QString()) == QLatin1String("Y");
    m.onChanged = [guard, sid](std::optional<bool> on) -> QCoro::Task<void> {
      if (!on || !guard) co_return;
      co_await guard->bind().sessionSetUseAllMyDisplaysForTheRemoteSession(sid, *on ? "Y" : "N");
    };
    v.push_back(std::move(m));
  }
  // The codec in use as the quality monitor last recorded it; with none recorded the text is empty
  // and the entry is left out.
  const QString codec = ffi.qualityMonitorModel->data().codecFormat.value_or(QString());
  if (atLeast(ctx, pi.version, kFileClipboardVersion) && (codec == "AV1" || codec == "VP9"))
    v.push_back(
        toggleEntry(ffi, "True color (4:4:4)", "i444", "toggle_true_color", true,
                    [sid](FFI& f) -> QCoro::Task<void> { co_await f.bind().sessionChangePreferCodec(sid); }));

  // These ids must match the ones given to toggleEntry above. One left out here would keep its old
  // handler after its entry is no longer offered.
  co_return registerToggleMenuShortcuts(
      ffi, std::move(v),
      {"toggle_quality_monitor", "toggle_mute", "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
       "toggle_lock_after_session_end", "toggle_true_color"});
}

// Unlike the display toggles, this can suspend while building. After each wait the session is
// tested, and if it is gone the entries so far are returned without registering shortcuts.
QCoro::Task<ToggleMenus> toolbarCursor(QString peerId, FFI* ffiPtr) {
  ToggleMenus v;
  if (!ffiPtr) co_return v;
  QPointer<FFI> guard(ffiPtr);
  WindowContext& ctx = ffiPtr->context();
  auto& bind = ctx.bind();
  auto& container = ctx.container();
  const QUuid sid = ffiPtr->sessionId;
  const QString show = QStringLiteral("show-remote-cursor");
  const QString follow = QStringLiteral("follow-remote-cursor");
  // The entries below pick their id by position, so the order matters.
  const QStringList ids{"toggle_show_remote_cursor", "toggle_follow_remote_cursor",
                        "toggle_follow_remote_window", "toggle_zoom_cursor"};

  {
    // These references stay inside this block so that none is used after the wait for the view
    // style.
    FfiModel& model = *ffiPtr->ffiModel;
    const PeerInfo& pi = *model.peerInfo;
    const bool android = pi.platform == QLatin1String("Android");
    const bool wayland = pi.platformAdditions.value("is_wayland").toBool(false);
    const bool viewOnly = model.viewOnly();
    const bool multiUi = bind.sessionIsMultiUiSession(sid);
    // Following needs one display shown out of several. With two displays and currentDisplay at
    // -1, all are shown at once and there is nothing to follow to.
    const bool followable = !wayland && atLeast(ctx, pi.version, "1.2.4") && pi.displays.value().size() > 1 &&
                            pi.currentDisplay != -1 && !multiUi;
    auto* showState = ShowRemoteCursorState::find(container, peerId);
    auto* lockState = ShowRemoteCursorLockState::find(container, peerId);
    if (!android && !pi.cursorEmbedded()) {
      if (!wayland) {
        // Following is not offered in these two cases, so a lock it left behind is released and
        // the remote cursor can be switched by hand again.
        if ((pi.currentDisplay == -1 || multiUi) && lockState) lockState->setValue(false);
        const bool locked = lockState && lockState->value();
        TToggleMenu m;
        m.label = common::translate(ctx, "Show remote cursor");
        m.value = showState && showState->value();
        m.shortcutId = ids[0];
        if (!viewOnly && !locked)
          m.onChanged = [guard, sid, show, peerId](std::optional<bool> on) -> QCoro::Task<void> {
            if (!on || !guard) co_return;
            co_await guard->bind().sessionToggleOption(sid, show);
            if (!guard) co_return;
            // The option is read back after the flip and not assumed, so the state matches what
            // the session holds.
            ShowRemoteCursorState::trySet(guard->context().container(), peerId,
                                          guard->bind().sessionGetToggleOptionSync(sid, show));
          };
        v.push_back(std::move(m));
      }
      if (followable) {
        const bool f = bind.sessionGetToggleOptionSync(sid, follow);
        const bool s = bind.sessionGetToggleOptionSync(sid, show);
        // While following is on, the remote cursor's own entry is locked.
        if (lockState) lockState->setValue(f);
        // Following needs the remote cursor visible, so a session that follows without showing it
        // is corrected during the build.
        if (f && !s) {
          co_await bind.sessionToggleOption(sid, show);
          if (!guard) co_return v;
          ShowRemoteCursorState::trySet(container, peerId, bind.sessionGetToggleOptionSync(sid, show));
        }
        TToggleMenu m;
        m.label = common::translate(ctx, "Follow remote cursor");
        m.value = f;
        m.shortcutId = ids[1];
        // s is the show option as read before the correction above. If it was false, switching
        // follow also flips show, so the two go on and off together; if it was true, show is left
        // as it is.
        m.onChanged = [guard, sid, show, follow, peerId, s](std::optional<bool> on) -> QCoro::Task<void> {
          if (!on || !guard) co_return;
          co_await guard->bind().sessionToggleOption(sid, follow);
          if (!guard) co_return;
          auto& c = guard->context().container();
          ShowRemoteCursorLockState::trySet(c, peerId, guard->bind().sessionGetToggleOptionSync(sid, follow));
          if (s) co_return;
          co_await guard->bind().sessionToggleOption(sid, show);
          if (!guard) co_return;
          ShowRemoteCursorState::trySet(guard->context().container(), peerId,
                                        guard->bind().sessionGetToggleOptionSync(sid, show));
        };
        v.push_back(std::move(m));
      }
      if (!guard) co_return v;
      // Peer info is fetched again because the wait above may have let a new one in.
      if (followable && !ffiPtr->ffiModel->peerInfo->isWayland())
        v.push_back(toggleEntry(*ffiPtr, "Follow remote window focus", "follow-remote-window", ids[2], true));
    }
  }

  const std::optional<QString> style = co_await bind.sessionGetViewStyle(sid);
  if (!guard) co_return v;
  const PeerInfo& pi = *ffiPtr->ffiModel->peerInfo;
  // A session without a stored view style counts as not original, so it gets the entry.
  if (pi.platform != QLatin1String("Android") && style.value_or(QString()) != QLatin1String("original")) {
    auto* zoom = PeerBoolOption::find(container, peerId);
    TToggleMenu m;
    m.label = common::translate(ctx, "Zoom cursor");
    m.value = zoom && zoom->value();
    m.shortcutId = ids[3];
    m.onChanged = [guard, sid, peerId](std::optional<bool> on) -> QCoro::Task<void> {
      if (!on || !guard) co_return;
      co_await guard->bind().sessionToggleOption(sid, QStringLiteral("zoom-cursor"));
      if (!guard) co_return;
      // The state is looked up again after the wait and not captured, since it may have been
      // removed meanwhile.
      if (auto* z = PeerBoolOption::find(guard->context().container(), peerId))
        z->setValue(guard->bind().sessionGetToggleOptionSync(sid, QStringLiteral("zoom-cursor")));
    };
    v.push_back(std::move(m));
  }
  co_return registerToggleMenuShortcuts(*ffiPtr, std::move(v), ids);
}

ToggleMenus toolbarPrivacyMode(const QString& state, FFI& ffi) {
  ToggleMenus v;
  WindowContext& ctx = ffi.context();
  FfiModel& model = *ffi.ffiModel;
  const bool isGranted = granted(model, "privacy_mode");
  // Without the permission, an active mode still gets its entry so that it can be switched off.
  if (!isGranted && state.isEmpty()) return v;
  const bool viewOnly = model.viewOnly();
  QPointer<FFI> guard(&ffi);
  const QUuid sid = ffi.sessionId;

  // Refuses a switch on while a display the peer cannot keep hidden is shown.
  auto displayCheck = [guard](const QString& key, bool on) -> bool {
    // Switching off is never held back. Switching on passes if the peer allows other displays in
    // this mode, or if display 0 alone is shown. A Windows peer at 1.4.7 showing display 1 gets
    // the message and no switch.
    if (!on || !guard) return true;
    const PeerInfo& pi = *guard->ffiModel->peerInfo;
    if (allowDisplaySwitchInPrivacyMode(guard->context(), pi, key)) return true;
    if (pi.currentDisplay == 0 && !guard->bind().sessionIsMultiUiSession(guard->sessionId)) return true;
    guard->dialogManager().msgBox(
        {"custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first", "", {}, {}, {}});
    return false;
  };
  auto stamp = [guard] {
    // Tests the session itself, because it also runs after a wait.
    if (guard) togglePrivacyModeTime(guard->context()) = guard->clock().now();
  };

  const QJsonValue supported = model.peerInfo->platformAdditions.value("supported_privacy_mode_impl");
  // Captures by reference, which holds because it is only called within this function; the action
  // it stores copies what it needs.
  auto defaultEntry = [&](const QString& key, std::function<QCoro::Task<void>()> doSwitch) {
    TToggleMenu m;
    m.label = common::translate(ctx, "Privacy mode");
    m.value = !state.isEmpty();
    if (!viewOnly && (isGranted || !state.isEmpty()))
      m.onChanged = [displayCheck, key, doSwitch](std::optional<bool> on) -> QCoro::Task<void> {
        if (!on || !displayCheck(key, *on)) co_return;
        co_await doSwitch();
      };
    v.push_back(std::move(m));
  };

  // A peer that does not list its implementations is driven through the plain toggle option. The
  // key here only serves the display check.
  if (supported.isUndefined()) {
    defaultEntry("privacy_mode_impl_mag", [guard, sid, stamp]() -> QCoro::Task<void> {
      if (!guard) co_return;
      co_await guard->bind().sessionToggleOption(sid, QStringLiteral("privacy-mode"));
      stamp();
    });
    return v;
  }
  const QJsonArray pairs = supported.toArray();
  // A list that is present but empty, or a value that is no array, offers nothing.
  if (pairs.isEmpty()) return v;
  if (pairs.size() == 1) {
    const QString key = pairs[0].toArray().at(0).toString();
    // The direction is fixed when the entry is built: with the mode off it asks for on, and with
    // it active for off.
    const bool on = state.isEmpty();
    defaultEntry(key, [guard, sid, stamp, key, on]() -> QCoro::Task<void> {
      if (!guard) co_return;
      co_await guard->bind().sessionTogglePrivacyMode(sid, key, on);
      stamp();
    });
    return v;
  }
  for (const QJsonValue& p : pairs) {
    const QString key = p.toArray().at(0).toString();
    const QString name = p.toArray().at(1).toString();
    // Each element is a pair of key and name. Without the permission only the active
    // implementation is listed, and its action accepts nothing but switching off.
    if (!isGranted && key != state) continue;
    TToggleMenu m;
    m.label = common::translate(ctx, name);
    m.value = state == key;
    if (!viewOnly && (isGranted || state == key))
      m.onChanged = [guard, sid, key, isGranted, displayCheck,
                     stamp](std::optional<bool> on) -> QCoro::Task<void> {
        if (!on || !guard) co_return;
        if (*on && !isGranted) co_return;
        if (!displayCheck(key, *on)) co_return;
        // Stamped before the request, so the time already counts while the call is pending.
        stamp();
        co_await guard->bind().sessionTogglePrivacyMode(sid, key, *on);
      };
    v.push_back(std::move(m));
  }
  return v;
}

}  // namespace app::models
