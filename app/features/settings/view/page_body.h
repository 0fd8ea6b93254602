// The keyboard shortcuts settings page: every action this platform offers
// with its binding, to record, clear or reset to the defaults. Edits go
// straight to the option "keyboard-shortcuts"; the page keeps no copy and
// reads the option again whenever it builds or acts.
//
// Use: the settings window's General card shows ShortcutsConfigureRow, whose
// click pushes a DesktopKeyboardShortcutsPage onto the settings navigator.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "session/keyboard_shortcuts/shortcut_utils.h"

class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::common {

class OverlayDialogManager;

class KeyboardShortcutsPageBody : public QScrollArea {
  Q_OBJECT
 public:
  // Dialogs show over `dialogs`; the window's manager when none.
  KeyboardShortcutsPageBody(WindowContext& ctx, OverlayDialogManager* dialogs = nullptr,
                            QWidget* parent = nullptr);

  // Lays the page out again from the option.
  void build();
  QCoro::Task<void> onEdit(QString actionId);
  QCoro::Task<void> onClear(QString actionId);
  // Asks first; writes only on OK.
  QCoro::Task<void> resetToDefaultsWithConfirm();
  // The translated label of an action of the catalogue, or the id itself.
  QString labelFor(const QString& actionId) const;

  // The option as an object: "enabled" and "bindings" always there.
  nlohmann::ordered_json readJson() const;
  QCoro::Task<void> writeJson(nlohmann::ordered_json object);
  // Removes the action's bindings (and those of `clearActionId`) and appends `binding`.
  QCoro::Task<void> setBinding(QString actionId, std::optional<ShortcutBinding> binding,
                               std::optional<QString> clearActionId = std::nullopt);

 private:
  QWidget* buildRow(const QString& actionId, const QString& label, int indent);
  OverlayDialogManager& dialogs() const;

  WindowContext& m_ctx;
  OverlayDialogManager* m_dialogs;
};

// The page with its title bar: back, "Keyboard shortcuts", and "Reset to defaults".
class DesktopKeyboardShortcutsPage : public QWidget {
  Q_OBJECT
 public:
  DesktopKeyboardShortcutsPage(WindowContext& ctx, std::function<void()> onBack = {},
                               OverlayDialogManager* dialogs = nullptr, QWidget* parent = nullptr);
  KeyboardShortcutsPageBody* body() const { return m_body; }
  QPushButton* resetButton() const { return m_reset; }

 private:
  KeyboardShortcutsPageBody* m_body;
  QPushButton* m_reset;
};

// "Configure shortcuts..." with a forward arrow; the whole row is the button.
class ShortcutsConfigureRow : public QPushButton {
  Q_OBJECT
 public:
  ShortcutsConfigureRow(WindowContext& ctx, std::function<void()> onOpen, QWidget* parent = nullptr);
};

}  // namespace app::common
