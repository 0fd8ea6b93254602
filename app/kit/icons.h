// Icons drawn from the Material Icons font, by the asset names the pages use
// ("close", "check_circle", "hourglass_empty", ...).
//
// Use: `icon("close", color, 20)` on buttons, `iconPixmap(...)` on labels, or
// `iconFont(px)` with `glyph(name)` where a widget paints its own. A name the
// table lacks is drawn through the font's ligatures.
#pragma once

#include <QString>

class QColor;
class QFont;
class QIcon;
class QPixmap;

namespace app::common {

// The font's family; empty when the font is not installed (icons then draw nothing).
QString iconFontFamily();
QFont iconFont(int pixelSize);
// The glyph's text: one code point, or the name itself for the font's ligatures.
QString glyph(const QString& name);
QPixmap iconPixmap(const QString& name, const QColor& color, int size, double devicePixelRatio = 2.0);
QIcon icon(const QString& name, const QColor& color, int size);

}  // namespace app::common
