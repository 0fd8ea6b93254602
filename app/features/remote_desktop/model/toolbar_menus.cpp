/*
 * Builds the toolbar's radio and check entries from the session's present settings and ties their
 * actions to keyboard shortcuts. A builder first reads what it needs through the bridge, then
 * fills its list, and last hands the list to a register function, which rebinds the shortcut ids
 * of that family and returns the same list. The radio builders are coroutines, so the session can
 * go away while they wait; they hold it in a QPointer and return an empty list when it is gone.
 * The entries' actions capture the same guard and a copy of the session id, because a menu or a
 * shortcut can outlive the session.
 */
#include "features/remote_desktop/model/toolbar_menus.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/input_model.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/session_models.h"

namespace app::models {

// The id lists are function statics: built at the first call and valid until the program ends, so
// callers may keep the reference. A new entry with a shortcut needs its id here too, or a rebuild
// without that entry leaves its old handler bound.
const QStringList& controlActionIds() {
  static const QStringList ids{"send_ctrl_alt_del",  "restart_remote", "insert_lock",
                               "toggle_block_input", "switch_sides",   "refresh",
                               "screenshot",         "reset_canvas",   "send_clipboard_keystrokes"};
  return ids;
}
const QStringList& keyboardToggleActionIds() {
  static const QStringList ids{"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"};
  return ids;
}
const QStringList& viewStyleActionIds() {
  static const QStringList ids{"view_mode_original", "view_mode_adaptive", "view_mode_custom"};
  return ids;
}
const QStringList& imageQualityActionIds() {
  static const QStringList ids{"image_quality_best", "image_quality_balanced", "image_quality_low"};
  return ids;
}
const QStringList& codecActionIds() {
  static const QStringList ids{"codec_auto", "codec_vp8",  "codec_vp9",
                               "codec_av1",  "codec_h264", "codec_h265"};
  return ids;
}

// Takes the entries by value and gives them back unchanged, so a builder can end with this call.
// For a closed session the shortcut model is not touched.
TextMenus registerTextMenuShortcuts(FFI& ffi, TextMenus entries, const QStringList& ids) {
  if (ffi.closed) return entries;
  ShortcutModel& shortcuts = shortcutModelOf(ffi);
  // The whole family is cleared first, since an entry shown at the last build may be absent now
  // and its handler would otherwise stay.
  for (const QString& id : ids) shortcuts.removeHandler(id);
  for (const TTextMenu& m : entries) {
    if (m.actionId.isEmpty()) continue;
    // A disabled entry must not answer its shortcut. Its id need not be in ids, so it is removed
    // here by name as well.
    if (!m.onPressed) {
      shortcuts.removeHandler(m.actionId);
      continue;
    }
    // The press is a plain function while the handler is a coroutine, hence the wrapper. It holds
    // its own copy of the action, as the entries may be destroyed before the shortcut is used.
    shortcuts.registerHandler(m.actionId, [action = m.onPressed]() -> QCoro::Task<void> {
      action();
      co_return;
    });
  }
  return entries;
}

// Works like the push variant, but each handler also keeps its entry's value: the shortcut
// view_mode_original calls the action with "original", as a click on that entry would.
RadioMenus registerRadioMenuShortcuts(FFI& ffi, RadioMenus entries, const QStringList& ids) {
  if (ffi.closed) return entries;
  ShortcutModel& shortcuts = shortcutModelOf(ffi);
  for (const QString& id : ids) shortcuts.removeHandler(id);
  for (const TRadioMenu& m : entries) {
    if (m.actionId.isEmpty()) continue;
    if (!m.onChanged) {
      shortcuts.removeHandler(m.actionId);
      continue;
    }
    // Runs even when the value is already the chosen one.
    shortcuts.registerHandler(m.actionId, [action = m.onChanged, v = m.value] { return action(v); });
  }
  return entries;
}

// A null session gives an empty list and leaves the shortcuts alone. There is no further wait
// after the guard check that follows the read, so the session cannot vanish between that check and
// the registration.
QCoro::Task<RadioMenus> toolbarViewStyle(FFI* ffiPtr) {
  RadioMenus v;
  if (!ffiPtr) co_return v;
  QPointer<FFI> guard(ffiPtr);
  const QUuid sid = ffiPtr->sessionId;
  // An unset style becomes an empty text, which equals no row's value, so no entry is shown as
  // selected.
  const QString group = (co_await ffiPtr->bind().sessionGetViewStyle(sid)).value_or(QString());
  if (!guard) co_return v;
  WindowContext& ctx = guard->context();
  auto onChanged = [guard, sid](std::optional<QString> value) -> QCoro::Task<void> {
    if (!value || !guard) co_return;
    // Not waited for: the canvas follows once the core has the new style. The
    // session's, as the menu may close first.
    guard->scope().start(
        [guard, sid, style = *value]() -> QCoro::Task<void> {
          // The order matters: the canvas is updated from the session's style, so the new one has
          // to be stored first.
          co_await guard->bind().sessionSetViewStyle(sid, style);
          co_await guard->picture().updateViewStyle(true);
        },
        "Toolbar", "setting the view style");
  };
  const struct {
    const char *label, *value, *id;
  } rows[] = {{"Scale original", "original", "view_mode_original"},
              {"Scale adaptive", "adaptive", "view_mode_adaptive"},
              {"Scale custom", "custom", "view_mode_custom"}};
  // The rows share one action and one group value; an entry is selected when its own value equals
  // the group. With the style "adaptive" only the second row is.
  for (const auto& r : rows) v.push_back({common::translate(ctx, r.label), r.value, group, onChanged, r.id});
  co_return registerRadioMenuShortcuts(*guard, std::move(v), viewStyleActionIds());
}

// Offers three fixed qualities and "Custom". The fixed ones wait for the core to store the value;
// peerId has no influence on the result.
QCoro::Task<RadioMenus> toolbarImageQuality(QString peerId, FFI* ffiPtr, std::function<void()> customDialog) {
  Q_UNUSED(peerId);
  RadioMenus v;
  if (!ffiPtr) co_return v;
  QPointer<FFI> guard(ffiPtr);
  const QUuid sid = ffiPtr->sessionId;
  const QString group = (co_await ffiPtr->bind().sessionGetImageQuality(sid)).value_or(QString());
  if (!guard) co_return v;
  WindowContext& ctx = guard->context();
  auto onChanged = [guard, sid](std::optional<QString> value) -> QCoro::Task<void> {
    if (!value || !guard) co_return;
    co_await guard->bind().sessionSetImageQuality(sid, *value);
  };
  const struct {
    const char *label, *value, *id;
  } rows[] = {{"Good image quality", "best", "image_quality_best"},
              {"Balanced", "balanced", "image_quality_balanced"},
              {"Optimize reaction time", "low", "image_quality_low"}};
  for (const auto& r : rows) v.push_back({common::translate(ctx, r.label), r.value, group, onChanged, r.id});
  // Choosing "Custom" stores the quality in the session's scope and opens the dialog at once,
  // without waiting for the store to finish. The dialog callback is optional.
  auto custom = [guard, onChanged, customDialog](std::optional<QString> value) -> QCoro::Task<void> {
    if (guard)
      guard->scope().start([onChanged, value] { return onChanged(value); }, "Toolbar",
                           "setting the image quality");
    if (customDialog) customDialog();
    co_return;
  };
  // The empty action id makes the registration skip this entry, so "Custom" has no shortcut.
  v.push_back({common::translate(ctx, "Custom"), QStringLiteral("custom"), group, custom, QString()});
  co_return registerRadioMenuShortcuts(*guard, std::move(v), imageQualityActionIds());
}

// Reads the keys in the fixed order vp8, av1, h264, h265, and callers index the result by that
// order. A missing key counts as false, but a value of another type ends the reading. For
// {"vp8":true,"h264":1} the result is {true, false} with an error about h264. Without a failure,
// error is left untouched.
std::vector<bool> readCodecFlags(const QString& json, QString* error) {
  std::vector<bool> flags;
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parse);
  // Text that does not parse gives the parser's message; valid JSON of another kind, such as an
  // array, has no parse error and gets the fixed text.
  if (!doc.isObject()) {
    if (error)
      *error =
          parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not an object");
    return flags;
  }
  const QJsonObject o = doc.object();
  for (const char* key : {"vp8", "av1", "h264", "h265"}) {
    const QJsonValue value = o.value(QLatin1String(key));
    if (value.isUndefined()) {
      flags.push_back(false);
      continue;
    }
    if (!value.isBool()) {
      if (error) *error = QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key));
      return flags;
    }
    flags.push_back(value.toBool());
  }
  return flags;
}

// Needs two answers from the core, the codecs and the stored preference, and checks the guard
// after each one.
QCoro::Task<RadioMenus> toolbarCodec(FFI* ffiPtr) {
  RadioMenus v;
  if (!ffiPtr) co_return v;
  QPointer<FFI> guard(ffiPtr);
  const QUuid sid = ffiPtr->sessionId;
  const QString alternatives = co_await ffiPtr->bind().sessionAlternativeCodecs(sid);
  if (!guard) co_return v;
  const QString group =
      (co_await guard->bind().sessionGetOption(sid, QStringLiteral("codec-preference"))).value_or(QString());
  if (!guard) co_return v;
  QString error;
  const std::vector<bool> flags = readCodecFlags(alternatives, &error);
  if (!error.isEmpty()) qCDebug(lcRemoteDesktop).noquote() << "Show Codec Preference err=" + error;
  const bool any = std::find(flags.begin(), flags.end(), true) != flags.end();
  // A short list means the answer could not be read to its end. The empty list is still
  // registered, so that codec shortcuts from an earlier build are dropped.
  if (flags.size() != 4 || !any) co_return registerRadioMenuShortcuts(*guard, std::move(v), codecActionIds());

  WindowContext& ctx = guard->context();
  auto onChanged = [guard, sid](std::optional<QString> value) -> QCoro::Task<void> {
    if (!value || !guard) co_return;
    // The preference is stored before the session is told to change codec. The guard is checked
    // again in between, as the session may close during the store.
    co_await guard->bind().sessionPeerOption(sid, QStringLiteral("codec-preference"), *value);
    if (guard) co_await guard->bind().sessionChangePreferCodec(sid);
  };
  QString autoLabel = common::translate(ctx, "Auto");
  const std::optional<QString> format = guard->qualityMonitorModel->data().codecFormat;
  // The codec in use is added only while "auto" is the choice: with the format VP9 the label reads
  // "Auto (VP9)". For an explicit choice the selected entry already tells it.
  if (group == QLatin1String("auto") && format && !format->isEmpty())
    autoLabel += QStringLiteral(" (") + *format + u')';
  v.push_back({autoLabel, "auto", group, onChanged, "codec_auto"});
  if (flags[0]) v.push_back({"VP8", "vp8", group, onChanged, "codec_vp8"});
  // VP9 has no flag in the answer, so it is offered like "auto" whenever the menu is shown at all.
  v.push_back({"VP9", "vp9", group, onChanged, "codec_vp9"});
  if (flags[1]) v.push_back({"AV1", "av1", group, onChanged, "codec_av1"});
  if (flags[2]) v.push_back({"H264", "h264", group, onChanged, "codec_h264"});
  if (flags[3]) v.push_back({"H265", "h265", group, onChanged, "codec_h265"});
  co_return registerRadioMenuShortcuts(*guard, std::move(v), codecActionIds());
}

// Reads its values synchronously, so it needs no guard of its own; only the actions, which run
// later, hold one. In view-only mode the other entries stay visible without an action, while the
// relative mouse entry is left out.
ToggleMenus toolbarKeyboardToggles(FFI& ffi) {
  ToggleMenus v;
  WindowContext& ctx = ffi.context();
  auto& bind = ffi.bind();
  FfiModel& model = *ffi.ffiModel;
  const PeerInfo& pi = *model.peerInfo;
  const QUuid sid = ffi.sessionId;
  const bool viewOnly = model.viewOnly();
  QPointer<FFI> guard(&ffi);
  // Makes an action that flips the named option in the core. The wanted value is not passed on; it
  // is only checked for being present.
  auto toggler = [guard, sid](QString option) {
    return [guard, sid, option](std::optional<bool> value) -> QCoro::Task<void> {
      if (!value || !guard) co_return;
      co_await guard->bind().sessionToggleOption(sid, option);
    };
  };
  // Without keyboard permission there are no entries, yet the family's ids are still passed on
  // with the empty list.
  if (!model.keyboard()) return registerToggleMenuShortcuts(ffi, std::move(v), keyboardToggleActionIds());

  if (pi.platform != QLatin1String("Mac OS")) {
    TToggleMenu m;
    m.label = common::translate(ctx, "Swap control-command key");
    m.value = bind.sessionGetToggleOptionSync(sid, QStringLiteral("allow_swap_key"));
    if (!viewOnly) m.onChanged = toggler(QStringLiteral("allow_swap_key"));
    m.shortcutId = QStringLiteral("toggle_swap_ctrl_cmd");
    v.push_back(std::move(m));
  }
  // The session knows its input only through a base type. If it is not an InputModel the cast
  // gives null and the entry is left out.
  auto* input = dynamic_cast<InputModel*>(&ffi.input());
  if (ffi.connType == ConnType::defaultConn && !viewOnly && input && input->relativeMouse().isSupported()) {
    TToggleMenu m;
    m.label = common::translate(ctx, "Relative mouse mode");
    m.value = input->relativeMouseMode.value();
    // The input model gets a guard of its own, as the action works on it directly and not through
    // the session.
    QPointer<InputModel> inputGuard(input);
    m.onChanged = [inputGuard](std::optional<bool> value) -> QCoro::Task<void> {
      if (!value || !inputGuard) co_return;
      // The model sets the flag itself once the switch is done; a refused one leaves it.
      (void)inputGuard->setRelativeMouseMode(*value);
    };
    v.push_back(std::move(m));
  }
  {
    QString setting = bind.sessionGetReverseMouseWheelSync(sid).value_or(QString());
    // A session without a setting of its own shows the user's default. Just "Y" counts as on;
    // other texts read as off.
    if (setting.isEmpty()) setting = bind.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    TToggleMenu m;
    m.label = common::translate(ctx, "Reverse mouse wheel");
    m.value = setting == QLatin1String("Y");
    if (!viewOnly)
      m.onChanged = [guard, sid](std::optional<bool> value) -> QCoro::Task<void> {
        if (!value || !guard) co_return;
        const QString setting = *value ? QStringLiteral("Y") : QStringLiteral("N");
        co_await guard->bind().sessionSetReverseMouseWheel(sid, setting);
      };
    v.push_back(std::move(m));
  }
  {
    TToggleMenu m;
    m.label = common::translate(ctx, "swap-left-right-mouse");
    m.value = bind.sessionGetToggleOptionSync(sid, QStringLiteral("swap-left-right-mouse"));
    if (!viewOnly) m.onChanged = toggler(QStringLiteral("swap-left-right-mouse"));
    m.shortcutId = QStringLiteral("toggle_swap_left_right_mouse");
    v.push_back(std::move(m));
  }
  return registerToggleMenuShortcuts(ffi, std::move(v), keyboardToggleActionIds());
}

}  // namespace app::models
