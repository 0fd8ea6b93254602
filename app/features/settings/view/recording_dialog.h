// The dialog in which the technician presses the key combination for one
// shortcut action. It shows the combination while it is pressed, says whether
// it can be used or which action already has it, and gives the new binding;
// it stores nothing itself. Every key pressed while it is open is its own:
// Tab does not move the focus and Enter presses no button; Escape cancels.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "session/keyboard_shortcuts/shortcut_utils.h"

class QLabel;
class QPushButton;

namespace app {
class WindowContext;
}
namespace app::native {
class KeyboardState;
}

namespace app::common {

class OverlayDialogManager;

struct RecordingResult {
  QString action;
  QStringList mods;
  QString key;
  // The action whose binding the new one takes over.
  std::optional<QString> clearActionId;
  // {"action", "mods", "key"}, in that order.
  ShortcutBinding binding() const;
};

using ActionLabel = std::function<QString(const QString& actionId)>;

class RecordingDialog : public QWidget {
  Q_OBJECT
 public:
  using Close = std::function<void(std::optional<RecordingResult>)>;
  RecordingDialog(WindowContext& ctx, QString actionId, QString actionLabel, ActionLabel labelFor,
                  ShortcutBindings existing, Close close, QWidget* parent = nullptr);
  ~RecordingDialog() override;

  QPushButton* cancelButton() const { return m_cancel; }
  QPushButton* saveButton() const { return m_save; }

  const std::set<QString>& modifiers() const { return m_modifiers; }
  const std::optional<QString>& key() const { return m_key; }
  const std::optional<QString>& unsupported() const { return m_unsupported; }
  // "Cmd+Shift+K", or the press-keys tip while nothing is held.
  QString comboText() const;
  QString statusText() const;
  bool hasRequiredPrefix() const { return !m_modifiers.empty(); }
  std::optional<QString> conflictActionId() const;
  // Saves when a key and a modifier are held.
  void save();

  static QString formatPrefix() { return QStringLiteral("Cmd / Control / Option / Shift"); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void onKeyDown(QKeyEvent* event);
  void refresh();
  bool insideDialog(QObject* watched) const;

  WindowContext& m_ctx;
  QString m_actionId;
  ActionLabel m_labelFor;
  ShortcutBindings m_existing;
  Close m_close;
  std::unique_ptr<native::KeyboardState> m_keyboard;
  std::set<QString> m_modifiers;
  std::optional<QString> m_key;
  std::optional<QString> m_unsupported;
  QLabel* m_combo;
  QLabel* m_statusIcon;
  QLabel* m_status;
  QPushButton* m_cancel;
  QPushButton* m_save;
  bool m_filtering = false;
};

// Shows the dialog; a click outside does not close it. None when cancelled.
QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(WindowContext& ctx,
                                                                OverlayDialogManager& manager,
                                                                QString actionId, QString actionLabel,
                                                                ActionLabel labelFor,
                                                                ShortcutBindings existing);

}  // namespace app::common
