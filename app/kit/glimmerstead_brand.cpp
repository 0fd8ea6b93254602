#include "kit/glimmerstead_brand.h"

#include <QPixmap>
#include <cmath>

#include "kit/assets.h"

namespace app::common {

GlimmersteadBrand::GlimmersteadBrand(double size, QWidget* parent) : QLabel(parent) {
  const int px = int(std::lround(size));
  setObjectName(QStringLiteral("glimmersteadBrand"));
  setAccessibleName(QStringLiteral("Glimmerstead"));
  // Drawn at twice the size, so it stays sharp on a high-density screen.
  QPixmap picture = QPixmap::fromImage(renderAsset(QStringLiteral("icon"), px * 2, px * 2));
  picture.setDevicePixelRatio(2.0);
  setPixmap(picture);
  setFixedSize(px, px);
}

}  // namespace app::common
