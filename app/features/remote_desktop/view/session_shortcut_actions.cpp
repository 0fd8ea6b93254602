/*
 * Fills a session's shortcut model with handlers that decide when the key is pressed, not when
 * they are registered, whether the action is possible at that moment. Small factories build the
 * handlers that differ only by a step, a mode or a privacy implementation; the rest are written in
 * place. Handlers run as coroutines and hold the session and the window's parts weakly, testing
 * them again after a wait before further use, because a tab may close while the core answers. The
 * view-only and cursor toggles go to the core first and are then read back, so the model takes the
 * core's value.
 */
#include "features/remote_desktop/view/session_shortcut_actions.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/session_menus.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/display_menu.h"
#include "kit/tab_controller.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"

namespace app::models {

namespace {

using Handler = ShortcutModel::Handler;

// The peer's privacy implementation in use, empty while privacy mode is off.
QString privacyImpl(FFI& ffi) {
  // A peer without a recorded state reads the same as one with privacy mode off.
  const auto* state = PeerPrivacyModeState::find(ffi.context().container(), ffi.id);
  return state ? state->value() : QString();
}

// Opens one display, or all of them for index -1. With multi-session support and the per-session
// option at "Y" it goes to a tab or window of its own; in every other case the current tab
// switches to it.
QCoro::Task<void> openDisplay(QPointer<FFI> ffi, int index, bool positionCursor) {
  if (!ffi) co_return;
  const PeerInfo& pi = *ffi->ffiModel->peerInfo;
  // Stays empty for a peer without multi-session support, and an empty optional never equals "Y",
  // so such a peer falls through to the same tab.
  std::optional<QString> asWindows;
  if (pi.supportsMultiUiSession)
    asWindows = ffi->bind().sessionGetDisplaysAsIndividualWindows(ffi->sessionId);
  if (asWindows == QStringLiteral("Y")) {
    ffi->dialogManager().openMonitorInNewTabOrWindow(index, ffi->id, std::nullopt);
    co_return;
  }
  co_await ffi->ffiModel->openMonitorInTheSameTab(index, true, positionCursor);
}

// Blocks only while privacy mode is on and its implementation does not admit a change of display.
bool displaySwitchBlockedByPrivacy(FFI& ffi) {
  const QString impl = privacyImpl(ffi);
  return !impl.isEmpty() && !allowDisplaySwitchInPrivacyMode(ffi.context(), *ffi.ffiModel->peerInfo, impl);
}

Handler switchDisplay(QPointer<FFI> f, int step) {
  return [f, step]() -> QCoro::Task<void> {
    if (!f || displaySwitchBlockedByPrivacy(*f)) co_return;
    const PeerInfo& pi = *f->ffiModel->peerInfo;
    const int n = static_cast<int>(pi.displays.value().size());
    if (n <= 1) co_return;
    const int c = pi.currentDisplay;
    // While all displays are shown (-1) there is no current one to step from, so next starts at
    // the first and previous at the last. Otherwise the step wraps: with 3 displays, on index 2,
    // next gives wrapIndex(3, 3) = 0.
    const int target = c == -1 ? (step > 0 ? 0 : n - 1) : wrapIndex(c + step, n);
    co_await openDisplay(f, target, false);
  };
}

Handler switchTab(QPointer<desktop::DesktopTabController> tabs, QPointer<FFI> f, int step) {
  return [tabs, f, step]() -> QCoro::Task<void> {
    if (!tabs || !f) co_return;
    const int count = tabs->length();
    if (count < 2) co_return;
    // Steps from this session's own tab, found by its peer id. With 4 tabs and this one at 0, a
    // step of -1 jumps to 3.
    const int at = tabs->indexOf(f->id);
    if (at < 0) co_return;
    tabs->jumpTo(wrapIndex(at + step, count));
  };
}

// Each test narrows the choice: keyboard permission and no view-only, then what the core supports
// for the peer, then a Wayland peer that takes "map" alone, then the local input source. A mode
// that fails one is ignored without a message.
Handler keyboardMode(QPointer<FFI> f, QString mode) {
  return [f, mode]() -> QCoro::Task<void> {
    if (!f || !f->ffiModel->keyboard() || f->ffiModel->viewOnly()) co_return;
    auto& bind = f->bind();
    if (!bind.sessionIsKeyboardModeSupported(f->sessionId, mode)) co_return;
    if (f->ffiModel->peerInfo->isWayland() && mode != QLatin1String("map")) co_return;
    if (f->context().stateGlobal().getInputSource() == QLatin1String("Input source 2")) {
      // This input source leaves a single mode: "map" where the peer supports it, else "legacy".
      // With "map" supported, the shortcuts for "translate" and "legacy" do nothing.
      const bool mapSupported = bind.sessionIsKeyboardModeSupported(f->sessionId, QStringLiteral("map"));
      if (mode != QLatin1String(mapSupported ? "map" : "legacy")) co_return;
    }
    co_await bind.sessionSetKeyboardMode(f->sessionId, mode);
    // The local input side reloads the mode after the core has stored it; in the other order it
    // would read the old one.
    if (f) co_await f->input().updateKeyboardMode();
  };
}

// No answer from the core and a session that is gone both read as off.
QCoro::Task<bool> readToggle(QPointer<FFI> f, QString option) {
  if (!f) co_return false;
  const std::optional<bool> value = co_await f->bind().sessionGetToggleOption(f->sessionId, option);
  co_return value.value_or(false);
}

// The implementation key whose tip key is `tip` in the peer's list of pairs.
std::optional<QString> privacyImplByTip(const PeerInfo& pi, const QString& tip) {
  // A list of [implementation key, tip key] pairs. A missing list, or an entry that is not an
  // array, becomes an empty array and yields no match.
  const QJsonValue list = pi.platformAdditions.value(QStringLiteral("supported_privacy_mode_impl"));
  for (const QJsonValue& pair : list.toArray()) {
    const QJsonArray p = pair.toArray();
    if (p.size() >= 2 && p.at(1).toString() == tip) return p.at(0).toString();
  }
  return std::nullopt;
}

// Tells whether implKey may be toggled now; the order of the tests matters. The implementation in
// use is admitted before the permission is looked at, so privacy mode can still be turned off
// after the permission was withdrawn. Starting from off needs the peer's feature and the keyboard
// permission, while changing from one implementation to another skips that test.
bool privacyAdmitted(FFI& ffi, const QString& implKey) {
  FfiModel& m = *ffi.ffiModel;
  if (ffi.connType != ConnType::defaultConn || m.viewOnly()) return false;
  const QString current = privacyImpl(ffi);
  if (current.isEmpty() && !(m.peerInfo->features.privacyMode && m.keyboard())) return false;
  if (current == implKey) return true;
  // A permission without an entry counts as granted; an explicit false refuses.
  const auto permission = m.permissions().find(QStringLiteral("privacy_mode"));
  if (permission != m.permissions().end() && !permission.value()) return false;
  if (allowDisplaySwitchInPrivacyMode(ffi.context(), *m.peerInfo, implKey)) return true;
  // An implementation that does not admit display switching can start just on the first display,
  // index 0 here and "Display 1" in the message, and not in a multi-session view. Anything else
  // ends in the message box below.
  if (m.peerInfo->currentDisplay == 0 && !ffi.bind().sessionIsMultiUiSession(ffi.sessionId)) return true;
  MsgBox box;
  box.type = QStringLiteral("custom-nook-nocancel-hasclose");
  box.title = QStringLiteral("info");
  box.text = QStringLiteral("Please switch to Display 1 first");
  ffi.dialogManager().msgBox(box);
  return false;
}

// The tip key names the implementation, which is looked up in the peer's list at each press. With
// plainToggleWithoutList, a peer that sends no list gets the plain option toggled instead.
Handler privacyMode(QPointer<FFI> f, QString tip, bool plainToggleWithoutList) {
  return [f, tip, plainToggleWithoutList]() -> QCoro::Task<void> {
    if (!f) co_return;
    const PeerInfo& pi = *f->ffiModel->peerInfo;
    if (plainToggleWithoutList &&
        !pi.platformAdditions.contains(QStringLiteral("supported_privacy_mode_impl"))) {
      if (privacyAdmitted(*f, QStringLiteral("privacy_mode_impl_mag")))
        co_await f->bind().sessionToggleOption(f->sessionId, QStringLiteral("privacy-mode"));
      // Ends here even when refused: without a list the lookup below could find nothing.
      co_return;
    }
    const std::optional<QString> impl = privacyImplByTip(pi, tip);
    if (!impl || !privacyAdmitted(*f, *impl)) co_return;
    // The last argument is the wanted state: on when another implementation or none is in use, off
    // when this one is.
    co_await f->bind().sessionTogglePrivacyMode(f->sessionId, *impl, privacyImpl(*f) != *impl);
  };
}

}  // namespace

int wrapIndex(int index, int count) {
  // Guards the remainder below against a division by zero.
  if (count <= 0) return 0;
  // The remainder in C++ takes the sign of the index: -1 % 4 is -1, which the next line lifts to
  // 3, while 5 % 4 is already 1.
  const int r = index % count;
  return r < 0 ? r + count : r;
}

void registerSessionShortcutActions(FFI& ffi, SessionShortcutHosts hosts) {
  ShortcutModel& model = shortcutModelOf(ffi);
  QPointer<FFI> f(&ffi);
  // The model is captured by reference because this helper is used only during the call; the
  // handlers run later and so capture by value.
  auto reg = [&model](const char* id, Handler handler) {
    model.registerHandler(QString::fromLatin1(id), handler);
  };

  reg("toggle_fullscreen", [f]() -> QCoro::Task<void> {
    if (!f) co_return;
    StateGlobal& state = f->context().stateGlobal();
    state.setFullscreen(!state.fullscreen.value());
  });
  reg("toggle_recording", [f]() -> QCoro::Task<void> {
    if (f) co_await f->recordingModel->toggle();
  });
  reg("switch_display_next", switchDisplay(f, 1));
  reg("switch_display_prev", switchDisplay(f, -1));
  reg("switch_display_all", [f]() -> QCoro::Task<void> {
    if (!f || displaySwitchBlockedByPrivacy(*f)) co_return;
    const PeerInfo& pi = *f->ffiModel->peerInfo;
    // With a single display, or with all of them shown already, there is nothing to change.
    if (pi.supportsMultiUiSession && pi.displays.value().size() > 1 && pi.currentDisplay != -1)
      co_await openDisplay(f, -1, true);
  });

  if (hosts.tabController) {
    QPointer<desktop::DesktopTabController> tabs(hosts.tabController);
    reg("switch_tab_next", switchTab(tabs, f, 1));
    reg("switch_tab_prev", switchTab(tabs, f, -1));
    reg("close_tab", [tabs, f]() -> QCoro::Task<void> {
      if (!tabs || !f) co_return;
      // Copied before the wait, because the session may be gone when the user answers the dialog
      // and the tab is closed by this id.
      const QString peerId = f->id;
      const bool cancelled =
          co_await desktop::widgets::desktopTryShowTabAuditDialogCloseCancelled(peerId, *tabs);
      if (!cancelled && tabs) tabs->closeBy(peerId);
    });
  }
  if (hosts.toolbarState) {
    QPointer<ToolbarState> toolbar(hosts.toolbarState);
    reg("toggle_toolbar", [toolbar, f]() -> QCoro::Task<void> {
      if (toolbar && f) toolbar->switchHide(f->sessionId);
      co_return;
    });
    reg("pin_toolbar", [toolbar]() -> QCoro::Task<void> {
      if (toolbar) toolbar->switchPin();
      co_return;
    });
  }

  reg("toggle_chat", [toggle = hosts.toggleChat]() -> QCoro::Task<void> {
    if (toggle) toggle();
    co_return;
  });
  // Without a callback that reports a call, the key can only request one.
  reg("toggle_voice_call", [f, active = hosts.voiceCallActive]() -> QCoro::Task<void> {
    if (!f) co_return;
    if (active && active())
      co_await f->bind().sessionCloseVoiceCall(f->sessionId);
    else
      co_await f->bind().sessionRequestVoiceCall(f->sessionId);
  });

  reg("toggle_show_my_cursor", [f]() -> QCoro::Task<void> {
    if (!f) co_return;
    co_await f->bind().sessionToggleOption(f->sessionId, QStringLiteral("show-my-cursor"));
    const bool on = co_await readToggle(f, QStringLiteral("show-my-cursor"));
    if (!f) co_return;
    f->ffiModel->setShowMyCursor(on);
    // Switching the cursor on also switches view-only on if it was off; switching the cursor off
    // leaves view-only as it is.
    if (!on || f->ffiModel->viewOnly()) co_return;
    co_await f->bind().sessionToggleOption(f->sessionId, QStringLiteral("view-only"));
    const bool viewOnly = co_await readToggle(f, QStringLiteral("view-only"));
    if (f) f->ffiModel->setViewOnly(f->id, viewOnly);
  });
  reg("toggle_view_only", [f]() -> QCoro::Task<void> {
    if (!f) co_return;
    co_await f->bind().sessionToggleOption(f->sessionId, QStringLiteral("view-only"));
    const bool viewOnly = co_await readToggle(f, QStringLiteral("view-only"));
    if (!f) co_return;
    f->ffiModel->setViewOnly(f->id, viewOnly);
    // Read again after the view-only switch, so the model agrees with the core whatever that
    // switch did to the cursor option.
    const bool myCursor = co_await readToggle(f, QStringLiteral("show-my-cursor"));
    if (f) f->ffiModel->setShowMyCursor(myCursor);
  });

  reg("keyboard_mode_map", keyboardMode(f, QStringLiteral("map")));
  reg("keyboard_mode_translate", keyboardMode(f, QStringLiteral("translate")));
  reg("keyboard_mode_legacy", keyboardMode(f, QStringLiteral("legacy")));

  reg("plug_out_all_virtual_displays", [f]() -> QCoro::Task<void> {
    if (!f || f->connType != ConnType::defaultConn) co_return;
    if (!desktop::widgets::showVirtualDisplayMenu(*f) || !privacyImpl(*f).isEmpty()) co_return;
    const PeerInfo& pi = *f->ffiModel->peerInfo;
    // For this driver the number of plugged displays is known, and at 0 the request is skipped.
    if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
    co_await f->bind().sessionToggleVirtualDisplay(f->sessionId, -1, false);
  });
  reg("privacy_mode_1", privacyMode(f, QStringLiteral("privacy_mode_impl_mag_tip"), true));
  reg("privacy_mode_2", privacyMode(f, QStringLiteral("privacy_mode_impl_virtual_display_tip"), false));

  reg("toggle_reverse_mouse_wheel", [f]() -> QCoro::Task<void> {
    if (!f || !f->ffiModel->keyboard() || f->ffiModel->viewOnly()) co_return;
    auto& bind = f->bind();
    QString current = bind.sessionGetReverseMouseWheelSync(f->sessionId).value_or(QString());
    // A session without a value of its own starts from the user's default. Whatever is not "Y", an
    // empty value included, counts as off, so the first press then stores "Y".
    if (current.isEmpty()) current = bind.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    co_await bind.sessionSetReverseMouseWheel(
        f->sessionId, current == QLatin1String("Y") ? QStringLiteral("N") : QStringLiteral("Y"));
  });
  reg("toggle_relative_mouse_mode", [f]() -> QCoro::Task<void> {
    if (f) f->input().toggleRelativeMouseMode();
    co_return;
  });
}

}  // namespace app::models
