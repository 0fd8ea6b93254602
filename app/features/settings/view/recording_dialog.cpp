/*
 * Records one key combination in a dialog and returns it with the action it belongs to.
 * showRecordingDialog() puts a RecordingDialog into an alert frame and waits until it closes.
 * While visible, the widget filters the application's key events: a key down goes through
 * eventFilter() to onKeyDown(), which replaces m_modifiers, m_key and m_unsupported, and refresh()
 * redraws the text, the status and the save button from these. save() passes its result to
 * m_close, which stores it and ends the wait; cancelling leaves the result empty.
 */
#include "features/settings/view/recording_dialog.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "core/native/key_event.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/keyboard_shortcuts/display.h"

namespace app::common {

namespace {

using json = nlohmann::ordered_json;

// Status colours that read the same in both looks.
const QColor kWarning(0xF5, 0x9E, 0x0B);
const QColor kValid(0x32, 0xBE, 0xA6);

// Keys that count as modifiers while recording: pressed alone they show the
// held modifiers, never "not supported".
bool isModifierKey(const native::LogicalKey& k) {
  return native::isAltKey(k) || native::isControlKey(k) || native::isShiftKey(k) || native::isMetaKey(k) ||
         k.key == Qt::Key_CapsLock || k.key == Qt::Key_NumLock || k.key == Qt::Key_ScrollLock;
}

// The modifiers held, by their stored names: the event's, and the key itself
// when it is one (some platforms report the state before the key). Command is
// the primary modifier; Qt on macOS reports it as Control unless told not to
// swap them.
std::set<QString> heldModifiers(Qt::KeyboardModifiers qt, const native::LogicalKey& key) {
  bool command = qt.testFlag(Qt::MetaModifier), control = qt.testFlag(Qt::ControlModifier);
#if defined(Q_OS_MACOS)
  // With Qt's default swap, Command+K arrives with ControlModifier set, so `command` starts false
  // and `control` true. Exchanging them makes the result "primary" and not "ctrl".
  if (!QCoreApplication::testAttribute(Qt::AA_MacDontSwapCtrlAndMeta)) std::swap(command, control);
#endif
  // A set, because the event state and the key itself may both report the same modifier: Shift
  // named by both still gives one "shift".
  std::set<QString> mods;
  if (qt.testFlag(Qt::AltModifier) || native::isAltKey(key)) mods.insert(QStringLiteral("alt"));
  if (qt.testFlag(Qt::ShiftModifier) || native::isShiftKey(key)) mods.insert(QStringLiteral("shift"));
  if (command || native::isMetaKey(key)) mods.insert(QStringLiteral("primary"));
  if (control || native::isControlKey(key)) mods.insert(QStringLiteral("ctrl"));
  return mods;
}

}  // namespace

ShortcutBinding RecordingResult::binding() const {
  // The local array hides the member of the same name, hence the `this->` in the loop. The object
  // is an ordered_json, so its keys stay in the order action, mods, key.
  json mods = json::array();
  for (const QString& m : this->mods) mods.push_back(m.toStdString());
  return json{{"action", action.toStdString()}, {"mods", mods}, {"key", key.toStdString()}};
}

RecordingDialog::RecordingDialog(WindowContext& ctx, QString actionId, QString actionLabel,
                                 ActionLabel labelFor, ShortcutBindings existing, Close close,
                                 QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_actionId(std::move(actionId)),
      m_labelFor(std::move(labelFor)),
      m_existing(std::move(existing)),
      m_close(std::move(close)),
      m_keyboard(std::make_unique<native::KeyboardState>()) {
  (void)actionLabel;
  setObjectName(QStringLiteral("recordingDialog"));
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(380);
  const ThemeTokens& t = ctx.theme().tokens();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* instruction = new QLabel(translate(ctx, QStringLiteral("shortcut-recording-instruction")));
  instruction->setWordWrap(true);
  column->addWidget(instruction);

  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("comboBox"));
  box->setStyleSheet(QStringLiteral("QFrame#comboBox{border:1px solid %1;border-radius:4px;}")
                         .arg(t.color.divider.name(QColor::HexArgb)));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(12, 14, 12, 14);
  m_combo = new QLabel;
  m_combo->setObjectName(QStringLiteral("combo"));
  m_combo->setAlignment(Qt::AlignCenter);
  QFont comboFont = m_combo->font();
  comboFont.setPixelSize(18);
  comboFont.setWeight(QFont::DemiBold);
  m_combo->setFont(comboFont);
  boxLayout->addWidget(m_combo);
  column->addWidget(box);

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(6);
  m_statusIcon = new QLabel;
  m_statusIcon->setFixedSize(18, 18);
  m_status = new QLabel;
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setWordWrap(true);
  statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
  statusRow->addWidget(m_status, 1);
  column->addLayout(statusRow);

  // The two buttons are made here but not added to this layout; showRecordingDialog() hands them
  // to the alert frame. Their callbacks therefore reach the dialog through a QPointer instead of
  // relying on its lifetime.
  QPointer<RecordingDialog> self(this);
  m_cancel = dialogButton(ctx, QStringLiteral("Cancel"),
                          [self] {
                            if (self && self->m_close) self->m_close(std::nullopt);
                          },
                          {{}, true});
  m_save = dialogButton(ctx, QStringLiteral("Save"), [self] {
    if (self) self->save();
  });
  // Buttons take no keys here: the keys are the combination.
  m_cancel->setFocusPolicy(Qt::NoFocus);
  m_save->setFocusPolicy(Qt::NoFocus);
  // Has to come last, as it writes to the labels and the save button created above. With no key
  // yet it shows the prompt and disables saving.
  refresh();
}

RecordingDialog::~RecordingDialog() {
  // When the dialog is destroyed while shown, its own hideEvent() can no longer run from the base
  // destructor, so the filter is taken off here.
  if (m_filtering) qApp->removeEventFilter(this);
}

void RecordingDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Installed after the dialog frame's own filter, so that it sees the keys first.
  if (!m_filtering) {
    // The filter sits on the application object, so it sees the keys of every widget;
    // eventFilter() narrows them down. The flag matches one install with one removal, even if show
    // events repeat.
    qApp->installEventFilter(this);
    m_filtering = true;
  }
  // The focus is set once control is back in the event loop, after the show handling now in
  // progress. With `this` as context the call is dropped if the dialog is deleted before that.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void RecordingDialog::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (m_filtering) qApp->removeEventFilter(this);
  m_filtering = false;
}

bool RecordingDialog::insideDialog(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  // Qt also sends keys to the window object, which is not a QWidget. Those pass here, and the key
  // is handled when it arrives at a widget.
  if (!widget) return false;
  // Climbs to the alert frame so that its title and buttons count as inside, not just this widget.
  // Outside such a frame the dialog itself is the limit.
  QWidget* frame = parentWidget();
  while (frame && !qobject_cast<CustomAlertDialog*>(frame)) frame = frame->parentWidget();
  if (!frame) frame = const_cast<RecordingDialog*>(this);
  // isAncestorOf() is false for the widget itself, so the frame needs its own comparison.
  return widget == frame || frame->isAncestorOf(widget);
}

bool RecordingDialog::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  if (!isVisible() || !insideDialog(watched)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (type == QEvent::ShortcutOverride) {
    // Accepting the override tells Qt not to run a matching shortcut, so the combination comes
    // back as an ordinary KeyPress and can be recorded.
    event->accept();
    return true;
  }
  // Releases are translated too, although nothing is recorded from them, so that m_keyboard
  // follows both halves of a key stroke.
  const auto translated = m_keyboard->translate(*key);
  if (type == QEvent::KeyPress && translated && translated->event.kind == native::KeyEventKind::down) {
    // Escape closes the dialog with no result, whatever modifiers are held, so it cannot itself be
    // recorded.
    if (key->key() == Qt::Key_Escape) {
      if (m_close) m_close(std::nullopt);
      return true;
    }
    onKeyDown(key);
  }
  // Keys inside the dialog end here, recorded or not. Otherwise Enter, Space or Tab could also act
  // on the frame or its buttons.
  return true;
}

void RecordingDialog::onKeyDown(QKeyEvent* event) {
  const std::uint32_t physicalKey = native::physicalKeyOf(*event);
  const native::LogicalKey logicalKey = native::logicalKeyOf(*event, physicalKey);
  // Each key down replaces the whole state, so nothing is left from the previous attempt. Releases
  // do not come here, and the combination stays on show after the keys are let go.
  m_modifiers = heldModifiers(event->modifiers(), logicalKey);
  // The name comes from the physical key, while modifiers and the error label use the logical one.
  // No name means the key cannot be part of a binding.
  m_key = physicalKeyName(physicalKey);
  m_unsupported.reset();
  if (!m_key && !isModifierKey(logicalKey)) {
    const QString label = logicalKey.label();
    m_unsupported = label.isEmpty() ? QStringLiteral("this key") : label;
  }
  refresh();
}

QString RecordingDialog::comboText() const {
  QStringList parts;
  // Follows the shared display order, because m_modifiers is a set sorted by name and would put
  // "alt" before "ctrl" whatever that order says.
  for (const QString& m : shortcutModifierOrder())
    if (m_modifiers.count(m)) parts << ShortcutDisplay::modifierDisplay(m);
  if (m_key) parts << ShortcutDisplay::keyDisplay(*m_key);
  if (parts.isEmpty()) return translate(m_ctx, QStringLiteral("shortcut-recording-press-keys-tip"));
  return parts.join('+');
}

std::optional<QString> RecordingDialog::conflictActionId() const {
  // An incomplete combination cannot conflict. This also keeps an entry stored without modifiers
  // from matching an empty set below.
  if (!m_key || m_modifiers.empty()) return std::nullopt;
  for (const auto& b : m_existing) {
    const auto action = b.find("action");
    // Stored entries with a missing or non-text action or key are passed over, since get() would
    // throw on a wrong type.
    if (action == b.end() || !action->is_string()) continue;
    const QString id = QString::fromStdString(action->get<std::string>());
    // The action's own binding is no conflict, so recording the same combination again is valid.
    if (id == m_actionId) continue;
    const auto key = b.find("key");
    if (key == b.end() || !key->is_string() || QString::fromStdString(key->get<std::string>()) != *m_key)
      continue;
    const auto mods = b.find("mods");
    // The sets must be equal: with the same key, ctrl does not conflict with ctrl and shift. The
    // order of the stored names does not matter, and the first match is returned.
    if ((mods == b.end() ? std::set<QString>() : shortcutModSetFrom(*mods)) == m_modifiers) return id;
  }
  return std::nullopt;
}

QString RecordingDialog::statusText() const {
  return m_status->text();
}

void RecordingDialog::refresh() {
  const ThemeTokens& t = m_ctx.theme().tokens();
  const bool recorded = m_key.has_value();
  m_combo->setText(comboText());
  m_combo->setStyleSheet(
      QStringLiteral("color:%1;").arg((recorded ? t.onSurface : t.hintColor).name(QColor::HexArgb)));

  const std::optional<QString> conflict = conflictActionId();
  QString icon, text;
  QColor color = t.hintColor;
  // The states are tried from blocking to harmless. An unsupported key leaves m_key empty, so
  // without this first branch it would fall through to the plain prompt. A conflict is only a
  // warning, and saving stays possible.
  if (m_unsupported) {
    icon = QStringLiteral("cancel");
    color = t.error;
    text = translate(m_ctx, QStringLiteral("shortcut-key-not-supported"))
               .replace(QLatin1String("{}"), *m_unsupported);
  } else if (recorded && m_modifiers.empty()) {
    icon = QStringLiteral("cancel");
    color = t.error;
    text = translate(m_ctx, QStringLiteral("shortcut-must-include-modifiers"))
               .replace(QLatin1String("{}"), formatPrefix());
  } else if (recorded && conflict) {
    icon = QStringLiteral("warning");
    color = kWarning;
    const QString label = m_labelFor ? m_labelFor(*conflict) : *conflict;
    text = translate(m_ctx, QStringLiteral("shortcut-already-bound-to")) + QStringLiteral(" \u201c") + label +
           QStringLiteral("\u201d");
  } else if (recorded) {
    icon = QStringLiteral("check_circle");
    color = kValid;
    text = translate(m_ctx, QStringLiteral("Valid"));
  } else {
    text = translate(m_ctx, QStringLiteral("shortcut-recording-press-keys-tip"));
  }
  m_statusIcon->setPixmap(icon.isEmpty() ? QPixmap() : iconPixmap(icon, color, 18));
  m_statusIcon->setVisible(!icon.isEmpty());
  m_status->setText(text);
  m_status->setStyleSheet(QStringLiteral("color:%1;").arg(color.name(QColor::HexArgb)));

  m_save->setText(translate(m_ctx, conflict ? QStringLiteral("Replace") : QStringLiteral("Save")));
  // The same condition as the guard in save(), so an enabled button has something to save. A
  // conflict changes the button's text, not its state.
  m_save->setEnabled(recorded && !m_modifiers.empty());
}

void RecordingDialog::save() {
  if (!m_key || m_modifiers.empty() || !m_close) return;
  RecordingResult result;
  result.action = m_actionId;
  result.mods = canonicalShortcutModsForSave(m_modifiers);
  result.key = *m_key;
  // Names the action that loses the combination. KeyboardShortcutsPageBody::setBinding() removes
  // that action's entries together with the old ones of this action.
  result.clearActionId = conflictActionId();
  m_close(result);
}

QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(WindowContext& ctx,
                                                                OverlayDialogManager& manager,
                                                                QString actionId, QString actionLabel,
                                                                ActionLabel labelFor,
                                                                ShortcutBindings existing) {
  // Shared between this coroutine and the close callback, so the value stays valid whichever of
  // them is released last.
  auto result = std::make_shared<std::optional<RecordingResult>>();
  co_await manager.show([&](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* title =
        new QLabel(translate(ctx, QStringLiteral("Set shortcut")) + QStringLiteral(": ") + actionLabel);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setPixelSize(19);
    title->setFont(font);
    auto* dialog = new RecordingDialog(ctx, actionId, actionLabel, labelFor, existing,
                                       [close, result](std::optional<RecordingResult> r) {
                                         *result = std::move(r);
                                         // Closes only after the result is stored, because closing
                                         // ends the wait and the value is read next. The nullopt
                                         // given here is the manager's answer, which is not used.
                                         close(std::nullopt);
                                       });
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = dialog;
    o.actions = {dialog->cancelButton(), dialog->saveButton()};
    // Leaves `result` untouched, so a cancel from the frame returns an empty optional, just like
    // the Cancel button.
    o.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(ctx, std::move(o));
  });
  co_return *result;
}

}  // namespace app::common
