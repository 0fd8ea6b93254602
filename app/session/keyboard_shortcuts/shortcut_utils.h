// The stored form of the shortcut bindings (the local option
// "keyboard-shortcuts", a JSON object with "enabled", "pass_through" and
// "bindings") and the functions that read, clean and match it. A binding is a
// JSON object {"action", "mods", "key"}; other members are carried along.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <vector>

#include "session/keyboard_shortcuts/shortcut_actions.h"

namespace app::native {
struct KeyEvent;
}

namespace app::common {

using ShortcutBinding = nlohmann::ordered_json;
using ShortcutBindings = std::vector<ShortcutBinding>;

inline const char* const kKeyboardShortcutsOption = "keyboard-shortcuts";

// The modifier names in their saved order.
const QStringList& shortcutModifierOrder();

// Keeps the elements that are objects with a text "action", a text "key" and a
// list "mods" of modifier names only; anything else gives an empty list.
ShortcutBindings shortcutBindingMapsFrom(const nlohmann::ordered_json& value);
// The names among "primary", "ctrl", "alt", "shift", in that order.
QStringList canonicalShortcutModsForSave(const std::set<QString>& mods);
// The text members of a binding's "mods"; empty when it is no list.
std::set<QString> shortcutModSetFrom(const nlohmann::ordered_json& value);
// The name of a physical key (a USB HID usage) that can be bound, or none.
std::optional<QString> physicalKeyName(std::uint32_t physicalKey);
std::optional<QString> shortcutKeyNameForEvent(const native::KeyEvent& event);
// The defaults that apply here: cleaned, without unsupported actions,
// "send_ctrl_alt_del" and "reset_canvas".
ShortcutBindings filterDefaultBindingsForPlatform(const nlohmann::ordered_json& defaults,
                                                  const ShortcutPlatformCapabilities& capabilities);
// The core's default bindings text decoded; throws std::runtime_error when it
// is not a JSON array.
nlohmann::ordered_json decodeDefaultBindings(const QString& text);
// True when the option object has never had its defaults seeded.
bool shouldSeedDefaultShortcutBindings(const nlohmann::ordered_json& option);

// The first binding that a key press matches: its key name equals "key" and the
// held modifiers, in saved order, equal the binding's non-empty modifier list.
std::optional<QString> matchShortcutBinding(const ShortcutBindings& bindings, const QString& keyName,
                                            const QStringList& pressedMods);

// One parsed state of the option.
class ShortcutConfig {
 public:
  ShortcutConfig();
  bool enabled = false;
  bool passThrough = false;
  const ShortcutBindings& bindings() const { return *m_bindings; }

  // Never fails: an empty or broken text gives the default (off, no bindings).
  static ShortcutConfig parse(const QString& text);
  // Without the bindings of actions the platform cannot do; ids outside the
  // catalogue stay.
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& capabilities) const;

 private:
  std::shared_ptr<const ShortcutBindings> m_bindings;
};

}  // namespace app::common
