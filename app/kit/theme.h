// The light and dark looks of a window, from one table of tokens.
//
// Use: `ctx.theme()` is the window's MyTheme. Pages read colours and sizes from
// `ctx.theme().tokens()` (or `color()` / `tabbar()` for the program's own
// colours), never literals. `attach(widget)` gives a root widget the palette and
// the generated style sheet now and on every change; the window's content is
// attached at start. Connect to `changed` to repaint custom-painted widgets.
// Buttons take their look from the property "kind": "filled", "outlined" or
// "text" (see dialog.h's dialogButton).
#pragma once

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

class QWidget;

namespace app {
class WindowContext;
}

namespace app::common {

enum class ThemeMode { system, light, dark };
// "system", "light", "dark".
QString toText(ThemeMode mode);
// "light" and "dark" are themselves; any other text follows the system.
ThemeMode themeModeFromText(const QString& text);

// Colours the standard slots have no room for.
struct ColorThemeExtension {
  QColor border, border2, border3, highlight, dragIndicator, shadow, errorBannerBg, me, toastBg, toastText,
      divider;
  static const ColorThemeExtension& light();
  static const ColorThemeExtension& dark();
  // Each colour moves linearly from this one's (t = 0) to `other`'s (t = 1).
  ColorThemeExtension lerp(const ColorThemeExtension& other, double t) const;
};

// The colours of the tab bar.
struct TabbarTheme {
  QColor selectedTabIconColor, unselectedTabIconColor, selectedTextColor, unselectedTextColor,
      selectedCloseIconColor, unselectedCloseIconColor, dividerColor, hoverColor, closeHoverColor,
      selectedTabBackgroundColor;
  static const TabbarTheme& light();
  static const TabbarTheme& dark();
  TabbarTheme lerp(const TabbarTheme& other, double t) const;
};

struct TextStyle {
  int pointSize;
  QColor color;  // invalid: the palette's text colour
  bool bold = false;
};

// Everything a look is made of. Sizes are logical pixels.
struct ThemeTokens {
  bool dark;
  // Colour scheme.
  QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background,
      onBackground;
  QColor scaffoldBackground, dialogBackground, cardColor, hintColor, hoverColor;
  QColor dialogBorder, textFieldFill;
  QColor textButtonText, textButtonDisabledText;
  QColor raisedButtonBackground, raisedButtonText, raisedButtonDisabledText, raisedButtonDisabledBackground;
  QColor outlinedButtonBackground, outlinedButtonText, outlinedButtonBorder;
  QColor menuBarBackground, popupMenuBackground, popupMenuBorder, tabLabel;
  QColor scrollThumbDragged, scrollThumbHovered, scrollThumb;
  QColor mask;  // behind dialogs
  TextStyle titleLarge, titleSmall, bodyMedium, bodySmall, labelLarge;
  int dialogRadius = 18, dialogElevation = 15, fieldRadius = 8, buttonRadius = 8, textButtonRadius = 18;
  int checkboxRadius = 5, listTileRadius = 5, popupMenuRadius = 8;
  int scrollbarThickness = 6, scrollbarMargin = 4;
  int tooltipDelayMs = 1500;
  ColorThemeExtension color;
  TabbarTheme tabbar;
};
const ThemeTokens& lightTokens();
const ThemeTokens& darkTokens();

QPalette paletteOf(const ThemeTokens& t);
// One style sheet for a whole window, made from the tokens.
QString styleSheetOf(const ThemeTokens& t);

// Dialog spacing.
QMargins dialogTitlePadding();
QMargins dialogContentPadding(bool hasActions);
QMargins dialogActionsPadding();
QMargins dialogButtonPadding();

// The theme of one window: the mode in effect, the preference in the local
// option "theme", and spreading a change (the main window stores it and tells
// the core, which tells every window through the "theme" event).
class MyTheme : public QObject {
  Q_OBJECT

 public:
  explicit MyTheme(WindowContext& ctx);
  ~MyTheme() override;

  // Read from the local option "theme"; system when the core cannot be asked.
  ThemeMode getThemeModePreference();
  // The preference; for system, the platform's appearance.
  ThemeMode currentThemeMode();
  // The mode the window shows: light or dark.
  ThemeMode mode() const { return m_mode; }
  bool isDark() const { return m_mode == ThemeMode::dark; }
  const ThemeTokens& tokens() const { return isDark() ? darkTokens() : lightTokens(); }
  const ColorThemeExtension& color() const { return tokens().color; }
  const TabbarTheme& tabbar() const { return tokens().tabbar; }

  // The look at start: the preference, or the platform's for system.
  void load() { apply(currentThemeMode()); }
  // Shows `mode` at once; in the main window also stores it, tells the core and
  // asks the runner for the native appearance.
  QCoro::Task<> changeDarkMode(ThemeMode mode);
  // Unless the preference is system: "setWindowTheme" to the runner.
  QCoro::Task<> updateSystemWindowTheme();
  // Other windows follow the main one through the core's "theme" event.
  void installThemeEventHandler();
  // The platform's appearance changed: followed only while the preference is system.
  void onSystemAppearanceChanged(bool dark);

  // Keeps `root` in the current look; forgotten when the widget goes.
  void attach(QWidget* root);
  // Whether the platform looks dark; replaceable for tests.
  std::function<bool()> systemIsDark;

 signals:
  void changed();

 private:
  void apply(ThemeMode mode);
  void style(QWidget* root);
  bool isMainWindow() const;

  WindowContext& m_ctx;
  ThemeMode m_mode = ThemeMode::light;
  std::vector<QPointer<QWidget>> m_roots;
};

}  // namespace app::common
