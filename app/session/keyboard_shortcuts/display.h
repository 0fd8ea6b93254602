// The text of an action's binding as menus and the settings page show it, such
// as "Cmd+Shift+F". It reads the option itself, so any window can show it.
#pragma once

#include <QString>
#include <optional>

namespace app {
class WindowContext;
}

namespace app::common {

class ShortcutDisplay {
 public:
  // None when nothing is to be shown; with `requireEnabled` also while
  // shortcuts are off or passed through.
  static std::optional<QString> formatFor(WindowContext& ctx, const QString& actionId,
                                          bool requireEnabled = true);
  // "Del", "PgUp", "7" for "digit7", "F5" for "f5".
  static QString keyDisplay(const QString& keyName);
  // "Cmd", "Control", "Option", "Shift" for the stored modifier names.
  static QString modifierDisplay(const QString& modifier);
};

}  // namespace app::common
