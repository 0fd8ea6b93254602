// The toolbar's display menu: how the remote screen is shown (view style with
// the custom scale controls, image quality), the virtual displays, the cursor
// and display toggles and privacy mode. Its entries are made anew each time
// the menu opens, so every switch shows the session as it is then.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "common/widgets/popup_menu.h"
#include "models/session_menus.h"

class QSlider;

namespace app::models {
class CustomScaleControls;
class FFI;
}  // namespace app::models

namespace app::desktop::widgets {

using MenuEntries = std::vector<std::shared_ptr<common::MenuEntryBase>>;

// A check-box entry of a toggle; disabled without an action; closes the menu.
std::shared_ptr<common::MenuEntryBase> toggleEntry(const models::TToggleMenu& toggle);

// One choice of a group: a dot before the chosen one.
class MenuEntryRadio : public common::MenuEntryBase {
 public:
  MenuEntryRadio(QString text, bool selected, std::function<void()> onSelected);
  std::vector<QWidget*> build(WindowContext& ctx, const common::MenuConfig& config,
                              common::PopupMenu& menu) override;

 private:
  QString m_text;
  bool m_selected;
  std::function<void()> m_onSelected;
};

// An entry that opens its own entries beside the menu.
class MenuEntrySubmenu : public common::MenuEntryBase {
 public:
  MenuEntrySubmenu(QString text, MenuEntries entries);
  std::vector<QWidget*> build(WindowContext& ctx, const common::MenuConfig& config,
                              common::PopupMenu& menu) override;

 private:
  QString m_text;
  MenuEntries m_entries;
};

// The custom scale row: decrease, the slider with the percent on its thumb, increase.
class CustomScaleRow : public QWidget {
  Q_OBJECT
 public:
  CustomScaleRow(WindowContext& ctx, models::CustomScaleControls& controls, QWidget* parent = nullptr);
  QSlider* slider() const { return m_slider; }

 private:
  void follow();
  models::CustomScaleControls& m_controls;
  QSlider* m_slider;
};

// Whether the peer offers virtual displays this menu can plug in.
bool showVirtualDisplayMenu(models::FFI& ffi);
MenuEntries virtualDisplayEntries(models::FFI& ffi, std::function<void()> onClicked = {});

// The menu's entries, in the menu's order. `scale` is the session's custom
// scale controls, shown under the view styles while "custom" is chosen.
QCoro::Task<MenuEntries> displayMenuEntries(models::FFI* ffi, QString peerId,
                                            models::CustomScaleControls* scale);

}  // namespace app::desktop::widgets
