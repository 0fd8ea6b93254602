// The toolbar's display menu: how the remote screen is shown (view style with
// the custom scale controls, image quality), the virtual displays, the cursor
// and display toggles and privacy mode. Its entries are made anew each time
// the menu opens, so every switch shows the session as it is then.
#pragma once

#include <qcoro/qcorotask.h>
#include <QProperty>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/remote_desktop/model/session_menus.h"
#include "features/remote_desktop/model/toolbar_menus.h"
#include "kit/widgets/popup_menu.h"
#include "session/peer_info.h"

class QSlider;

namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class CustomScaleControls;
class FFI;
}  // namespace app::models

namespace app::desktop::widgets {

class ScreenAdjustor;

using MenuEntries = std::vector<std::shared_ptr<common::MenuEntryBase>>;

// A check-box entry of a toggle; disabled without an action; closes the menu.
// The action runs in the window's scope: the menu may go before it ends.
std::shared_ptr<common::MenuEntryBase> toggleEntry(WindowContext& ctx, const models::TToggleMenu& toggle);

// One choice of a group: a tick before the chosen one. Without an action it
// is disabled; without `closeOnActivate` the menu stays open when chosen.
class MenuEntryRadio : public common::MenuEntryBase {
 public:
  MenuEntryRadio(QString text, bool selected, std::function<void()> onSelected, bool closeOnActivate = true);
  std::vector<QWidget*> build(WindowContext& ctx, const common::MenuConfig& config,
                              common::PopupMenu& menu) override;
  // Enabled only while `flag` holds, following it while shown; the flag may go first.
  void follow(QProperty<bool>& flag) { m_follows = &flag; }

 private:
  QString m_text;
  bool m_selected;
  std::function<void()> m_onSelected;
  bool m_closeOnActivate;
  QProperty<bool>* m_follows = nullptr;
};

// A push entry of the toolbar: its label, the text of its shortcut in the hint
// colour, and an edit button at its end when it has one. Without an action it
// is disabled; pressing it closes the menu first.
class MenuEntryAction : public common::MenuEntryBase {
 public:
  MenuEntryAction(QString text, std::function<void()> onPressed, std::optional<QString> shortcut = {},
                  std::function<void()> onTrailing = {});
  std::vector<QWidget*> build(WindowContext& ctx, const common::MenuConfig& config,
                              common::PopupMenu& menu) override;

 private:
  QString m_text;
  std::function<void()> m_onPressed;
  std::optional<QString> m_shortcut;
  std::function<void()> m_onTrailing;
};

// Rows of controls made by `make` each time the menu is built.
class MenuEntryWidget : public common::MenuEntryBase {
 public:
  explicit MenuEntryWidget(std::function<QWidget*(WindowContext&, common::PopupMenu&)> make)
      : m_make(std::move(make)) {}
  std::vector<QWidget*> build(WindowContext& ctx, const common::MenuConfig& config,
                              common::PopupMenu& menu) override;

 private:
  std::function<QWidget*(WindowContext&, common::PopupMenu&)> m_make;
};

// The entries of a model's radio group; `dismiss` runs when one closes the menu.
MenuEntries radioEntries(WindowContext& ctx, const models::RadioMenus& radios,
                         std::function<void()> dismiss = {});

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

// What the resolution submenu keeps while the display menu is open: the
// local screen's size, read once, and the custom fields' texts.
struct ResolutionsState {
  std::optional<models::Resolution> local;
  bool localRead = false;
  std::optional<QString> customWidth, customHeight;
};

// The resolution submenu of the session's current display; none when it does
// not apply. `adjustor` refits the window after a change.
std::shared_ptr<common::MenuEntryBase> resolutionsSubmenu(models::FFI& ffi, const QString& peerId,
                                                          std::shared_ptr<ResolutionsState> state,
                                                          std::shared_ptr<ScreenAdjustor> adjustor,
                                                          std::function<void()> dismiss = {});

// The menu's entries, in the menu's order. `scale` is the session's custom
// scale controls, shown under the view styles while "custom" is chosen;
// `rebuild` opens the menu again with fresh entries (after a choice that keeps
// it open changes what it shows). `adjustor` offers "Adjust Window" and
// refits after a resolution change; `resolutions` is the submenu's state.
QCoro::Task<MenuEntries> displayMenuEntries(models::FFI* ffi, QString peerId,
                                            models::CustomScaleControls* scale,
                                            std::function<void()> rebuild = {},
                                            common::OverlayDialogManager* dialogs = nullptr,
                                            std::shared_ptr<ScreenAdjustor> adjustor = {},
                                            std::shared_ptr<ResolutionsState> resolutions = {});

// The custom image quality dialog: a quality and a frame rate slider whose
// values reach the session once they rest, and again on Close.
QCoro::Task<void> customImageQualityDialog(models::FFI* ffi, QString peerId,
                                           common::OverlayDialogManager* dialogs);

}  // namespace app::desktop::widgets
