/*
 * Turns icon names into text, fonts, pixmaps and icons drawn from one icon font on the system. A
 * name is looked up in a table of code points, the resulting text is painted in that font at the
 * wanted size, and an icon is made of two such pixmaps. The font is loaded on first use, and the
 * outcome, success or failure, is kept for the rest of the process.
 */
#include "kit/icons.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace app::common {

namespace {

// The Debian package fonts-material-design-icons-iconfont.
constexpr char kIconFontFile[] =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Built on the first call and shared from then on; callers get a reference to the one table.
const QHash<QString, char32_t>& codepoints() {
  static const QHash<QString, char32_t> table{
      {"add", 0xe145},
      {"admin_panel_settings", 0xef3d},
      {"apps", 0xe5c3},
      {"arrow_back", 0xe5c4},
      {"arrow_drop_down", 0xe5c5},
      {"arrow_forward", 0xe5c8},
      {"cancel", 0xe5c9},
      {"chat", 0xe0b7},
      {"chat_bubble", 0xe0ca},
      {"check", 0xe5ca},
      {"check_box", 0xe834},
      {"check_box_outline_blank", 0xe835},
      {"check_circle", 0xe86c},
      {"chevron_right", 0xe5cc},
      {"close", 0xe5cd},
      {"computer", 0xe30a},
      {"content_copy", 0xe14d},
      {"delete", 0xe872},
      {"desktop_windows", 0xe30c},
      {"devices", 0xe1b1},
      {"done", 0xe876},
      {"edit", 0xe3c9},
      {"error", 0xe000},
      {"expand_more", 0xe5cf},
      {"file_download", 0xe2c4},
      {"folder", 0xe2c7},
      {"folder_open", 0xe2c8},
      {"forward", 0xe154},
      {"fullscreen", 0xe5d0},
      {"help_outline", 0xe8fd},
      {"history", 0xe889},
      {"home", 0xe88a},
      {"hourglass_empty", 0xe88b},
      {"info", 0xe88e},
      {"info_outline", 0xe88f},
      {"keyboard", 0xe312},
      {"link", 0xe157},
      {"lock", 0xe897},
      {"lock_outline", 0xe899},
      {"logout", 0xe9ba},
      {"more_horiz", 0xe5d3},
      {"more_vert", 0xe5d4},
      {"open_in_new", 0xe89e},
      {"person", 0xe7fd},
      {"radio_button_checked", 0xe837},
      {"radio_button_unchecked", 0xe836},
      {"refresh", 0xe5d5},
      {"remove_red_eye", 0xe417},
      {"search", 0xe8b6},
      {"security", 0xe32a},
      {"send", 0xe163},
      {"settings", 0xe8b8},
      {"share", 0xe80d},
      {"star", 0xe838},
      {"star_border", 0xe83a},
      {"storage", 0xe1db},
      {"terminal", 0xeb8e},
      {"videocam", 0xe04b},
      {"visibility", 0xe8f4},
      {"visibility_off", 0xe8f5},
      {"warning", 0xe002},
      {"wifi", 0xe63e},
      {"call_end", 0xe0b1},
      {"content_paste", 0xe14f},
      {"create_new_folder", 0xe2cc},
      {"drive_file_move", 0xe675},
      {"file_upload", 0xe2c6},
      {"link_off", 0xe16f},
      {"phone", 0xe0cd},
      {"phone_disabled", 0xe9cc},
      {"reply", 0xe15e},
      {"restart_alt", 0xf053},
      {"shield", 0xe9e0},
      {"swap_horiz", 0xe8d4},
      {"volume_up", 0xe050},
  };
  return table;
}

}  // namespace

QString iconFontFamily() {
  // Registered once for the process; the font never changes afterwards.
  static const QString family = [] {
    // A failed load gives a negative id; the list is then empty and value(0) yields an empty
    // family, which iconPixmap tests for.
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontFile));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.value(0);
  }();
  return family;
}

QFont iconFont(int pixelSize) {
  QFont font(iconFontFamily());
  font.setPixelSize(pixelSize);
  // Without this Qt may fetch a glyph the font lacks from some other font.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

QString glyph(const QString& name) {
  auto it = codepoints().find(name);
  if (it == codepoints().end()) return name;
  const char32_t cp = it.value();
  return QString::fromUcs4(&cp, 1);
}

QPixmap iconPixmap(const QString& name, const QColor& color, int size, double devicePixelRatio) {
  // The pixmap is sized in device pixels while painting uses logical ones: size 20 at ratio 2.0
  // gives 40 × 40 pixels, painted through a 20 × 20 rectangle.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap has undefined content, so it is cleared before the early return too.
  pixmap.fill(Qt::transparent);
  // With no icon font an ordinary one would be used for the text; the caller gets a blank pixmap
  // of the right size instead.
  if (iconFontFamily().isEmpty()) return pixmap;
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(iconFont(size));
  painter.setPen(color);
  painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph(name));
  return pixmap;
}

QIcon icon(const QString& name, const QColor& color, int size) {
  QIcon result;
  result.addPixmap(iconPixmap(name, color, size), QIcon::Normal);
  // The disabled picture keeps 38 % of the colour's own alpha: an opaque colour goes to 0.38, one
  // at 0.5 to 0.19.
  QColor faded = color;
  faded.setAlphaF(color.alphaF() * 0.38);
  result.addPixmap(iconPixmap(name, faded, size), QIcon::Disabled);
  return result;
}

}  // namespace app::common
