// The product family's pages the home and peer pages open, all under the
// product site (a build setting).
#pragma once

#include <QString>

#include "core/consts.h"

namespace app::desktop {

inline QString pricingUrl() {
  return kProductSiteUrl + QStringLiteral("/pricing");
}
inline QString downloadUrl() {
  return kProductSiteUrl + QStringLiteral("/download");
}
// Followed by the version.
inline QString changelogUrlPrefix() {
  return kProductSiteUrl + QStringLiteral("/releases/tag/");
}
inline QString privacyUrl() {
  return kProductSiteUrl + QStringLiteral("/privacy");
}
// The macOS privacy settings, at the screen-recording list.
inline QString screenCaptureSettingsUrl() {
  return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
}

}  // namespace app::desktop
