/*
 * Builds the toolbar's action list from the session's present state and keeps the matching
 * shortcuts in step with it. toolbarControls removes the old handlers, decides item by item what
 * this peer, permission set and connection type admit, and passes the list on for shortcut
 * registration. registerToolbarShortcuts hands the shortcut model refreshers that run such
 * builders again, then runs the builders other than toolbarControls once itself. Items outlive the
 * call that made them, so they hold the session and the dialog manager weakly, test them when
 * pressed and start their core calls in the session's call scope.
 */
#include "features/remote_desktop/view/toolbar_controls.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <memory>
#include <set>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/view/close_dialogs.h"
#include "features/remote_desktop/view/elevation_dialogs.h"
#include "features/remote_desktop/view/in_session_dialogs.h"
#include "features/remote_desktop/view/screenshot_dialog.h"
#include "features/remote_desktop/view/wayland_keyboard_prompt.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"

namespace app::desktop::widgets {

using common::OverlayDialogManager;
using common::translate;
using models::FFI;
using models::TextMenus;
using models::TTextMenu;

namespace {

// Under this app name the connection menu stops after file transfer, and a file transfer is handed
// to the host's own callback instead of opening a connection.
const QString kTechnicianApp = QStringLiteral("GlimmersteadTechnician");

// Window-wide: the edit button of "OS Password" was pressed and its dialog is open.
struct OsPasswordEditFlag {
  bool set = false;
};
// Creates the flag on first use. The reference points into the object the window's container
// holds, so sessions that share a window share one flag.
bool& osPasswordEditFlag(WindowContext& ctx) {
  auto* flag = ctx.container().find<OsPasswordEditFlag>();
  if (!flag) flag = &ctx.container().put(std::make_shared<OsPasswordEditFlag>());
  return flag->set;
}

// A key the peer never sent counts as granted; only an explicit false takes the item away.
bool granted(models::FfiModel& model, const QString& key) {
  const auto& p = model.permissions();
  auto it = p.find(key);
  return it == p.end() || it.value();
}

// The form of the session id under which the Wayland keyboard prompt is remembered as suppressed
// for this connection.
QString connectionId(const FFI& ffi) {
  return ffi.sessionId.toString(QUuid::WithoutBraces);
}

// Opens the note dialog, after a login if no account token is stored. The host and the weak
// session pointer are taken by value so that they live through the waits.
QCoro::Task<void> noteFlow(ToolbarHost host, QPointer<FFI> ffi) {
  if (!ffi) co_return;
  WindowContext& ctx = ffi->context();
  if (ctx.bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
    if (!host.loginDialog) {
      qCDebug(lcRemoteDesktop).noquote()
          << "[Toolbar] the note needs an account login, and no login is offered here";
      co_return;
    }
    auto login = host.loginDialog();
    const bool ok = co_await std::move(login);
    // A cancelled login ends the flow, and so does a session that closed while the login was open.
    if (!ok || !ffi) co_return;
    // The login happened in this window, so the main window is asked to reload its current user
    // before the note opens.
    auto refreshed =
        ctx.winManager().call(WindowType::Main, QStringLiteral("refresh_current_user"), QString());
    co_await models::cancellable(std::move(refreshed));
  }
  // Tested once more, since both the session and its dialog manager may have gone during the waits
  // above.
  if (ffi && host.dialogs) showAuditDialog(ctx, ffi->sessionId, *host.dialogs);
}

}  // namespace

// Each item makes a fresh request with a single flag set for the kind of connection. The peer's id
// and token are not known here; the connect callback has to add them.
TextMenus toolbarConnectionMenus(WindowContext& ctx, const QString& appName,
                                 std::function<void(common::ConnectRequest)> connect) {
  TextMenus v;
  auto item = [&](const QString& label, std::function<void(common::ConnectRequest&)> flag) {
    TTextMenu m;
    m.label = label;
    // Captured by value: the parameters of this helper are gone when the item is pressed. Without
    // a connect callback the press does nothing.
    m.onPressed = [connect, flag] {
      common::ConnectRequest r;
      flag(r);
      if (connect) connect(r);
    };
    v.push_back(std::move(m));
  };
  item(translate(ctx, QStringLiteral("Transfer file")), [](auto& r) { r.isFileTransfer = true; });
  // This edition offers file transfer alone.
  if (appName == kTechnicianApp) return v;
  item(translate(ctx, QStringLiteral("View camera")), [](auto& r) { r.isViewCamera = true; });
  item(translate(ctx, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"),
       [](auto& r) { r.isTerminal = true; });
  item(translate(ctx, QStringLiteral("TCP tunneling")), [](auto& r) { r.isTcpTunneling = true; });
  return v;
}

// Called both to show the menu and, from the refresher, just to renew the shortcuts. The order of
// the blocks is the order of the items, and the conditions are read once, so a later change of
// permission shows only after another call.
TextMenus toolbarControls(ToolbarHost host, QString peerId, FFI& ffi) {
  WindowContext& ctx = ffi.context();
  auto& bind = ffi.bind();
  models::ShortcutModel* shortcuts = ffi.closed ? nullptr : &models::shortcutModelOf(ffi);
  // Removed before the list is built, so that an action no longer offered loses its shortcut as
  // well: once view-only is on, "insert_lock" gets no item and must not keep its old handler. A
  // closed session has no model to clean.
  if (shortcuts)
    for (const QString& id : models::controlActionIds()) shortcuts->removeHandler(id);

  models::FfiModel& model = *ffi.ffiModel;
  const models::PeerInfo& pi = *model.peerInfo;
  const QUuid sid = ffi.sessionId;
  const bool remoteDesktop = ffi.connType == models::ConnType::defaultConn;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly();
  const bool wayland = pi.platform == QLatin1String("Linux") && pi.isWayland();
  const QString platform = pi.platform;
  QPointer<FFI> guard(&ffi);
  QPointer<OverlayDialogManager> dialogs = host.dialogs;
  TextMenus v;
  // The returned reference points into the list, so it has to be used before the next item is
  // added.
  auto add = [&v](QString label, std::function<void()> action, QString actionId = QString()) -> TTextMenu& {
    TTextMenu m;
    m.label = std::move(label);
    m.onPressed = std::move(action);
    m.actionId = std::move(actionId);
    v.push_back(std::move(m));
    return v.back();
  };

  if (remoteDesktop && keyboard && ffi.elevationModel->showRequestMenu())
    add(translate(ctx, "Request Elevation"), [&ctx, sid, dialogs] {
      if (dialogs) showRequestElevationDialog(ctx, sid, *dialogs);
    });
  if (remoteDesktop && keyboard) {
    TTextMenu& m = add(translate(ctx, "OS Password"), [guard, dialogs] {
      // The functions given to start here capture by reference, so they rely on start calling them
      // before it returns. The same holds for the other items below.
      if (guard && dialogs)
        guard->scope().start([&] { return handleOsPasswordAction(*guard, *dialogs); }, "Toolbar",
                             "OS password");
    });
    // The item has two targets: its label types or asks for the password, its trailing button
    // edits it. The window's edit flag keeps one press from doing both.
    m.onTrailingPressed = [guard, dialogs] {
      if (guard && dialogs) handleOsPasswordEditIcon(*guard, *dialogs);
    };
  }
  if (remoteDesktop && platform != QLatin1String("Android") && keyboard)
    add(
        translate(ctx, "Send clipboard keystrokes"),
        [guard, dialogs, peerId, wayland] {
          if (!guard) return;
          // Handed over as a function, so the clipboard is read when the typing begins and not
          // while the user may still be asked for consent.
          auto type = [guard]() -> QCoro::Task<void> {
            if (guard) co_await sendClipboardKeystrokes(*guard);
          };
          guard->scope().start([&] { return runWithWaylandKeyboardConsent(*guard, peerId, wayland, type); },
                               "Toolbar", "sending clipboard keystrokes");
        },
        "send_clipboard_keystrokes");
  // Offered only when there is a choice to take back: one stored for the peer, or one that holds
  // for this connection alone.
  if (remoteDesktop && wayland &&
      (common::option2bool(QStringLiteral("allow-wayland-keyboard"),
                           bind.mainGetPeerOptionSync(peerId, QStringLiteral("allow-wayland-keyboard"))) ||
       isWaylandKeyboardPromptSuppressedForConnection(ctx, connectionId(ffi))))
    add(translate(ctx, "wayland-keyboard-input-reset-choice-tip"), [guard, peerId] {
      if (!guard) return;
      guard->scope().start([&] { return resetWaylandKeyboardConsent(*guard, peerId); }, "Toolbar",
                           "resetting the Wayland keyboard choice");
    });
  if (remoteDesktop) {
    const QString appName = common::appName(ctx);
    // Completes the request an item started. The request is taken by value, so the peer's id and
    // token can be filled in here.
    auto connect = [guard, host, peerId, appName](common::ConnectRequest r) {
      if (!guard) return;
      // This case leaves before the connection code; if the host gave no callback, the press has
      // no effect.
      if (r.isFileTransfer && appName == kTechnicianApp) {
        if (host.requestFileTransfer) host.requestFileTransfer(peerId);
        return;
      }
      r.id = peerId;
      // Passes the running session's token along with the new request.
      r.connToken = guard->bind().sessionGetConnToken(guard->sessionId);
      // A host that brings its own connect takes over completely; the window's connect below is
      // the fallback.
      if (host.connect) {
        host.connect(r);
        return;
      }
      // Started in the window's scope rather than the session's, because the new connection does
      // not belong to this session.
      WindowContext& c = guard->context();
      c.scope().start(
          [&] {
            // The values go in as parameters, not captures: a coroutine copies its by-value
            // parameters into its frame, while captures would die with the temporary lambda at the
            // first wait.
            return
                [](WindowContext& c, common::ConnectRequest r, QPointer<QWidget> page) -> QCoro::Task<void> {
                  co_await common::connect(c, r, page);
                }(c, r, host.page);
          },
          "Toolbar", "connecting");
    };
    for (auto& m : toolbarConnectionMenus(ctx, appName, connect)) v.push_back(std::move(m));
    if (!bind.isDisableAccount())
      add(translate(ctx, "Note"), [host, guard] {
        if (guard) guard->scope().start([&] { return noteFlow(host, guard); }, "Toolbar", "the note");
      });
    TTextMenu divider;
    divider.divider = true;
    // An action that does nothing, so the divider is not an item without one, as the pending
    // screenshot below is.
    divider.onPressed = [] {};
    v.push_back(std::move(divider));
  }
  // A Linux peer gets this item regardless of sasEnabled; other platforms need that flag.
  if (remoteDesktop && !viewOnly && keyboard && (platform == QLatin1String("Linux") || pi.sasEnabled))
    add(
        translate(ctx, "Insert Ctrl + Alt + Del"),
        [guard, sid] {
          if (guard)
            guard->scope().start([&] { return guard->bind().sessionCtrlAltDel(sid); }, "Toolbar",
                                 "session_ctrl_alt_del");
        },
        "send_ctrl_alt_del");
  if (remoteDesktop && granted(model, "restart") &&
      (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
       platform == QLatin1String("Mac OS")))
    add(
        translate(ctx, "Restart remote device"),
        [guard, dialogs, peerId, sid] {
          if (guard && dialogs)
            guard->scope().start(
                [&] {
                  return showRestartRemoteDevice(guard->context(), *guard->ffiModel->peerInfo, peerId, sid,
                                                 *dialogs);
                },
                "Toolbar", "restarting the remote device");
        },
        "restart_remote");
  if (remoteDesktop && !viewOnly && keyboard)
    add(
        translate(ctx, "Insert Lock"),
        [guard, sid] {
          if (guard)
            guard->scope().start([&] { return guard->bind().sessionLockScreen(sid); }, "Toolbar",
                                 "session_lock_screen");
        },
        "insert_lock");
  if (remoteDesktop && keyboard && granted(model, "block_input") && platform == QLatin1String("Windows")) {
    auto* block = models::BlockInputState::find(ctx.container(), peerId);
    // Decides the label only. The press reads the state again, since the list may be older than
    // the last change.
    const bool blocked = block && block->value();
    add(
        translate(ctx, blocked ? "Unblock user input" : "Block user input"),
        [guard, sid, peerId] {
          if (!guard) return;
          auto* state = models::BlockInputState::find(guard->context().container(), peerId);
          const bool b = state && state->value();
          guard->scope().start(
              [&] {
                return guard->bind().sessionToggleOption(
                    sid, b ? QStringLiteral("unblock-input") : QStringLiteral("block-input"));
              },
              "Toolbar", "session_toggle_option");
          // Set without waiting for the core's answer, so the next list already shows the opposite
          // label: from false, "block-input" is sent, the state becomes true and the item reads
          // "Unblock user input".
          if (state) state->setValue(!b);
        },
        "toggle_block_input");
  }
  // Needs a peer of at least version 1.2.0 and exactly one session of this connection type with
  // it; a second one hides the item.
  if (remoteDesktop && keyboard && platform != QLatin1String("Android") &&
      common::versionCmp(ctx, pi.version, QStringLiteral("1.2.0")) >= 0 &&
      bind.peerGetSessionsCount(peerId, static_cast<int>(ffi.connType)) == 1)
    add(
        translate(ctx, "Switch Sides"),
        [guard, dialogs, peerId] {
          if (guard && dialogs)
            showConfirmSwitchSidesDialog(guard->context(), guard->sessionId, peerId, *dialogs);
        },
        "switch_sides");
  if (!pi.version.isEmpty())
    add(
        translate(ctx, "Refresh"),
        [guard, sid] {
          if (guard)
            guard->scope().start(
                [&] { return models::sessionRefreshVideo(guard->bind(), sid, *guard->ffiModel->peerInfo); },
                "Toolbar", "refreshing the picture");
        },
        "refresh");
  // An answer that is missing or anything other than "true" leaves the item out.
  if ((remoteDesktop || ffi.connType == models::ConnType::viewCamera) &&
      bind.sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"), QString())
              .value_or(QString()) == QLatin1String("true")) {
    // A timer that is set means a screenshot is still awaited. The item then stays in place with
    // another label and an empty action, so neither the menu nor its shortcut can ask for a second
    // one.
    const bool pending = model.screenshotTimer().has_value();
    std::function<void()> take;
    if (!pending)
      take = [guard, dialogs] {
        if (guard && dialogs) takeScreenshot(*guard, *dialogs);
      };
    add(pending ? translate(ctx, "Taking screenshot") + QStringLiteral(" ...")
                : translate(ctx, "Take screenshot"),
        take, "screenshot");
  }

  return models::registerTextMenuShortcuts(ffi, std::move(v), models::controlActionIds());
}

// Types the stored password into the peer, or opens the dialog for setting one when none is
// stored.
QCoro::Task<void> handleOsPasswordAction(FFI& ffi, OverlayDialogManager& dialogs) {
  WindowContext& ctx = ffi.context();
  bool& editing = osPasswordEditFlag(ctx);
  // The edit button was pressed just before, so this press is used up by clearing the flag and
  // nothing is typed. The next press works normally.
  if (editing) {
    editing = false;
    co_return;
  }
  QPointer<FFI> guard(&ffi);
  QPointer<OverlayDialogManager> dialogsGuard(&dialogs);
  const QUuid sid = ffi.sessionId;
  const QString password =
      (co_await ffi.bind().sessionGetOption(sid, QStringLiteral("os-password"))).value_or(QString());
  // The window context used further down was reached through the session, so nothing is touched
  // before this test.
  if (!guard) co_return;
  if (!password.isEmpty()) {
    co_await guard->bind().sessionInputOsPassword(sid, password);
    co_return;
  }
  // The dialog manager can go on its own during the wait, hence its separate guard.
  if (!dialogsGuard) co_return;
  showSetOSPassword(ctx, sid, true, *dialogsGuard, QString(), [&ctx] { osPasswordEditFlag(ctx) = false; });
}

void handleOsPasswordEditIcon(FFI& ffi, OverlayDialogManager& dialogs) {
  WindowContext& ctx = ffi.context();
  // Raised before the dialog opens, so that a label press arriving with the same click finds it.
  // The dialog's callback lowers it again if no such press has done so.
  osPasswordEditFlag(ctx) = true;
  showSetOSPassword(ctx, ffi.sessionId, false, dialogs, std::nullopt,
                    [&ctx] { osPasswordEditFlag(ctx) = false; });
}

QCoro::Task<void> sendClipboardKeystrokes(FFI& ffi) {
  // Copied before the first wait, so what is typed is the clipboard's text at this moment even if
  // it changes later. An empty clipboard, or one without text, sends nothing.
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) co_return;
  co_await ffi.bind().sessionInputString(ffi.sessionId, text);
}

// Ties groups of action ids to the builder that renews them, then fills the groups a first time. A
// closed session gets neither.
void registerToolbarShortcuts(ToolbarHost host, QString peerId, FFI& ffi) {
  if (ffi.closed) return;
  models::ShortcutModel& shortcuts = models::shortcutModelOf(ffi);
  QPointer<FFI> guard(&ffi);
  // Runs `build` while the page shows and the session lives; clears the
  // session's shortcuts otherwise.
  auto refresher = [host, guard](std::function<QCoro::Task<void>(FFI&)> build) {
    // Everything is captured by value, because the shortcut model calls this long after the
    // registration has returned.
    return [host, guard, build]() -> QCoro::Task<void> {
      if (!guard) co_return;
      // Clears the whole model, not just the group being refreshed: with the page gone, none of
      // its shortcuts should act.
      if (!host.mounted() || guard->closed) {
        models::shortcutModelOf(*guard).clear();
        co_return;
      }
      co_await build(*guard);
    };
  };
  // The menu list is thrown away; the builder is called for its renewal of the handlers.
  shortcuts.registerRefresher(models::controlActionIds(),
                              refresher([host, peerId](FFI& f) -> QCoro::Task<void> {
                                (void)toolbarControls(host, peerId, f);
                                co_return;
                              }));
  shortcuts.registerRefresher(models::keyboardToggleActionIds(), refresher([](FFI& f) -> QCoro::Task<void> {
                                (void)models::toolbarKeyboardToggles(f);
                                co_return;
                              }));
  // The ids are written out here and have to stay in step with the toggles this builder makes; an
  // id missing from the list would not lead to this refresher.
  shortcuts.registerRefresher(
      {"toggle_show_remote_cursor", "toggle_follow_remote_cursor", "toggle_follow_remote_window",
       "toggle_zoom_cursor"},
      refresher([peerId](FFI& f) -> QCoro::Task<void> { co_await models::toolbarCursor(peerId, &f); }));
  // Same rule as for the cursor group: a new display toggle with a shortcut needs its id here too.
  shortcuts.registerRefresher(
      {"toggle_quality_monitor", "toggle_mute", "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
       "toggle_lock_after_session_end", "toggle_true_color"},
      refresher(
          [peerId](FFI& f) -> QCoro::Task<void> { co_await models::toolbarDisplayToggle(peerId, &f); }));
  shortcuts.registerRefresher(models::viewStyleActionIds(), refresher([](FFI& f) -> QCoro::Task<void> {
                                co_await models::toolbarViewStyle(&f);
                              }));
  shortcuts.registerRefresher(
      models::imageQualityActionIds(),
      refresher([peerId](FFI& f) -> QCoro::Task<void> { co_await models::toolbarImageQuality(peerId, &f); }));
  shortcuts.registerRefresher(models::codecActionIds(), refresher([](FFI& f) -> QCoro::Task<void> {
                                co_await models::toolbarCodec(&f);
                              }));

  // First fill of the groups, so their shortcuts need not wait for a refresh. This builder
  // finishes at once, while those below wait for the core and therefore run in the session's
  // scope.
  models::toolbarKeyboardToggles(ffi);
  models::CallScope& scope = ffi.scope();
  scope.start([&] { return models::toolbarCursor(peerId, &ffi); }, "Toolbar", "the cursor shortcuts");
  scope.start([&] { return models::toolbarDisplayToggle(peerId, &ffi); }, "Toolbar", "the display shortcuts");
  scope.start([&] { return models::toolbarViewStyle(&ffi); }, "Toolbar", "the view style shortcuts");
  scope.start([&] { return models::toolbarImageQuality(peerId, &ffi); }, "Toolbar",
              "the image quality shortcuts");
  scope.start([&] { return models::toolbarCodec(&ffi); }, "Toolbar", "the codec shortcuts");
  // An absent state is passed as an empty string, the same as privacy mode being off.
  auto* privacy = models::PeerPrivacyModeState::find(ffi.context().container(), peerId);
  (void)models::toolbarPrivacyMode(privacy ? privacy->value() : QString(), ffi);
}

}  // namespace app::desktop::widgets
