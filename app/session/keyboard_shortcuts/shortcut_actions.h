// The session actions a local key combination can be bound to, in the groups
// and order the settings page shows them. Ids are stored in the bindings;
// titles and labels are translation keys.
#pragma once

#include <QString>
#include <set>
#include <variant>
#include <vector>

namespace app::common {

struct KeyboardShortcutActionEntry {
  QString id;
  QString label;
};

struct KeyboardShortcutActionSubgroup {
  QString title;
  std::vector<KeyboardShortcutActionEntry> entries;
};

using KeyboardShortcutActionGroupChild =
    std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;

struct KeyboardShortcutActionGroup {
  QString title;
  std::vector<KeyboardShortcutActionGroupChild> children;
};

using KeyboardShortcutActionGroups = std::vector<KeyboardShortcutActionGroup>;

// What the local platform cannot do.
struct ShortcutPlatformCapabilities {
  std::set<QString> unsupportedActionIds;
};

// The whole catalogue: 6 groups, 55 actions.
const KeyboardShortcutActionGroups& kKeyboardShortcutActionGroups();

// Every entry, depth first in catalogue order.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const KeyboardShortcutActionGroups& groups);

// The catalogue without the actions the platform cannot do and without
// "reset_canvas"; emptied subgroups and groups are dropped.
KeyboardShortcutActionGroups filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities);

}  // namespace app::common
