/*
 * Looks up the binding of an action in the shortcuts option and turns it into text for display.
 * The option is read on each call, but its JSON is decoded again only when the text has changed,
 * and the result is kept per window in the context's container. The modifiers and the key then go
 * through the two naming functions and are joined with a plus sign.
 */
#include "session/keyboard_shortcuts/display.h"

#include <QDebug>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "session/keyboard_shortcuts/shortcut_utils.h"
#include "session/log.h"

namespace app::common {

namespace {

using json = nlohmann::ordered_json;

// The last text the window decoded, and what it gave.
struct DisplayCache {
  // Without a value until the first decode, which makes the first comparison in formatFor count as
  // a change.
  std::optional<QString> text;
  std::optional<json> object;
};

DisplayCache& cacheOf(WindowContext& ctx) {
  if (auto* cache = ctx.container().find<DisplayCache>()) return *cache;
  return ctx.container().put(std::make_shared<DisplayCache>());
}

// A missing key or a value of another type, such as the text "true", counts as not set.
bool isTrue(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

QString ShortcutDisplay::modifierDisplay(const QString& modifier) {
  if (modifier == QLatin1String("primary")) return QStringLiteral("Cmd");
  if (modifier == QLatin1String("ctrl")) return QStringLiteral("Control");
  if (modifier == QLatin1String("alt")) return QStringLiteral("Option");
  if (modifier == QLatin1String("shift")) return QStringLiteral("Shift");
  return modifier;
}

QString ShortcutDisplay::keyDisplay(const QString& keyName) {
  // Names without a row here go on to the digit rule and then to upper-casing, so a key that needs
  // another label must be added to this table.
  static const std::pair<const char*, const char*> names[] = {
      {"delete", "Del"},      {"backspace", "Backspace"}, {"enter", "Enter"},       {"tab", "Tab"},
      {"space", "Space"},     {"arrow_left", "Left"},     {"arrow_right", "Right"}, {"arrow_up", "Up"},
      {"arrow_down", "Down"}, {"home", "Home"},           {"end", "End"},           {"page_up", "PgUp"},
      {"page_down", "PgDn"},  {"insert", "Ins"},
  };
  for (const auto& [name, shown] : names)
    if (keyName == QLatin1String(name)) return QString::fromLatin1(shown);
  if (keyName.startsWith(QLatin1String("digit"))) return keyName.mid(5);
  return keyName.toUpper();
}

std::optional<QString> ShortcutDisplay::formatFor(WindowContext& ctx, const QString& actionId,
                                                  bool requireEnabled) {
  QString text;
  try {
    text = ctx.bind().mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption));
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "[ShortcutDisplay] Failed to read the shortcuts: " +
                                        QString::fromUtf8(e.what());
    return std::nullopt;
  }
  if (text.isEmpty()) return std::nullopt;
  DisplayCache& cache = cacheOf(ctx);
  if (cache.text != text) {
    // With exceptions turned off, malformed text gives a discarded value that is no object. The
    // text is remembered all the same, so broken JSON is not parsed again on each call.
    json decoded = json::parse(text.toStdString(), nullptr, false);
    cache.text = text;
    cache.object = decoded.is_object() ? std::optional<json>(std::move(decoded)) : std::nullopt;
  }
  if (!cache.object) return std::nullopt;
  const json& object = *cache.object;
  if (requireEnabled && (!isTrue(object, "enabled") || isTrue(object, "pass_through"))) return std::nullopt;
  const auto bindings = object.find("bindings");
  if (bindings == object.end()) return std::nullopt;
  for (const auto& binding : shortcutBindingMapsFrom(*bindings)) {
    // The first binding for the action decides the text, and later ones for the same action are
    // not shown.
    if (QString::fromStdString(binding["action"].get<std::string>()) != actionId) continue;
    const std::set<QString> mods = shortcutModSetFrom(binding["mods"]);
    QStringList parts;
    // Walking the fixed order instead of the stored one gives the same text however the modifiers
    // were saved.
    for (const QString& m : shortcutModifierOrder())
      if (mods.count(m)) parts << modifierDisplay(m);
    parts << keyDisplay(QString::fromStdString(binding["key"].get<std::string>()));
    return parts.join('+');
  }
  return std::nullopt;
}

}  // namespace app::common
