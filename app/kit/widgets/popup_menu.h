// Dense popup menus and their entries: buttons, check boxes bound to an
// option, dividers; and the hover-highlighted MenuButton.
//
// Use: make the entries, then open them at a rectangle of the window:
//   std::vector<std::shared_ptr<MenuEntryBase>> entries{
//       std::make_shared<MenuEntryButton>("Rename", [] { ... }),
//       std::make_shared<MenuEntryDivider>(),
//       std::make_shared<MenuEntrySwitchSync>("Show toolbar", on, setter)};
//   showMenu(ctx, window, entries, QRect(pos, pos), kPageMenu);
// The menu opens at the rectangle's top-left, pushed inside the window with no
// margin, exactly as wide as its widest entry, with entries 20 high.
#pragma once

#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QProperty>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}

namespace app::common {

struct MenuConfig {
  QColor commonColor;
  int height = 20;
  int dividerHeight = 3;
  std::optional<int> boxWidth;
};
// The pages' menus and the session windows' tab menus.
inline const MenuConfig kPageMenu{QColor(0x00, 0x71, 0xFF), 20, 3, {}};
inline const MenuConfig kTabMenu{QColor(0x2C, 0x8C, 0xFF), 20, 12, {}};

class PopupMenu;

class MenuEntryBase {
 public:
  virtual ~MenuEntryBase() = default;
  // Rows of the menu that represent the entry.
  virtual std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) = 0;

  bool dismissOnClicked = false;
  std::function<void()> dismissCallback;
  // Absent: enabled.
  std::shared_ptr<QProperty<bool>> enabled;
};

class MenuEntryDivider : public MenuEntryBase {
 public:
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) override;
};

class MenuEntryButton : public MenuEntryBase {
 public:
  MenuEntryButton(QString text, std::function<void()> proc, bool dismissOnClicked = true);
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) override;

  QString text;
  std::function<void()> proc;
  QMargins padding;
};

// A labelled check box; pressing the row or the box sets the option.
class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  explicit MenuEntrySwitchBase(QString text) : text(std::move(text)) {}
  std::vector<QWidget*> build(WindowContext& ctx, const MenuConfig& config, PopupMenu& menu) override;
  virtual QCoro::Task<> setOption(std::optional<bool> value) = 0;
  bool isEnabled() const { return !enabled || enabled->value(); }

  QString text;
  QMargins padding;
  // The state shown.
  QProperty<bool> curOption{false};

 protected:
  // Expires with the entry; a read or write that finishes after the menu has
  // gone checks it before touching the entry.
  std::shared_ptr<char> m_life = std::make_shared<char>();
};

// Reads the option when made and again after each write.
class MenuEntrySwitch : public MenuEntrySwitchBase {
 public:
  MenuEntrySwitch(QString text, std::function<QCoro::Task<bool>()> getter,
                  std::function<QCoro::Task<>(bool)> setter, bool dismissOnClicked = false);
  QCoro::Task<> setOption(std::optional<bool> value) override;

 private:
  std::function<QCoro::Task<bool>()> m_getter;
  std::function<QCoro::Task<>(bool)> m_setter;
};

// Starts from a value known when made and shows what it wrote.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
 public:
  MenuEntrySwitchSync(QString text, bool current, std::function<QCoro::Task<>(bool)> setter,
                      bool dismissOnClicked = false);
  QCoro::Task<> setOption(std::optional<bool> value) override;

 private:
  std::function<QCoro::Task<>(bool)> m_setter;
};

// The body of a menu: its rows in a column, 8 above and below, as wide as the
// widest row. In a popup from showMenu, or inline (a submenu's content).
class PopupMenu : public QFrame {
  Q_OBJECT

 public:
  PopupMenu(WindowContext& ctx, const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
            const MenuConfig& config, QWidget* parent = nullptr);
  ~PopupMenu() override;
  // Closes the popup it is shown in, if any.
  void close();
  bool canClose() const;

 signals:
  void closed();

 private:
  std::vector<std::shared_ptr<MenuEntryBase>> m_entries;
};

// Where a menu of `menu` size opened at `position` goes inside `window`.
QPoint placeMenu(const QRect& position, const QSize& menu, const QRect& window);
// Opens the menu at `position` (in `window`'s coordinates). The popup closes
// when an entry asks, on a click outside, or on Escape.
PopupMenu* showMenu(WindowContext& ctx, QWidget* window,
                    const std::vector<std::shared_ptr<MenuEntryBase>>& entries, const QRect& position,
                    const MenuConfig& config = kPageMenu);

// An icon button of the desktop pages: rounded, `hoverColor` under the
// pointer, faded while it has no action.
class MenuButton : public QPushButton {
  Q_OBJECT

 public:
  MenuButton(const QIcon& icon, const QString& tooltip, std::function<void()> onPressed, QColor color,
             QColor hoverColor, QWidget* parent = nullptr);
};

}  // namespace app::common
