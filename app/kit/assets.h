// The program's own pictures: platform marks, the application icon, the drive
// icon and the two keyboard layouts. All are drawn here from vector text of our
// own; nothing is read from disk, so a picture never fails to load.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QWidget;

namespace app {
class WindowContext;
}

namespace app::common {

// The vector text of an asset by its name ("mac", "linux", "android", "win",
// "icon", "kb_layout_iso", "kb_layout_not_iso"); empty for an unknown name.
QByteArray assetSvg(const QString& name);
// The asset drawn at width × height; a null image for an unknown name.
QImage renderAsset(const QString& name, int width, int height);

// "mac" for "Mac OS", "linux" and "android" for those, "win" for any other text.
QString platformAssetName(const QString& platform);
// The platform's mark, size × size; an empty square for the empty text.
QWidget* getPlatformImage(const QString& platform, int size = 50);
// The application icon, size × size.
QWidget* loadIcon(int size);

// The drive icon of the file manager: 200 × 200, made once per window.
const QImage& iconHardDrive(WindowContext& ctx);

}  // namespace app::common
