/*
 * Turns asset names into pictures drawn from SVG text kept in the code. A lookup gives the text
 * for a name, the renderer paints it at twice the asked size, and small helpers put the image on a
 * label of fixed size. An unknown name becomes an empty text and then a null image, without an
 * error. The drive icon is rendered on first use and kept in the window's container, so later
 * calls return the same image.
 */
#include "kit/assets.h"

#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <memory>

#include "core/window_context.h"

namespace app::common {

namespace {

// Generic marks of our own: a laptop, a terminal prompt, a phone, a monitor.
constexpr char kMac[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
<rect x="9" y="11" width="30" height="20" rx="2.5" fill="none" stroke="#5f6b7a" stroke-width="3"/>
<path d="M4 35h40l-3 4H7z" fill="#5f6b7a"/></svg>)svg";
constexpr char kLinux[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
<rect x="5" y="8" width="38" height="32" rx="4" fill="#2d3540" stroke="#5f6b7a" stroke-width="2"/>
<path d="M13 19l6 5-6 5" fill="none" stroke="#f2c94c" stroke-width="3" stroke-linecap="round"/>
<path d="M23 31h11" stroke="#f2c94c" stroke-width="3" stroke-linecap="round"/></svg>)svg";
constexpr char kAndroid[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
<rect x="14" y="4" width="20" height="40" rx="4" fill="none" stroke="#3f9a5a" stroke-width="3"/>
<circle cx="24" cy="38" r="2" fill="#3f9a5a"/></svg>)svg";
constexpr char kWin[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
<rect x="5" y="7" width="38" height="26" rx="2.5" fill="none" stroke="#2f7fd8" stroke-width="3"/>
<path d="M20 33v6M28 33v6M15 40h18" stroke="#2f7fd8" stroke-width="3" stroke-linecap="round"/></svg>)svg";
// A four-pointed glint on a blue tile.
constexpr char kIcon[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#3b8cff"/><stop offset="1" stop-color="#1c4fc4"/></linearGradient></defs>
<rect x="2" y="2" width="60" height="60" rx="14" fill="url(#g)"/>
<path d="M32 10C34 26 38 30 54 32C38 34 34 38 32 54C30 38 26 34 10 32C26 30 30 26 32 10z" fill="#fff"/>
</svg>)svg";
constexpr char kHardDrive[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200">
<defs><linearGradient id="d" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#e9edf2"/><stop offset="1" stop-color="#b9c2cc"/></linearGradient></defs>
<rect x="16" y="58" width="168" height="84" rx="14" fill="url(#d)" stroke="#8a96a3" stroke-width="4"/>
<path d="M16 112h168" stroke="#8a96a3" stroke-width="3"/>
<circle cx="158" cy="127" r="6" fill="#3fbf6a"/>
<path d="M36 127h70" stroke="#8a96a3" stroke-width="5" stroke-linecap="round"/></svg>)svg";

// Keys of a keyboard's left and right edges; the two layouts differ in the
// Enter key and the left Shift.
QByteArray keyboard(bool iso) {
  QByteArray svg =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 140 70">
<rect x="1" y="1" width="138" height="68" rx="6" fill="#f4f6f9" stroke="#8a96a3" stroke-width="2"/>
<g fill="#ffffff" stroke="#8a96a3" stroke-width="1.5">)svg";
  // Three rows of ordinary keys.
  for (int row = 0; row < 3; ++row) {
    // The rows sit at y 7, 21 and 35, and each starts 5 units further right than the one above.
    // Keys 11 wide at a step of 13.5 leave gaps of 2.5. The third row ends at 17 + 6 × 13.5 + 11 =
    // 109, just short of the wide Enter at 111.
    const double y = 7 + row * 14;
    const double start = 7 + row * 5;
    const int count = row == 0 ? 8 : 7;
    for (int i = 0; i < count; ++i) {
      svg += QStringLiteral(R"svg(<rect x="%1" y="%2" width="11" height="11" rx="2"/>)svg")
                 .arg(start + i * 13.5)
                 .arg(y)
                 .toUtf8();
    }
  }
  if (iso) {
    // The tall Enter over two rows, a short left Shift and the extra key beside it.
    svg +=
        R"svg(<path d="M116 21h17v25h-12v-11h-5z"/>)svg"
        R"svg(<rect x="7" y="49" width="13" height="11" rx="2"/><rect x="22" y="49" width="11" height="11" rx="2"/>)svg";
  } else {
    // A wide Enter on one row and a long left Shift.
    svg +=
        R"svg(<rect x="111" y="35" width="22" height="11" rx="2"/><rect x="116" y="21" width="17" height="11" rx="2"/>)svg"
        R"svg(<rect x="7" y="49" width="26" height="11" rx="2"/>)svg";
  }
  // The rest of the bottom row is one long key from x 35, clear of the left Shift and the extra
  // key, which end at 33. The group closes here, so the accent shapes that follow carry their own
  // fill and stroke, and they cover the white keys because SVG paints later elements on top.
  svg += R"svg(<rect x="35" y="49" width="98" height="11" rx="2"/></g>)svg";
  // The keys that tell the layouts apart, in the accent colour.
  svg +=
      iso ? R"svg(<path d="M116 21h17v25h-12v-11h-5z" fill="#cde3ff" stroke="#2f7fd8" stroke-width="1.5"/>)svg"
          : R"svg(<rect x="111" y="35" width="22" height="11" rx="2" fill="#cde3ff" stroke="#2f7fd8" stroke-width="1.5"/>)svg";
  svg += "</svg>";
  return svg;
}

// The label keeps its size even with a null image, so a missing picture leaves an empty square and
// the layout does not shift.
QLabel* imageLabel(const QImage& image, int size) {
  auto* label = new QLabel;
  label->setFixedSize(size, size);
  if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
  return label;
}

// A type of its own, because the window's container looks its objects up by type.
struct HardDriveIcon {
  QImage image;
};

}  // namespace

// Names are matched exactly, including case. The two keyboard layouts are built anew on each call,
// while the others come from constants.
QByteArray assetSvg(const QString& name) {
  if (name == QLatin1String("mac")) return kMac;
  if (name == QLatin1String("linux")) return kLinux;
  if (name == QLatin1String("android")) return kAndroid;
  if (name == QLatin1String("win")) return kWin;
  if (name == QLatin1String("icon")) return kIcon;
  if (name == QLatin1String("hard_drive")) return kHardDrive;
  if (name == QLatin1String("kb_layout_iso")) return keyboard(true);
  if (name == QLatin1String("kb_layout_not_iso")) return keyboard(false);
  return {};
}

QImage renderAsset(const QString& name, int width, int height) {
  const QByteArray svg = assetSvg(name);
  // An unknown name and a size of zero or less both end here with a null image.
  if (svg.isEmpty() || width <= 0 || height <= 0) return {};
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  // Drawn at twice the size so that it stays sharp on high-density screens.
  QImage image(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be cleared before anything transparent is drawn
  // over it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The picture is stretched to fill the image, so a caller keeps the proportions by its choice of
  // size; the keyboards, for example, are 140 by 70 and need twice the width.
  renderer.render(&painter);
  painter.end();
  // With this ratio a 50 × 50 request, held as 100 × 100 pixels, still takes up 50 × 50 in a
  // layout.
  image.setDevicePixelRatio(2.0);
  return image;
}

QString platformAssetName(const QString& platform) {
  if (platform == QLatin1String("Mac OS")) return QStringLiteral("mac");
  // For these two the asset name is simply the platform's name in lower case.
  if (platform == QLatin1String("Linux") || platform == QLatin1String("Android")) return platform.toLower();
  return QStringLiteral("win");
}

QWidget* getPlatformImage(const QString& platform, int size) {
  // Handled here because platformAssetName would turn the empty text into "win".
  if (platform.isEmpty()) return imageLabel({}, size);
  return imageLabel(renderAsset(platformAssetName(platform), size, size), size);
}

QWidget* loadIcon(int size) {
  return imageLabel(renderAsset(QStringLiteral("icon"), size, size), size);
}

// The container keeps the icon, so the reference stays good after the call for as long as the
// container holds it.
const QImage& iconHardDrive(WindowContext& ctx) {
  HardDriveIcon* icon = ctx.container().find<HardDriveIcon>();
  if (!icon) {
    auto made = std::make_shared<HardDriveIcon>();
    // Asking for 100 gives 200 pixels a side, since renderAsset doubles the size.
    made->image = renderAsset(QStringLiteral("hard_drive"), 100, 100);
    // 200 × 200 pixels at scale 1, as the file manager lays it out.
    made->image.setDevicePixelRatio(1.0);
    icon = &ctx.container().put(made);
  }
  return icon->image;
}

}  // namespace app::common
