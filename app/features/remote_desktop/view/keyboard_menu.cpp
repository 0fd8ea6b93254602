/*
 * Builds the keyboard menu of a session and runs its trackpad speed dialog. keyboardMenuEntries
 * waits once, for the current keyboard mode, and then reads the models without suspending to
 * decide which entries appear and which have an action. Actions run later as tasks in the window's
 * scope, because the menu may be gone by then; they hold the session in a QPointer and test it
 * again after waiting. After a toggle the setting is read back from the core, so the model follows
 * the stored value and not just the click. The speed dialog shares one state object between its
 * widgets, its buttons and the saving task.
 */
#include "features/remote_desktop/view/keyboard_menu.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/toolbar_menus.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::desktop::widgets {

namespace {

using common::translate;
using models::FFI;

const QString kInputSource2 = QStringLiteral("Input source 2");

// Null when the session's input is of another type, so callers test the result before using it.
models::InputModel* inputOf(FFI& ffi) {
  return dynamic_cast<models::InputModel*>(&ffi.input());
}

// A check entry whose action runs without waiting; disabled without one.
std::shared_ptr<common::MenuEntryBase> check(WindowContext& ctx, const QString& label, bool value,
                                             std::function<QCoro::Task<void>(bool)> action) {
  auto entry = std::make_shared<common::MenuEntrySwitchSync>(
      label, value,
      // The window's: the menu and this entry may go before it ends.
      [&ctx, action](bool v) -> QCoro::Task<> {
        if (action) ctx.scope().start([action, v] { return action(v); }, "Toolbar", "a keyboard menu switch");
        co_return;
      },
      true);
  if (!action) entry->enabled = std::make_shared<QProperty<bool>>(false);
  // Its text where the radios start theirs.
  entry->padding = QMargins(12, 0, 0, 0);
  return entry;
}

// Copies the core's view-only value into the model, with `fallback` used only when the core gives
// no answer. The session is tested on both sides of the wait, since it can close in between.
QCoro::Task<void> setViewOnlyFromCore(QPointer<FFI> f, QString peerId, bool fallback) {
  if (!f) co_return;
  const QUuid sid = f->sessionId;
  const std::optional<bool> r = co_await f->bind().sessionGetToggleOption(sid, QStringLiteral("view-only"));
  if (!f) co_return;
  f->ffiModel->setViewOnly(peerId, r.value_or(fallback));
}

}  // namespace

QCoro::Task<MenuEntries> keyboardMenuEntries(FFI* ffiPtr, QString peerId,
                                             common::OverlayDialogManager* dialogs) {
  MenuEntries out;
  if (!ffiPtr || !ffiPtr->ffiModel->keyboard()) co_return out;
  // Guards are made before the first co_await, while the raw pointers are still known to be good.
  // After that wait only the guards may be relied on.
  QPointer<FFI> guard(ffiPtr);
  QPointer<common::OverlayDialogManager> dialogsGuard(dialogs);
  WindowContext& ctx = ffiPtr->context();
  auto& bind = ffiPtr->bind();
  const QUuid sid = ffiPtr->sessionId;
  auto dismiss = [guard] {
    if (guard) guard->input().refreshMousePosition();
  };

  // Keyboard mode.
  const QString mode = (co_await bind.sessionGetKeyboardMode(sid)).value_or(QStringLiteral("legacy"));
  if (!guard) co_return out;
  // These references are taken after the wait and the guard test. The rest of this body does not
  // suspend, so they stay usable to its end; the action closures must not capture them.
  models::FfiModel& model = *guard->ffiModel;
  const models::PeerInfo& pi = *model.peerInfo;
  const bool viewOnly = model.viewOnly();
  const bool wayland = pi.platformAdditions.value(QStringLiteral("is_wayland")).toBool(false);
  const QString source = ctx.stateGlobal().getInputSource();
  auto supported = [&](const QString& m) { return bind.sessionIsKeyboardModeSupported(sid, m); };
  // "Input source 2" narrows the list to one mode, map if supported and legacy if not. If neither
  // is supported `only` stays empty and the loop's own tests decide.
  std::optional<QString> only;
  if (source == kInputSource2) {
    if (supported(QStringLiteral("map")))
      only = QStringLiteral("map");
    else if (supported(QStringLiteral("legacy")))
      only = QStringLiteral("legacy");
  }
  const struct {
    const char *value, *label;
  } modes[] = {{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};
  for (const auto& m : modes) {
    const QString value = QString::fromLatin1(m.value);
    if (only && *only != value) continue;
    if (!supported(value)) continue;
    // A Wayland peer is offered map only. The filters add up: if `only` is legacy and the peer
    // runs Wayland, no mode entry is left.
    if (wayland && value != QLatin1String("map")) continue;
    QString label = translate(ctx, m.label);
    if (value == QLatin1String("translate")) label += QStringLiteral(" beta");
    // Left empty in view-only mode: the current mode is still listed, but the entry has no action
    // to run.
    std::function<void()> choose;
    if (!viewOnly)
      choose = [&ctx, guard, sid, value, dismiss] {
        dismiss();
        ctx.scope().start(
            [&] {
              // This lambda captures nothing and takes its values as parameters. Parameters are
              // copied into the coroutine frame, so they survive the waits even after the closure
              // is destroyed.
              return [](QPointer<FFI> f, QUuid id, QString v) -> QCoro::Task<void> {
                if (!f) co_return;
                co_await f->bind().sessionSetKeyboardMode(id, v);
                if (f) co_await f->input().updateKeyboardMode();
              }(guard, sid, value);
            },
            "Toolbar", "setting the keyboard mode");
      };
    out.push_back(std::make_shared<MenuEntryRadio>(label, mode == value, choose));
  }

  // Input source, when there is a choice.
  const QString sources = bind.mainSupportedInputSource();
  if (!sources.isEmpty()) {
    QJsonParseError error;
    // Expects a list of pairs, each an id followed by a label. Text that is not a list is only
    // logged, and the rest of the menu is still built.
    const QJsonDocument doc = QJsonDocument::fromJson(sources.toUtf8(), &error);
    if (!doc.isArray()) {
      qCDebug(lcRemoteDesktop).noquote()
          << "Failed to decode " + sources + ", " +
                 (error.error != QJsonParseError::NoError ? error.errorString()
                                                          : QStringLiteral("not a list"));
    } else if (doc.array().size() > 1) {
      // The divider is added here and not earlier, so that a list with a single source leaves no
      // trace in the menu.
      out.push_back(std::make_shared<common::MenuEntryDivider>());
      for (const QJsonValue& entry : doc.array()) {
        const QString id = entry.toArray().at(0).toString();
        const QString label = entry.toArray().at(1).toString();
        std::function<void()> choose;
        if (!viewOnly)
          choose = [&ctx, guard, sid, id, dismiss] {
            dismiss();
            ctx.scope().start(
                [&] {
                  return [](QPointer<FFI> f, QUuid s, QString v) -> QCoro::Task<void> {
                    if (!f) co_return;
                    // The source is set first because the modes on offer depend on it. The
                    // keyboard is then marked as having left the view, and the mode is checked and
                    // refreshed against the new source.
                    co_await f->context().stateGlobal().setInputSource(s, v);
                    if (!f) co_return;
                    if (auto* input = inputOf(*f)) input->enterOrLeave(false);
                    co_await f->ffiModel->checkDesktopKeyboardMode();
                    if (f) co_await f->input().updateKeyboardMode();
                  }(guard, sid, id);
                },
                "Toolbar", "setting the input source");
          };
        out.push_back(std::make_shared<MenuEntryRadio>(translate(ctx, label), source == id, choose));
      }
    }
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());

  // View-only mode and the technician's own cursor.
  const bool viewModeEnabled = common::versionCmp(ctx, pi.version, QStringLiteral("1.2.0")) >= 0;
  // Stays empty for peers older than 1.2.0, and check() then shows the entry disabled.
  std::function<QCoro::Task<void>(bool)> viewMode;
  if (viewModeEnabled)
    viewMode = [guard, sid, peerId](bool v) -> QCoro::Task<void> {
      if (!guard) co_return;
      // The toggle call carries no target value, so the result is read back. The cursor setting is
      // read after it as well, which leaves the model matching the core on both; `v` stands in for
      // a missing answer.
      co_await guard->bind().sessionToggleOption(sid, QStringLiteral("view-only"));
      co_await setViewOnlyFromCore(guard, peerId, v);
      if (!guard) co_return;
      const std::optional<bool> s =
          co_await guard->bind().sessionGetToggleOption(sid, QStringLiteral("show-my-cursor"));
      if (guard) guard->ffiModel->setShowMyCursor(s.value_or(v));
    };
  out.push_back(check(ctx, translate(ctx, "View Mode"), viewOnly, viewMode));
  if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
      pi.platform == QLatin1String("Linux")) {
    auto entry = check(ctx, translate(ctx, "Show my cursor"), model.showMyCursor(),
                       [guard, sid, peerId](bool v) -> QCoro::Task<void> {
                         if (!guard) co_return;
                         co_await guard->bind().sessionToggleOption(sid, QStringLiteral("show-my-cursor"));
                         if (!guard) co_return;
                         const std::optional<bool> r = co_await guard->bind().sessionGetToggleOption(
                             sid, QStringLiteral("show-my-cursor"));
                         if (!guard) co_return;
                         // Example: both settings are off and the user ticks this. The core
                         // answers true, the model shows the cursor, and since view-only is off it
                         // is switched on below. Unticking gives false and leaves view-only as it
                         // was.
                         guard->ffiModel->setShowMyCursor(r.value_or(v));
                         // Showing the own cursor turns view-only on with it.
                         if (r.value_or(v) && !guard->ffiModel->viewOnly()) {
                           // Reached only when view-only is off: the call flips the setting, so
                           // making it while on would turn view-only off.
                           co_await guard->bind().sessionToggleOption(sid, QStringLiteral("view-only"));
                           co_await setViewOnlyFromCore(guard, peerId, v);
                         }
                       });
    // The cast relies on check() always creating a switch entry. The left padding is check()'s
    // usual 12 plus 26, 38 in all, which sets this entry in under View Mode.
    static_cast<common::MenuEntrySwitchBase*>(entry.get())->padding = QMargins(12 + 26, 0, 0, 0);
    out.push_back(entry);
  }
  out.push_back(std::make_shared<common::MenuEntryDivider>());

  // The session menu model's keyboard switches.
  const models::ToggleMenus toggles = models::toolbarKeyboardToggles(*guard);
  for (const auto& t : toggles) out.push_back(toggleEntry(ctx, t));
  if (!toggles.empty()) out.push_back(std::make_shared<common::MenuEntryDivider>());

  std::function<void()> trackpad;
  if (!viewOnly)
    trackpad = [guard, dialogsGuard] {
      // Both are tested at click time, as the session or the overlay manager may have gone while
      // the menu was open.
      if (guard && dialogsGuard) trackpadSpeedDialog(*guard, *dialogsGuard);
    };
  out.push_back(std::make_shared<MenuEntryAction>(translate(ctx, "Trackpad speed"), trackpad));

  // An Android peer's own keys.
  if (pi.platform == QLatin1String("Android") &&
      common::versionCmp(ctx, pi.version, QStringLiteral("1.2.7")) >= 0) {
    out.push_back(std::make_shared<common::MenuEntryDivider>());
    using Key = void (models::InputModel::*)();
    // Each label is paired with a member function of the input model, so one loop can build the
    // entries. The chosen pointer is copied into its closure because this array ends with the
    // coroutine.
    const struct {
      const char* label;
      Key key;
    } keys[] = {{"Back", &models::InputModel::onMobileBack},
                {"Home", &models::InputModel::onMobileHome},
                {"Apps", &models::InputModel::onMobileApps},
                {"Volume up", &models::InputModel::onMobileVolumeUp},
                {"Volume down", &models::InputModel::onMobileVolumeDown},
                {"Power", &models::InputModel::onMobilePower}};
    for (const auto& k : keys)
      out.push_back(std::make_shared<MenuEntryAction>(translate(ctx, k.label), [guard, key = k.key] {
        if (!guard) return;
        if (auto* input = inputOf(*guard)) (input->*key)();
      }));
  }
  co_return out;
}

// Accepts whole numbers from 10 to 1000, both ends included, with blanks around them. " 150 "
// gives 150, while an empty text, "9", "1001" and "12.5" give no value.
std::optional<int> validateTrackpadSpeed(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok || value < 10 || value > 1000) return std::nullopt;
  return value;
}

void trackpadSpeedDialog(FFI& ffi, common::OverlayDialogManager& dialogs) {
  WindowContext& ctx = ffi.context();
  auto* input = inputOf(ffi);
  // Also the value that decides on OK whether anything changed; 100 is used when the input is not
  // an InputModel.
  const int initial = input ? input->trackpadSpeed : 100;
  // Shared by the closures below, including the saving task, so it can outlive the dialog's
  // widgets. That is why the field and the buttons are guarded pointers.
  struct State {
    QString lastText;
    bool saving = false;
    QPointer<QLineEdit> field;
    std::vector<QPointer<QWidget>> buttons;
    common::OverlayDialogManager::Close close;
  };
  auto state = std::make_shared<State>();
  state->lastText = QString::number(initial);
  QPointer<FFI> guard(&ffi);
  const QUuid sid = ffi.sessionId;
  auto setSaving = [state](bool saving) {
    state->saving = saving;
    for (auto& b : state->buttons)
      if (b) b->setEnabled(!saving);
  };
  // Enter passes the field's text, while the OK button passes nothing and uses lastText, which
  // both the slider and the field keep current. An invalid text shows a toast and leaves the
  // dialog open.
  auto submit = [state, guard, sid, initial, setSaving, &ctx](std::optional<QString> text) {
    if (state->saving) return;
    if (text) state->lastText = *text;
    const std::optional<int> value = validateTrackpadSpeed(state->lastText);
    if (!value) {
      common::showToast(ctx, translate(ctx, QStringLiteral("Invalid format")) + QStringLiteral(": 10-1000"));
      return;
    }
    // Set before the task starts, so a second Enter or OK during the save returns at the top of
    // this function.
    setSaving(true);
    ctx.scope().start(
        [&] {
          return [](std::shared_ptr<State> st, QPointer<FFI> f, QUuid id, int v, int before,
                    std::function<void(bool)> saving) -> QCoro::Task<void> {
            try {
              // An unchanged speed skips the core: opening at 100 and confirming 100 just closes
              // the dialog. After a real change the input model is told to refresh its speed
              // before the dialog closes.
              if (v != before && f) {
                co_await f->bind().sessionSetTrackpadSpeed(id, v);
                if (f)
                  if (auto* in = inputOf(*f)) co_await in->updateTrackpadSpeedAsync();
              }
              if (st->close) st->close(QVariant(true));
            } catch (const std::exception& e) {
              qCDebug(lcRemoteDesktop).noquote()
                  << "Failed to save trackpad speed: " + QString::fromUtf8(e.what());
              if (f) common::showToast(f->context(), translate(f->context(), QStringLiteral("Failed")));
              // Must be undone on failure, since Cancel is ignored too while saving is set and the
              // user would be stuck in the dialog. On success it stays set, as the dialog is
              // closing.
              saving(false);
            }
          }(state, guard, sid, *value, initial, setSaving);
        },
        "Toolbar", "saving the trackpad speed");
  };
  common::OverlayDialogManager::Builder builder =
      [&ctx, state, submit, initial](const common::OverlayDialogManager::Close& close) -> QWidget* {
    // Kept in the shared state because the saving task closes the dialog, and that task is created
    // outside this builder.
    state->close = close;
    auto cancel = [state, close] {
      // Cancelling is refused during a save, so the dialog stays up to report the outcome.
      if (!state->saving) close(std::nullopt);
    };
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("trackpadSpeed"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("trackpadSpeedSlider"));
    slider->setRange(10, 1000);
    slider->setSingleStep(10);
    slider->setValue(initial);
    slider->setMinimumWidth(240);
    auto* field = new QLineEdit(QString::number(initial));
    field->setObjectName(QStringLiteral("trackpadSpeedField"));
    field->setFixedWidth(56);
    field->setAlignment(Qt::AlignCenter);
    state->field = field;
    row->addWidget(slider, 1);
    row->addWidget(field);
    row->addWidget(new QLabel(QStringLiteral("%")));
    // Slider to field. setText does not emit textEdited, so this does not come back through the
    // handler below.
    QObject::connect(slider, &QSlider::valueChanged, field, [field, state](int v) {
      const QString text = QString::number(std::clamp(v, 10, 1000));
      if (field->text() != text) field->setText(text);
      state->lastText = text;
    });
    QObject::connect(field, &QLineEdit::textEdited, slider, [slider, state](const QString& text) {
      // Remembered even when invalid, so that OK judges what the field shows. A half-typed "1"
      // leaves the slider where it was and is rejected on OK.
      state->lastText = text;
      if (const auto v = validateTrackpadSpeed(text)) {
        // Keeps the slider from writing back into the field while the user types. Without it,
        // typing "0150" would move the slider to 150 and replace the text with "150".
        const QSignalBlocker block(slider);
        slider->setValue(*v);
      }
    });
    QObject::connect(field, &QLineEdit::returnPressed, field, [field, submit] { submit(field->text()); });
    common::CustomAlertDialog::Options o;
    o.title = dialogText(translate(ctx, QStringLiteral("Trackpad speed")), 21);
    o.content = content;
    auto* cancelButton =
        common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true});
    auto* okButton = common::dialogButton(ctx, QStringLiteral("OK"), [submit] { submit(std::nullopt); },
                                          {QStringLiteral("check"), false});
    state->buttons = {cancelButton, okButton};
    o.actions = {cancelButton, okButton};
    o.onSubmit = [submit] { submit(std::nullopt); };
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  ctx.scope().start([&] { return dialogs.show(std::move(builder)); }, "Toolbar", "the trackpad speed dialog");
}

QString getLocalPlatformForKBLayoutType(const QString&) {
  // Only a local system whose keyboards differ in layout type asks; this one does not.
  return {};
}

QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, common::OverlayDialogManager&) {
  if (getLocalPlatformForKBLayoutType(peerPlatform).isEmpty()) co_return;
}

}  // namespace app::desktop::widgets
