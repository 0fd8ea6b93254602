/*
 * Shows the keyboard shortcut actions as rows in a scroll area and edits their bindings, inside a
 * page with a title bar, and supplies the button row that opens it. build() reads the action
 * groups and the current bindings and replaces the whole content. Edit, clear and reset read the
 * stored object with readJson(), change its "bindings" and pass it to writeJson(), which stores
 * it, has the bridge reload the shortcuts and calls build(). These are coroutines that the widget
 * may not outlive, so those that use it after a wait hold a QPointer and test it first.
 */
#include "features/settings/view/page_body.h"

#include <QDebug>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/settings/log.h"
#include "features/settings/view/recording_dialog.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/keyboard_shortcuts/display.h"
#include "session/keyboard_shortcuts/shortcut_actions.h"
#include "session/keyboard_shortcuts/shortcut_model.h"

namespace app::common {

namespace {

using json = nlohmann::ordered_json;

constexpr int kMargin = 16;
constexpr int kIndent = 16;

// HexArgb writes the alpha first, a form Qt style sheets accept: black with alpha 128 becomes
// "#80000000". The plain name() would drop the alpha, and the thin divider would lose its fainter
// look.
QString colorOf(const QColor& c) {
  return c.name(QColor::HexArgb);
}

QFrame* divider(const ThemeTokens& t, bool thin) {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  QColor color = t.color.border;
  // Scales the theme's own alpha instead of setting a fixed one: an opaque border ends at 0.5, one
  // at 0.8 ends at 0.4.
  if (thin) color.setAlphaF(color.alphaF() * 0.5);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(colorOf(color)));
  return line;
}

QLabel* heading(const QString& text, const QColor& color, QFont::Weight weight, int px) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setWeight(weight);
  font.setPixelSize(px);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(colorOf(color)));
  return label;
}

}  // namespace

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(WindowContext& ctx, OverlayDialogManager* dialogs,
                                                     QWidget* parent)
    : QScrollArea(parent), m_ctx(ctx), m_dialogs(dialogs) {
  setObjectName(QStringLiteral("keyboardShortcutsBody"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The page's own background shows through, in either look.
  viewport()->setAutoFillBackground(false);
  build();
}

// The manager given to the constructor is not owned, so it has to stay alive as long as the page
// can open dialogs.
OverlayDialogManager& KeyboardShortcutsPageBody::dialogs() const {
  return m_dialogs ? *m_dialogs : m_ctx.dialogManager();
}

// Searches the groups without the platform filter that build() applies, so a stored binding for an
// action not listed here can still be named in a conflict message.
QString KeyboardShortcutsPageBody::labelFor(const QString& actionId) const {
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    if (e.id == actionId) return translate(m_ctx, e.label);
  return actionId;
}

void KeyboardShortcutsPageBody::build() {
  const ThemeTokens& t = m_ctx.theme().tokens();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("shortcutsContent"));
  content->setStyleSheet(QStringLiteral("QWidget#shortcutsContent{background:transparent;}"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(4);

  auto* description = new QLabel(translate(m_ctx, QStringLiteral("shortcut-page-description")));
  description->setObjectName(QStringLiteral("description"));
  description->setWordWrap(true);
  description->setStyleSheet(QStringLiteral("color:%1;").arg(colorOf(t.hintColor)));
  column->addWidget(description);

  // Stays false when the read throws, so the page then shows just its description, as it does
  // while shortcuts are off.
  bool enabled = false;
  try {
    enabled = models::ShortcutModel::isEnabled(m_ctx);
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "[Shortcuts] Failed to read the shortcuts: " +
                                         QString::fromUtf8(e.what());
  }
  if (enabled) {
    // Groups are filtered by the same capabilities that resetToDefaultsWithConfirm() uses for the
    // default bindings, which keeps the rows and the defaults in agreement.
    const auto groups =
        filterKeyboardShortcutActionGroupsForPlatform(models::ShortcutModel::currentPlatformCapabilities());
    for (const auto& group : groups) {
      column->addSpacing(14);
      auto* title = heading(translate(m_ctx, group.title), t.primary, QFont::DemiBold, 15);
      title->setObjectName(QStringLiteral("groupTitle"));
      column->addWidget(title);
      column->addWidget(divider(t, false));
      for (const auto& child : group.children) {
        // A child is either an entry, placed at indent 1, or a subgroup, whose entries go at
        // indent 2 below a heading of their own. std::get throws on a variant holding anything
        // else, so a new kind of child needs its own branch before it.
        if (const auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
          column->addWidget(buildRow(entry->id, translate(m_ctx, entry->label), 1));
          continue;
        }
        const auto& sub = std::get<KeyboardShortcutActionSubgroup>(child);
        column->addSpacing(6);
        auto* subTitle = heading(translate(m_ctx, sub.title), t.hintColor, QFont::Medium, 13);
        subTitle->setObjectName(QStringLiteral("subgroupTitle"));
        subTitle->setContentsMargins(kIndent, 0, 0, 0);
        column->addWidget(subTitle);
        auto* line = divider(t, true);
        line->setContentsMargins(kIndent, 0, 0, 0);
        auto* lineRow = new QHBoxLayout;
        lineRow->setContentsMargins(kIndent, 0, 0, 0);
        lineRow->addWidget(line);
        column->addLayout(lineRow);
        for (const auto& e : sub.entries) column->addWidget(buildRow(e.id, translate(m_ctx, e.label), 2));
      }
    }
  }
  column->addStretch(1);
  // The old content goes with its rows; a row's button may be what called this.
  if (QWidget* old = takeWidget()) old->deleteLater();
  // takeWidget() has to come first: setWidget() deletes a widget that is still in place at once,
  // and with it the button whose click may be running.
  setWidget(content);
}

QWidget* KeyboardShortcutsPageBody::buildRow(const QString& actionId, const QString& label, int indent) {
  const ThemeTokens& t = m_ctx.theme().tokens();
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("shortcutRow"));
  // The rows share one object name; this property tells them apart.
  row->setProperty("actionId", actionId);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(8);

  auto* name = new QLabel(label);
  name->setObjectName(QStringLiteral("label"));
  name->setWordWrap(true);
  // Indented inside its column, so that the bindings line up across levels.
  name->setContentsMargins(indent * kIndent, 0, 0, 0);
  // Name and binding divide the spare width 5 to 4 in each row, while the icons keep their own
  // size. With the indent inside the label, 16 pixels at level 1 and 32 at level 2, the split does
  // not move.
  layout->addWidget(name, 5);

  std::optional<QString> shown;
  // A binding that fails to format is shown like a missing one, with a dash and no clear icon, and
  // the other rows are still built.
  try {
    shown = ShortcutDisplay::formatFor(m_ctx, actionId, false);
  } catch (const std::exception&) {
  }
  auto* binding = new QLabel(shown.value_or(QStringLiteral("\u2014")));
  binding->setObjectName(QStringLiteral("binding"));
  binding->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  if (!shown) binding->setStyleSheet(QStringLiteral("color:%1;").arg(colorOf(t.hintColor)));
  layout->addWidget(binding, 4);

  QPointer<KeyboardShortcutsPageBody> self(this);
  // The task is dropped on purpose: a QCoro task starts running when called and goes on without
  // its handle. Nobody awaits it, so onEdit() and onClear() catch and log their errors themselves.
  auto* edit = new ActionIcon(m_ctx, QStringLiteral("edit"), QStringLiteral("Edit"), [self, actionId] {
    if (self) (void)self->onEdit(actionId);
  });
  edit->setObjectName(QStringLiteral("edit"));
  layout->addWidget(edit);
  auto* clear = new ActionIcon(m_ctx, QStringLiteral("close"), QStringLiteral("Clear"), [self, actionId] {
    if (self) (void)self->onClear(actionId);
  });
  layout->addWidget(clear);
  if (shown) {
    clear->setObjectName(QStringLiteral("clear"));
  } else {
    // Unbound: the slot stays empty, so that the rows align.
    QSizePolicy keep = clear->sizePolicy();
    // Without this, hide() would take the icon out of the layout and the edit icon of an unbound
    // row would move to the right.
    keep.setRetainSizeWhenHidden(true);
    clear->setSizePolicy(keep);
    clear->hide();
  }
  return row;
}

json KeyboardShortcutsPageBody::readJson() const {
  const json fallback = json{{"enabled", false}, {"bindings", json::array()}};
  QString text;
  try {
    text = m_ctx.bind().mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption));
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "[Shortcuts] Failed to read the shortcuts: " +
                                         QString::fromUtf8(e.what());
  }
  if (text.isEmpty()) return fallback;
  // The false turns exceptions off: text that is not JSON gives a discarded value, which is not an
  // object. It gets the fallback, and so does valid JSON of another shape, such as "[1]".
  json decoded = json::parse(text.toStdString(), nullptr, false);
  if (!decoded.is_object()) return fallback;
  // Null counts as missing, while a value of another type is left alone. Thus {"enabled":true}
  // gains an empty "bindings" and stays enabled. Other keys of the object are kept too, so the
  // next write stores them again.
  if (!decoded.contains("bindings") || decoded["bindings"].is_null()) decoded["bindings"] = json::array();
  if (!decoded.contains("enabled") || decoded["enabled"].is_null()) decoded["enabled"] = false;
  return decoded;
}

QCoro::Task<void> KeyboardShortcutsPageBody::writeJson(json object) {
  QPointer<KeyboardShortcutsPageBody> self(this);
  // The page can close while the write is pending. The context is therefore held apart from the
  // widget, so that the reload still happens, and only the rebuild depends on `self`.
  WindowContext& ctx = m_ctx;
  co_await ctx.bind().mainSetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption),
                                         QString::fromStdString(object.dump()));
  // Runs after the option is stored and before build(), whose rows then show the bindings as
  // reloaded.
  ctx.bind().mainReloadKeyboardShortcuts();
  if (self) self->build();
}

QCoro::Task<void> KeyboardShortcutsPageBody::setBinding(QString actionId,
                                                        std::optional<ShortcutBinding> binding,
                                                        std::optional<QString> clearActionId) {
  // Read here and not handed in by the caller, so that a change stored while the recording dialog
  // was open is carried over.
  json object = readJson();
  json kept = json::array();
  for (auto& b : shortcutBindingMapsFrom(object["bindings"])) {
    const QString action = QString::fromStdString(b["action"].get<std::string>());
    // Take bindings for A and B, where A is to get B's combination: with `clearActionId` B both
    // entries are dropped and A's new one is appended, so the combination ends up with one owner.
    // Without `clearActionId` B's entry stays.
    if (action == actionId || (clearActionId && action == *clearActionId)) continue;
    kept.push_back(std::move(b));
  }
  // With no binding nothing is appended, which makes the call a plain removal.
  if (binding) kept.push_back(*binding);
  object["bindings"] = std::move(kept);
  co_await writeJson(std::move(object));
}

// The id is taken by value so that the coroutine has its own copy: a rebuild during the wait
// deletes the rows and the callbacks that held it.
QCoro::Task<void> KeyboardShortcutsPageBody::onEdit(QString actionId) {
  QPointer<KeyboardShortcutsPageBody> self(this);
  WindowContext& ctx = m_ctx;
  try {
    // This list serves the dialog's conflict check. The later write does not use it, since
    // setBinding() reads the option again.
    const ShortcutBindings existing = shortcutBindingMapsFrom(readJson()["bindings"]);
    // The dialog can ask for a label after the page is gone; it then gets the bare id.
    auto labels = [self](const QString& id) { return self ? self->labelFor(id) : id; };
    const auto result =
        co_await showRecordingDialog(ctx, dialogs(), actionId, labelFor(actionId), labels, existing);
    // An empty result means the dialog was cancelled, and nothing is written. The test of `self`
    // must come before setBinding(), which is a member call.
    if (!self || !result) co_return;
    co_await setBinding(actionId, result->binding(), result->clearActionId);
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "[Shortcuts] Failed to record a shortcut: " +
                                         QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> KeyboardShortcutsPageBody::onClear(QString actionId) {
  try {
    co_await setBinding(actionId, std::nullopt);
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "[Shortcuts] Failed to clear a shortcut: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() {
  QPointer<KeyboardShortcutsPageBody> self(this);
  WindowContext& ctx = m_ctx;
  const auto answer = co_await dialogs().show(
      [&ctx](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* title = new QLabel(translate(ctx, QStringLiteral("Reset to defaults")));
        QFont font = title->font();
        font.setPixelSize(19);
        title->setFont(font);
        auto* text = new QLabel(translate(ctx, QStringLiteral("shortcut-reset-confirm-tip")));
        text->setWordWrap(true);
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = text;
        o.actions = {
            dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(QVariant(false)); }, {{}, true}),
            dialogButton(ctx, QStringLiteral("OK"), [close] { close(QVariant(true)); })};
        o.onSubmit = [close] { close(QVariant(true)); };
        o.onCancel = [close] { close(QVariant(false)); };
        return new CustomAlertDialog(ctx, std::move(o));
      },
      {.tag = QStringLiteral("keyboard-shortcuts-reset"), .clickMaskDismiss = true});
  // A dialog that closes without giving an answer counts as a refusal, so the stored bindings
  // stay.
  if (!self || !answer || !answer->toBool()) co_return;
  try {
    json object = readJson();
    const json defaults = decodeDefaultBindings(ctx.bind().mainGetDefaultKeyboardShortcuts());
    // Replaces only this key: custom bindings are lost, but "enabled" and whatever else the object
    // holds stay as they were.
    object["bindings"] =
        filterDefaultBindingsForPlatform(defaults, models::ShortcutModel::currentPlatformCapabilities());
    co_await writeJson(std::move(object));
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "[Shortcuts] Failed to reset the shortcuts: " +
                                         QString::fromUtf8(e.what());
  }
}

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(WindowContext& ctx, std::function<void()> onBack,
                                                           OverlayDialogManager* dialogs, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("keyboardShortcutsPage"));
  const ThemeTokens& t = ctx.theme().tokens();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("titleBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 8, kMargin, 8);
  row->setSpacing(8);
  auto* back = new ActionIcon(ctx, QStringLiteral("arrow_back"), QStringLiteral("Back"), std::move(onBack),
                              false, 22, 32);
  back->setObjectName(QStringLiteral("back"));
  row->addWidget(back);
  auto* title =
      heading(translate(ctx, QStringLiteral("Keyboard shortcuts")), t.onSurface, QFont::DemiBold, 19);
  title->setObjectName(QStringLiteral("title"));
  row->addWidget(title, 1);
  m_reset = new QPushButton(icon(QStringLiteral("restore"), t.primary, 18),
                            translate(ctx, QStringLiteral("Reset to defaults")));
  m_reset->setObjectName(QStringLiteral("reset"));
  m_reset->setProperty("kind", QStringLiteral("text"));
  m_reset->setCursor(Qt::PointingHandCursor);
  row->addWidget(m_reset);
  column->addWidget(bar);
  column->addWidget(divider(t, true));

  // A null `dialogs` is passed on as it is; the body then falls back to the window's manager.
  m_body = new KeyboardShortcutsPageBody(ctx, dialogs);
  column->addWidget(m_body, 1);
  QPointer<KeyboardShortcutsPageBody> body(m_body);
  connect(m_reset, &QPushButton::clicked, this, [body] {
    if (body) (void)body->resetToDefaultsWithConfirm();
  });
}

ShortcutsConfigureRow::ShortcutsConfigureRow(WindowContext& ctx, std::function<void()> onOpen,
                                             QWidget* parent)
    : QPushButton(parent) {
  setObjectName(QStringLiteral("shortcutsConfigureRow"));
  setProperty("kind", QStringLiteral("text"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 8, 6);
  auto* text = new QLabel(translate(ctx, QStringLiteral("Configure shortcuts...")));
  // The labels cover most of the button. With this they let the mouse through, so that a click on
  // the text or the arrow presses the row.
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text, 1);
  auto* arrow = new QLabel;
  arrow->setPixmap(iconPixmap(QStringLiteral("arrow_forward"), ctx.theme().tokens().hintColor, 18));
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(arrow);
  setMinimumHeight(36);
  connect(this, &QPushButton::clicked, this, [onOpen = std::move(onOpen)] {
    // Calling an empty std::function throws, so a row without a callback simply does nothing.
    if (onOpen) onOpen();
  });
}

}  // namespace app::common
