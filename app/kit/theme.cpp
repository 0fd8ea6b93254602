/*
 * Holds the light and dark colour sets and turns them into a palette and a style sheet for each
 * attached root widget. A new mode comes from a direct call, from the core's "theme" event or from
 * a change of the application's palette, and passes through apply(), which resolves "system" to
 * light or dark and restyles the roots only when the result differs. The stored option decides
 * whether the platform is followed at all. Only the main window stores a choice and reports it to
 * the core; other windows just restyle themselves on the event.
 */
#include "kit/theme.h"

#include <window_port/channels.h>
#include <window_port/window_port.h>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QJsonObject>
#include <QPalette>
#include <QVariantMap>
#include <QWidget>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/platform_channel.h"
#include "core/window_context.h"
#include "kit/log.h"

namespace app::common {

namespace {

// fromRgba() keeps the top byte as alpha, whereas building a QColor straight from the number would
// make it opaque. 0x61000000 is thus black at 97 of 255, about 38 percent.
QColor argb(quint32 value) {
  return QColor::fromRgba(value);
}

// Mixes each channel by itself, alpha included, and adds 0.5 so that the cast rounds: 100 to 200
// at 0.25 gives 125. t has to stay within 0 and 1, or a channel can leave the range QColor
// accepts.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  auto mix = [t](int x, int y) { return int(x + (y - x) * t + 0.5); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                mix(a.alpha(), b.alpha()));
}

// "rgba(r,g,b,a)" for the style sheet, which reads #AARRGGBB differently.
QString css(const QColor& c) {
  // Alpha is written on the scale of 0 to 255, so 0x61000000 becomes rgba(0,0,0,97).
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Radii and scroll bar sizes are not set here nor in makeDark(), so both looks share the initial
// values of the type. A colour added to one function needs its partner in the other.
ThemeTokens makeLight() {
  ThemeTokens t{};
  t.dark = false;
  t.primary = argb(0xFF2196F3), t.onPrimary = argb(0xFFFFFFFF), t.secondary = argb(0xFF0071FF);
  t.onSecondary = argb(0xFF000000), t.error = argb(0xFFB00020), t.onError = argb(0xFFFFFFFF);
  t.surface = argb(0xFFFFFFFF), t.onSurface = argb(0xFF000000), t.background = argb(0xFFEFEFF2);
  t.onBackground = argb(0xFF000000);
  t.scaffoldBackground = argb(0xFFFFFFFF), t.dialogBackground = argb(0xFFFFFFFF),
  t.cardColor = argb(0xFFEFEFF2);
  t.hintColor = argb(0xFFAAAAAA), t.hoverColor = argb(0xFFE0E0E0);
  t.dialogBorder = argb(0xFFEFEFF2), t.textFieldFill = argb(0xFFEFEFF2);
  t.textButtonText = argb(0xFF0071FF), t.textButtonDisabledText = argb(0x61000000);
  t.raisedButtonBackground = argb(0xFF0071FF), t.raisedButtonText = argb(0xFFFFFFFF);
  t.raisedButtonDisabledText = argb(0x61000000), t.raisedButtonDisabledBackground = argb(0x1F000000);
  t.outlinedButtonBackground = argb(0xFFEFEFF2), t.outlinedButtonText = argb(0xDD000000);
  // Fully transparent; styleSheetOf() writes no border at all for the light look and reads this
  // colour only for the dark one.
  t.outlinedButtonBorder = argb(0x00000000);
  t.menuBarBackground = argb(0xFFFFFFFF), t.popupMenuBackground = argb(0xFFFFFFFF);
  t.popupMenuBorder = argb(0xFFECECEC), t.tabLabel = argb(0xDD000000);
  t.scrollThumbDragged = argb(0xFF212121), t.scrollThumbHovered = argb(0xFF616161),
  t.scrollThumb = argb(0xFF9E9E9E);
  t.mask = argb(0x1F000000);
  t.titleLarge = {19, argb(0xDD000000)}, t.titleSmall = {14, argb(0xDD000000)};
  t.bodyMedium = {14, argb(0xDD000000)}, t.bodySmall = {12, argb(0xDD000000)};
  t.labelLarge = {16, argb(0xAA0071FF)};
  t.color = ColorThemeExtension::light();
  t.tabbar = TabbarTheme::light();
  return t;
}

ThemeTokens makeDark() {
  ThemeTokens t{};
  t.dark = true;
  t.primary = argb(0xFF2196F3), t.onPrimary = argb(0xFF000000), t.secondary = argb(0xFF0071FF);
  t.onSecondary = argb(0xFF000000), t.error = argb(0xFFCF6679), t.onError = argb(0xFF000000);
  t.surface = argb(0xFF121212), t.onSurface = argb(0xFFFFFFFF), t.background = argb(0xFF24252B);
  t.onBackground = argb(0xFFFFFFFF);
  t.scaffoldBackground = argb(0xFF18191E), t.dialogBackground = argb(0xFF18191E),
  t.cardColor = argb(0xFF24252B);
  // The toolkit's own hint colour of a dark look.
  t.hintColor = argb(0x99FFFFFF), t.hoverColor = argb(0xFF2D2E35);
  t.dialogBorder = argb(0xFF24252B), t.textFieldFill = argb(0xFF24252B);
  t.textButtonText = argb(0xB3FFFFFF), t.textButtonDisabledText = argb(0xB3FFFFFF);
  t.raisedButtonBackground = argb(0xFF0071FF), t.raisedButtonText = argb(0xFFFFFFFF);
  t.raisedButtonDisabledText = argb(0xB3FFFFFF), t.raisedButtonDisabledBackground = argb(0x1AFFFFFF);
  t.outlinedButtonBackground = argb(0xFF24252B), t.outlinedButtonText = argb(0xB3FFFFFF);
  t.outlinedButtonBorder = argb(0x1FFFFFFF);
  t.menuBarBackground = argb(0xFF121212), t.popupMenuBackground = argb(0xFF2D2E35);
  t.popupMenuBorder = argb(0x3DFFFFFF), t.tabLabel = argb(0xB3FFFFFF);
  t.scrollThumbDragged = argb(0xFFF5F5F5), t.scrollThumbHovered = argb(0xFFE0E0E0),
  t.scrollThumb = argb(0xFF9E9E9E);
  t.mask = argb(0x73000000);
  // The empty colours are invalid on purpose of the lookup in paletteOf() and styleSheetOf(): both
  // test bodyMedium with isValid() and fall back to onSurface, here opaque white.
  t.titleLarge = {19, {}}, t.titleSmall = {14, {}}, t.bodyMedium = {14, {}}, t.bodySmall = {12, {}};
  t.labelLarge = {16, argb(0xAA0071FF), true};
  t.color = ColorThemeExtension::dark();
  t.tabbar = TabbarTheme::dark();
  return t;
}

// Read by getThemeModePreference() and written by changeDarkMode(). With another key, a choice
// stored earlier would no longer be found.
const QString kThemeOption = QStringLiteral("theme");

}  // namespace

// These words are stored, sent to the core and read back by themeModeFromText(), so the two
// functions must change together. A value outside the enum also ends as "system".
QString toText(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    default:
      return QStringLiteral("system");
  }
}

// The match is exact and case-sensitive: an empty text, "Dark" or an unknown word means following
// the platform.
ThemeMode themeModeFromText(const QString& text) {
  if (text == QLatin1String("light")) return ThemeMode::light;
  if (text == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

// The values are positional, in the order in which lerp() lists the fields, so swapping two
// compiles without complaint and swaps the colours. The local static is built on the first call
// and stays valid afterwards, so callers may keep the reference.
const ColorThemeExtension& ColorThemeExtension::light() {
  static const ColorThemeExtension e{argb(0xFFCCCCCC), argb(0xFFBBBBBB), argb(0x42000000), argb(0xFFE5E5E5),
                                     argb(0xFF424242), argb(0xFF000000), argb(0xFFFDEEEB), argb(0xFF4CAF50),
                                     argb(0x99000000), argb(0xFFFFFFFF), argb(0x61000000)};
  return e;
}

// Same positions as in light(); a new field needs its place here, there and in lerp().
const ColorThemeExtension& ColorThemeExtension::dark() {
  static const ColorThemeExtension e{argb(0xFF555555), argb(0xFFE5E5E5), argb(0x3DFFFFFF), argb(0xFF3F3F3F),
                                     argb(0xFF9E9E9E), argb(0xFF9E9E9E), argb(0xFF470F2D), argb(0xFF69F0AE),
                                     argb(0x99FFFFFF), argb(0xFF000000), argb(0x62FFFFFF)};
  return e;
}

// At 0 the result equals this set and at 1 it equals o. The result is a new value, so the shared
// static sets stay untouched.
ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension& o, double t) const {
  return {lerpColor(border, o.border, t),
          lerpColor(border2, o.border2, t),
          lerpColor(border3, o.border3, t),
          lerpColor(highlight, o.highlight, t),
          lerpColor(dragIndicator, o.dragIndicator, t),
          lerpColor(shadow, o.shadow, t),
          lerpColor(errorBannerBg, o.errorBannerBg, t),
          lerpColor(me, o.me, t),
          lerpColor(toastBg, o.toastBg, t),
          lerpColor(toastText, o.toastText, t),
          lerpColor(divider, o.divider, t)};
}

// Positional again, in the order of TabbarTheme::lerp(). The last value, the background of the
// selected tab, equals the hover colour, and both are translucent, so what lies beneath shows
// through.
const TabbarTheme& TabbarTheme::light() {
  static const TabbarTheme e{argb(0xFF0071FF), argb(0xFFA2CBF1), argb(0xFF000000), argb(0xFF707070),
                             argb(0xFF1A1A1A), argb(0xFF606060), argb(0xFFEEEEEE), argb(0x8AFFFFFF),
                             argb(0xFFFFFFFF), argb(0x8AFFFFFF)};
  return e;
}

// Here too the selected background and the hover colour agree, this time as translucent black. The
// icon colour of the selected tab is the same as in the light look.
const TabbarTheme& TabbarTheme::dark() {
  static const TabbarTheme e{argb(0xFF0071FF), argb(0xFF1E4162), argb(0xFFFFFFFF), argb(0xFFC0C0C0),
                             argb(0xFFC0C0C0), argb(0xFFFFFFFF), argb(0xFF404040), argb(0x42000000),
                             argb(0xFF000000), argb(0x42000000)};
  return e;
}

// Fields are filled by position, so this list must keep the order of the declaration, just as
// light() and dark() do.
TabbarTheme TabbarTheme::lerp(const TabbarTheme& o, double t) const {
  return {lerpColor(selectedTabIconColor, o.selectedTabIconColor, t),
          lerpColor(unselectedTabIconColor, o.unselectedTabIconColor, t),
          lerpColor(selectedTextColor, o.selectedTextColor, t),
          lerpColor(unselectedTextColor, o.unselectedTextColor, t),
          lerpColor(selectedCloseIconColor, o.selectedCloseIconColor, t),
          lerpColor(unselectedCloseIconColor, o.unselectedCloseIconColor, t),
          lerpColor(dividerColor, o.dividerColor, t),
          lerpColor(hoverColor, o.hoverColor, t),
          lerpColor(closeHoverColor, o.closeHoverColor, t),
          lerpColor(selectedTabBackgroundColor, o.selectedTabBackgroundColor, t)};
}

// Built on first use. makeLight() asks for the colour extension and the tab bar set, which are
// local statics as well, so no start-up order between them matters.
const ThemeTokens& lightTokens() {
  static const ThemeTokens t = makeLight();
  return t;
}

const ThemeTokens& darkTokens() {
  static const ThemeTokens t = makeDark();
  return t;
}

// Setting a role without naming a group sets it for the active, inactive and disabled groups at
// once. The disabled overrides must therefore stay at the end, or the general colours would
// replace them.
QPalette paletteOf(const ThemeTokens& t) {
  // In the light look this is the body text's own 0xDD000000, not the fully opaque onSurface; in
  // the dark look the body colour is invalid and onSurface is taken.
  const QColor text = t.bodyMedium.color.isValid() ? t.bodyMedium.color : t.onSurface;
  QPalette p;
  p.setColor(QPalette::Window, t.scaffoldBackground);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, t.surface);
  p.setColor(QPalette::AlternateBase, t.cardColor);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, t.outlinedButtonBackground);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, t.onPrimary);
  p.setColor(QPalette::Highlight, t.secondary);
  p.setColor(QPalette::HighlightedText, argb(0xFFFFFFFF));
  // Tooltips invert the look: near-opaque white with black text on dark, grey with white text on
  // light. styleSheetOf() reads both roles back from here, so this is the one place to change
  // them.
  p.setColor(QPalette::ToolTipBase, t.dark ? argb(0xE6FFFFFF) : argb(0xE6616161));
  p.setColor(QPalette::ToolTipText, t.dark ? argb(0xFF000000) : argb(0xFFFFFFFF));
  p.setColor(QPalette::PlaceholderText, t.hintColor);
  p.setColor(QPalette::Link, t.primary);
  p.setColor(QPalette::Light, t.hoverColor);
  p.setColor(QPalette::Mid, t.color.border);
  p.setColor(QPalette::Dark, t.color.border);
  QColor disabled = t.onSurface;
  disabled.setAlpha(0x61);
  // Just these three text roles fade when disabled, to 97 of 255; the other roles look the same in
  // each state.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

// The button and frame rules match a dynamic property named "kind". Qt does not reevaluate the
// sheet when such a property changes later, so it should be set before the widget is polished, or
// the widget must be polished again. A button without a kind gets no colours from these rules.
QString styleSheetOf(const ThemeTokens& t) {
  const QString text = css(t.bodyMedium.color.isValid() ? t.bodyMedium.color : t.onSurface);
  // In the templates below each arg() call fills the lowest markers still open, and one call with
  // several strings fills them in a single pass. For the filled button the first call takes %1 and
  // %2, the radius %3, the last call %4 to %6. The inserted colours contain no percent sign, so a
  // later call cannot mistake them for a marker.
  QString s;
  // Buttons by kind.
  s += QStringLiteral(
           "QPushButton[kind=\"filled\"]{background:%1;color:%2;border:none;border-radius:%3px;"
           "padding:6px 16px;min-height:20px;}"
           "QPushButton[kind=\"filled\"]:hover{background:%4;}"
           "QPushButton[kind=\"filled\"]:disabled{background:%5;color:%6;}")
           .arg(css(t.raisedButtonBackground), css(t.raisedButtonText))
           .arg(t.buttonRadius)
           .arg(css(t.raisedButtonBackground.lighter(110)), css(t.raisedButtonDisabledBackground),
                css(t.raisedButtonDisabledText));
  // %3 is a whole border value: "none" in the light look, one pixel in the border colour in the
  // dark one. Disabled text keeps the normal colour on dark and takes that of the disabled text
  // button on light.
  s += QStringLiteral(
           "QPushButton[kind=\"outlined\"]{background:%1;color:%2;border:%3;border-radius:%4px;"
           "padding:6px 16px;min-height:20px;}"
           "QPushButton[kind=\"outlined\"]:hover{background:%5;}"
           "QPushButton[kind=\"outlined\"]:disabled{color:%6;}")
           .arg(css(t.outlinedButtonBackground), css(t.outlinedButtonText),
                t.dark ? QStringLiteral("1px solid ") + css(t.outlinedButtonBorder) : QStringLiteral("none"))
           .arg(t.buttonRadius)
           .arg(css(t.hoverColor), css(t.dark ? t.outlinedButtonText : t.textButtonDisabledText));
  s += QStringLiteral(
           "QPushButton[kind=\"text\"]{background:transparent;color:%1;border:none;border-radius:%2px;"
           "padding:6px 12px;}"
           "QPushButton[kind=\"text\"]:hover{background:%3;}"
           "QPushButton[kind=\"text\"]:disabled{color:%4;}")
           .arg(css(t.textButtonText))
           .arg(t.textButtonRadius)
           .arg(css(t.hoverColor), css(t.textButtonDisabledText));
  // The extra :focus state makes this rule outrank the plain [kind] rules above, so the ring
  // replaces their "none" or one-pixel border. Hover touches only the background, so both can show
  // together.
  s += QStringLiteral(
           "QPushButton:focus{outline:none;}"
           "QPushButton[kind]:focus{border:2px solid %1;}")
           .arg(css(t.primary));
  // Text fields: dense, filled, outlined with a radius.
  s += QStringLiteral(
           "QLineEdit{background:%1;color:%2;border:1px solid %1;border-radius:%3px;padding:6px 8px;"
           "selection-background-color:%4;}"
           "QLineEdit:focus{border:1px solid %5;}")
           .arg(css(t.textFieldFill), text)
           .arg(t.fieldRadius)
           .arg(css(t.secondary), css(t.primary));
  // Dialog frames and cards.
  s += QStringLiteral("QFrame[kind=\"dialog\"]{background:%1;border:1px solid %2;border-radius:%3px;}")
           .arg(css(t.dialogBackground), css(t.dialogBorder))
           .arg(t.dialogRadius);
  // Cards have no border and borrow the radius of the text fields; dialogs have a radius of their
  // own.
  s += QStringLiteral("QFrame[kind=\"card\"]{background:%1;border-radius:%2px;}")
           .arg(css(t.cardColor))
           .arg(t.fieldRadius);
  s += QStringLiteral("QMenuBar{background:%1;}").arg(css(t.menuBarBackground));
  // The sheet would win over the palette for tooltips, so it takes its colours from paletteOf() to
  // keep the two in step.
  s += QStringLiteral("QToolTip{background:%1;color:%2;border:none;padding:4px 8px;}")
           .arg(css(paletteOf(t).color(QPalette::ToolTipBase)),
                css(paletteOf(t).color(QPalette::ToolTipText)));
  // Scroll bars: thin, with a margin across the bar.
  s += QStringLiteral(
           "QScrollBar:vertical{background:transparent;width:%1px;margin:0;}"
           "QScrollBar:horizontal{background:transparent;height:%1px;margin:0;}"
           "QScrollBar::handle{background:%2;border-radius:%3px;margin:%4px;min-height:24px;min-width:24px;}"
           "QScrollBar::handle:hover{background:%5;}"
           "QScrollBar::handle:pressed{background:%6;}"
           "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
           "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
           .arg(t.scrollbarThickness + 2 * t.scrollbarMargin)
           .arg(css(t.scrollThumb))
           .arg(t.scrollbarThickness / 2)
           .arg(t.scrollbarMargin)
           .arg(css(t.scrollThumbHovered), css(t.scrollThumbDragged));
  // Transparent, so that the colour of the window behind a scrolled page shows through.
  s += QStringLiteral("QScrollArea{background:transparent;border:none;}");
  // Text colours by rule: a sheet on the root keeps children from following
  // the root's palette.
  s += QStringLiteral("QLabel,QCheckBox,QRadioButton{color:%1;}").arg(text);
  // Check boxes and radios in every state: the platform's own indicators keep
  // a light look on a dark window.
  QColor idle = t.onSurface, off = t.onSurface;
  // The idle ring is onSurface at about 70 percent on dark and 54 percent on light; off, at 38
  // percent, matches the disabled text of the palette.
  idle.setAlpha(t.dark ? 0xB3 : 0x8A);
  off.setAlpha(0x61);
  // The box is 12px plus a 2px border on both sides, so 16px outside: a radius of 8 makes the
  // radio a circle, 5 leaves the check box a rounded square. The radio's dot is solid to 0.55 of
  // the gradient's radius and fades out by 0.6, which softens its edge. :checked and :disabled
  // weigh the same, so the disabled rules must come after the checked ones, or a ticked, disabled
  // box would keep its active border colour.
  s += QStringLiteral(
           "QCheckBox::indicator,QRadioButton::indicator{width:12px;height:12px;border:2px solid %1;"
           "background:transparent;}"
           "QCheckBox::indicator{border-radius:5px;}"
           "QRadioButton::indicator{border-radius:8px;}"
           "QCheckBox::indicator:checked{background:%2;border-color:%2;image:url(:/kit/images/check.svg);}"
           "QRadioButton::indicator:checked{border-color:%2;background:qradialgradient(cx:0.5,cy:0.5,"
           "radius:0.5,fx:0.5,fy:0.5,stop:0 %2,stop:0.55 %2,stop:0.6 transparent);}"
           "QCheckBox:disabled,QRadioButton:disabled{color:%3;}"
           "QCheckBox::indicator:disabled,QRadioButton::indicator:disabled{border-color:%3;}"
           "QCheckBox::indicator:checked:disabled{background:%3;}"
           "QRadioButton::indicator:checked:disabled{background:qradialgradient(cx:0.5,cy:0.5,radius:0.5,"
           "fx:0.5,fy:0.5,stop:0 %3,stop:0.55 %3,stop:0.6 transparent);}")
           .arg(css(idle), css(t.secondary), css(off));
  return s;
}

// Margins run left, top, right, bottom. The title has none below, because the 24 on top of the
// content already makes that gap.
QMargins dialogTitlePadding() {
  return {24, 24, 24, 0};
}
// With buttons the 20 below the content is the whole gap to them, as dialogActionsPadding() adds
// nothing on top. Without buttons the content ends the dialog and gets 24.
QMargins dialogContentPadding(bool hasActions) {
  return {24, 24, 24, hasActions ? 20 : 24};
}
QMargins dialogActionsPadding() {
  return {24, 0, 24, 20};
}
// Space on the left only, so that the last button stays flush with the padding of the row.
QMargins dialogButtonPadding() {
  return {24, 0, 0, 0};
}

// ---- MyTheme -------------------------------------------------------------------

namespace {

// Follows the application's palette, which is the platform's: the windows' own
// looks are set on their widgets, never on the application.
class PlatformWatch : public QObject {
 public:
  // The theme is the parent and deletes the watch, which therefore needs no stored pointer.
  // Without an application object there is nothing to listen to, and changes of the platform's
  // look go unnoticed.
  PlatformWatch(MyTheme& theme) : QObject(&theme), m_theme(theme) {
    if (qApp) qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application sees the events of its other objects too; checking for qApp
    // keeps it to one reaction per change. Returning false lets the event travel on.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
      m_theme.onSystemAppearanceChanged(m_theme.systemIsDark());
    return false;
  }

 private:
  MyTheme& m_theme;
};

}  // namespace

MyTheme::MyTheme(WindowContext& ctx) : m_ctx(ctx) {
  // Set before the watch exists, since the watch calls it. A window colour in the darker half of
  // the lightness scale counts as dark: 0x18191E has a lightness of 27, white has 255.
  systemIsDark = [] { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; };
  new PlatformWatch(*this);
}

MyTheme::~MyTheme() = default;

bool MyTheme::isMainWindow() const {
  return m_ctx.boot().windowDesktopType == DesktopType::main;
}

// A failed read is logged and treated like a choice of "system", so callers need not handle
// exceptions and cannot tell the two apart.
ThemeMode MyTheme::getThemeModePreference() {
  try {
    return themeModeFromText(m_ctx.bind().mainGetLocalOption(kThemeOption));
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "[Theme] Failed to read the theme preference:" << e.what();
    return ThemeMode::system;
  }
}

// Resolves the stored preference afresh and returns light or dark, never system. It does not touch
// m_mode, which is what the roots were last styled for.
ThemeMode MyTheme::currentThemeMode() {
  const ThemeMode preference = getThemeModePreference();
  if (preference != ThemeMode::system) return preference;
  return systemIsDark() ? ThemeMode::dark : ThemeMode::light;
}

void MyTheme::apply(ThemeMode mode) {
  // Resolved before the comparison, so m_mode holds a concrete look after the call. If it is dark
  // and "system" is asked for on a dark platform, nothing differs: no restyling and no changed().
  if (mode == ThemeMode::system) mode = systemIsDark() ? ThemeMode::dark : ThemeMode::light;
  const bool differs = mode != m_mode;
  m_mode = mode;
  // A QPointer turns null when its widget is destroyed. Such entries must go before the loop,
  // because style() uses the pointer unchecked; they are dropped even when the mode stays the
  // same.
  std::erase_if(m_roots, [](const QPointer<QWidget>& w) { return w.isNull(); });
  if (!differs) return;
  for (const auto& root : m_roots) style(root);
  emit changed();
}

void MyTheme::style(QWidget* root) {
  // A style sheet keeps the palette it found when set: drop it first, or the
  // new palette would be replaced by the old one.
  root->setStyleSheet(QString());
  root->setPalette(paletteOf(tokens()));
  root->setStyleSheet(styleSheetOf(tokens()));
}

// The list does not own the widgets, and a null root is ignored. Nothing looks for duplicates, so
// a root attached twice is styled twice on each change.
void MyTheme::attach(QWidget* root) {
  if (!root) return;
  m_roots.emplace_back(root);
  // A plain child widget does not paint its background by default; with this it is filled with the
  // palette's Window colour.
  root->setAutoFillBackground(true);
  style(root);
}

// The look changes at once, before anything is stored. For "system" the store gets the default
// option's value, while the core is told the word "system" itself.
QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode) {
  apply(mode);
  if (!isMainWindow()) co_return;
  try {
    const QString stored = mode == ThemeMode::system ? defaultOptionTheme(m_ctx) : toText(mode);
    co_await m_ctx.bind().mainSetLocalOption(kThemeOption, stored);
    co_await m_ctx.bind().mainChangeTheme(toText(mode));
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "[Theme] Failed to change the theme:" << e.what();
  }
  // Outside the try, so the native frame is updated even when storing or reporting failed. It has
  // to follow the storing, because the function reads the preference back from there.
  co_await updateSystemWindowTheme();
}

QCoro::Task<> MyTheme::updateSystemWindowTheme() {
  const ThemeMode preference = getThemeModePreference();
  // Only an explicit light or dark choice is passed to the native window; with "system", or
  // without a host, no request is sent.
  if (!m_ctx.host() || preference == ThemeMode::system) co_return;
  const auto theme =
      preference == ThemeMode::light ? models::SystemWindowTheme::light : models::SystemWindowTheme::dark;
  auto reply = co_await utils::VelmoranPlatformChannel::of(m_ctx).changeSystemWindowTheme(theme);
  // A failure is only logged: the widgets already have their colours and do not depend on the
  // reply.
  if (!reply) qCDebug(lcKit).noquote() << "[Theme] setWindowTheme failed:" << reply.error().message;
}

void MyTheme::installThemeEventHandler() {
  m_ctx.platformFFI().registerEventHandler(
      QStringLiteral("theme"), QStringLiteral("theme"),
      [this](const QJsonObject& event) -> QCoro::Task<void> {
        // Despite its key the value is a mode's text such as "light", not a boolean; a JSON true
        // would read as an empty string and so mean "system". An event without the key is ignored.
        const QJsonValue dark = event.value(QLatin1String("dark"));
        if (dark.isUndefined()) co_return;
        co_await changeDarkMode(themeModeFromText(dark.toString()));
        // The runner gives each window its native look: this one follows too.
        co_await updateSystemWindowTheme();
      },
      true);
}

void MyTheme::onSystemAppearanceChanged(bool dark) {
  // An explicit choice by the user outranks the platform, so its changes are then ignored.
  if (getThemeModePreference() != ThemeMode::system) return;
  const ThemeMode mode = dark ? ThemeMode::dark : ThemeMode::light;
  // The palette can change without crossing between light and dark; stopping here keeps the core
  // from being told the same mode again.
  if (mode == m_mode) return;
  apply(mode);
  if (!isMainWindow()) return;
  // The other windows follow through the core's "theme" event.
  [](MyTheme* self, ThemeMode m) -> QCoro::Task<> {
    // The pointer and the mode come in as parameters, not captures: a coroutine copies its
    // parameters into its frame, while captures would vanish with the temporary lambda at the
    // first suspension. Nobody awaits the task, so a failure is caught and logged here. The theme
    // has to outlive the calls, since self is a plain pointer.
    try {
      co_await self->m_ctx.bind().mainChangeTheme(toText(m));
    } catch (const std::exception& e) {
      qCDebug(lcKit).noquote() << "[Theme] Failed to report the system's appearance:" << e.what();
    }
    co_await self->updateSystemWindowTheme();
  }(this, mode);
}

}  // namespace app::common
