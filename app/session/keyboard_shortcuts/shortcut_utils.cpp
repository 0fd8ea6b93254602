/*
 * Reads the stored shortcut option, cleans its bindings and finds the action that a key press
 * stands for. ShortcutConfig::parse decodes the option text and passes its list through
 * shortcutBindingMapsFrom, so later code can rely on the shape of each binding. A key event is
 * reduced to a key name by physicalKeyName, and matchShortcutBinding compares that name and the
 * held modifiers with the bindings in list order. Defaults take the same cleaning step in
 * filterDefaultBindingsForPlatform. A finished config holds its bindings in a shared constant
 * list, so copying a config does not copy the list.
 */
#include "session/keyboard_shortcuts/shortcut_utils.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/native/key_codes.h"
#include "core/native/key_event.h"

namespace app::common {

namespace {

using json = nlohmann::ordered_json;

bool isModifierName(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s == "primary" || s == "ctrl" || s == "alt" || s == "shift";
}

// The value must hold a string: get throws a type error for other JSON types, so callers check
// is_string or use cleaned bindings.
QString textOf(const json& v) {
  return QString::fromStdString(v.get<std::string>());
}

}  // namespace

const QStringList& shortcutModifierOrder() {
  static const QStringList order = {"primary", "ctrl", "alt", "shift"};
  return order;
}

ShortcutBindings shortcutBindingMapsFrom(const json& value) {
  ShortcutBindings out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    const auto action = element.find("action");
    const auto key = element.find("key");
    const auto mods = element.find("mods");
    if (action == element.end() || !action->is_string()) continue;
    if (key == element.end() || !key->is_string()) continue;
    if (mods == element.end() || !mods->is_array()) continue;
    // One unknown modifier drops the whole binding: ["ctrl", "meta"] is refused, not cut down to
    // "ctrl", which would bind a different key press. An empty list passes here but can't match
    // later.
    bool good = true;
    for (const auto& m : *mods) good = good && isModifierName(m);
    if (good) out.push_back(element);
  }
  return out;
}

// Walks the fixed order instead of the set, so {"shift", "ctrl"} gives "ctrl", "shift" and names
// outside the order fall away. Equal sets therefore give equal lists, which matchShortcutBinding
// relies on.
QStringList canonicalShortcutModsForSave(const std::set<QString>& mods) {
  QStringList out;
  for (const QString& name : shortcutModifierOrder())
    if (mods.count(name)) out << name;
  return out;
}

std::set<QString> shortcutModSetFrom(const json& value) {
  std::set<QString> out;
  if (!value.is_array()) return out;
  for (const auto& m : value)
    if (m.is_string()) out.insert(textOf(m));
  return out;
}

std::optional<QString> physicalKeyName(std::uint32_t physicalKey) {
  if (native::hidPage(physicalKey) != native::kHidPageKeyboard) return std::nullopt;
  const std::uint32_t id = native::hidId(physicalKey);
  // Letters are consecutive usages: 4 gives "a" and 29 gives "z".
  if (id >= 4 && id <= 29) return QString(QChar('a' + static_cast<int>(id - 4)));
  // Usage 30 gives "digit1" and 38 gives "digit9"; zero follows as 39, so it needs its own case
  // below.
  if (id >= 30 && id <= 38) return QStringLiteral("digit%1").arg(id - 29);
  // Usage 58 gives "f1" and 69 gives "f12".
  if (id >= 58 && id <= 69) return QStringLiteral("f%1").arg(id - 57);
  switch (id) {
    case 39:
      return QStringLiteral("digit0");
    case 40:
    // The keypad's Enter shares the main key's name, so one binding answers to both.
    case 88:
      return QStringLiteral("enter");
    case 42:
      return QStringLiteral("backspace");
    case 43:
      return QStringLiteral("tab");
    case 44:
      return QStringLiteral("space");
    case 73:
      return QStringLiteral("insert");
    case 74:
      return QStringLiteral("home");
    case 75:
      return QStringLiteral("page_up");
    case 76:
      return QStringLiteral("delete");
    case 77:
      return QStringLiteral("end");
    case 78:
      return QStringLiteral("page_down");
    case 79:
      return QStringLiteral("arrow_right");
    case 80:
      return QStringLiteral("arrow_left");
    case 81:
      return QStringLiteral("arrow_down");
    case 82:
      return QStringLiteral("arrow_up");
    default:
      return std::nullopt;
  }
}

std::optional<QString> shortcutKeyNameForEvent(const native::KeyEvent& event) {
  return physicalKeyName(event.physicalKey);
}

ShortcutBindings filterDefaultBindingsForPlatform(const json& defaults,
                                                  const ShortcutPlatformCapabilities& capabilities) {
  ShortcutBindings out;
  for (auto& binding : shortcutBindingMapsFrom(defaults)) {
    const QString action = textOf(binding["action"]);
    if (capabilities.unsupportedActionIds.count(action)) continue;
    if (action == QLatin1String("send_ctrl_alt_del") || action == QLatin1String("reset_canvas")) continue;
    out.push_back(std::move(binding));
  }
  return out;
}

json decodeDefaultBindings(const QString& text) {
  // With exceptions switched off, broken text parses to a discarded value, which is no array
  // either, so the one check below covers both failures.
  json decoded = json::parse(text.toStdString(), nullptr, false);
  if (!decoded.is_array()) throw std::runtime_error("the default keyboard shortcuts are not a JSON array");
  return decoded;
}

// An empty "bindings" list counts as seeded, so a user who removed all shortcuts does not get the
// defaults back.
bool shouldSeedDefaultShortcutBindings(const json& option) {
  return option.is_object() && !option.contains("bindings");
}

std::optional<QString> matchShortcutBinding(const ShortcutBindings& bindings, const QString& keyName,
                                            const QStringList& pressedMods) {
  for (const auto& binding : bindings) {
    const auto action = binding.find("action");
    const auto key = binding.find("key");
    if (action == binding.end() || !action->is_string()) continue;
    if (key == binding.end() || !key->is_string() || textOf(*key) != keyName) continue;
    const auto mods = binding.find("mods");
    // A binding without "mods" gets an empty list here and is then refused below, so a bare key
    // can't trigger an action.
    const QStringList canonical =
        canonicalShortcutModsForSave(mods == binding.end() ? std::set<QString>() : shortcutModSetFrom(*mods));
    // Lists compare by position, so `pressedMods` must already be in saved order: "shift", "ctrl"
    // would not match a binding of the same two keys.
    if (!canonical.isEmpty() && canonical == pressedMods) return textOf(*action);
  }
  return std::nullopt;
}

// Starts with an empty list, not a null pointer, because bindings() dereferences it unchecked.
ShortcutConfig::ShortcutConfig() : m_bindings(std::make_shared<const ShortcutBindings>()) {}

ShortcutConfig ShortcutConfig::parse(const QString& text) {
  ShortcutConfig config;
  if (text.isEmpty()) return config;
  const json decoded = json::parse(text.toStdString(), nullptr, false);
  if (!decoded.is_object()) return config;
  // Only a JSON boolean true switches a flag on; 1 or the text "true" reads as false.
  const auto flag = [&decoded](const char* key) {
    const auto it = decoded.find(key);
    return it != decoded.end() && it->is_boolean() && it->get<bool>();
  };
  config.enabled = flag("enabled");
  config.passThrough = flag("pass_through");
  const auto bindings = decoded.find("bindings");
  if (bindings != decoded.end())
    config.m_bindings = std::make_shared<const ShortcutBindings>(shortcutBindingMapsFrom(*bindings));
  return config;
}

// Unsupported ids are worked out as the full catalogue minus the allowed entries. Testing against
// the allowed set alone would also drop ids that the catalogue does not know.
ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& capabilities) const {
  std::set<QString> allowed;
  for (const auto& e : allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(capabilities)))
    allowed.insert(e.id);
  std::set<QString> unsupported;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    if (!allowed.count(e.id)) unsupported.insert(e.id);
  ShortcutConfig out;
  out.enabled = enabled;
  out.passThrough = passThrough;
  ShortcutBindings kept;
  for (const auto& binding : bindings())
    if (!unsupported.count(textOf(binding.at("action")))) kept.push_back(binding);
  out.m_bindings = std::make_shared<const ShortcutBindings>(std::move(kept));
  return out;
}

}  // namespace app::common
