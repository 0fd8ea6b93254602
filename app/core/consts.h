// The window kinds, the platform flags and the constants every window shares.
#pragma once

#include <QMargins>
#include <QSize>
#include <QString>
#include <array>
#include <optional>

namespace app {

// The index a sub-window's JSON carries in "type".
enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

// 0 to 5 by index; any other value is Unknown.
WindowType windowTypeFromIndex(int index);
// What the window passes to the core binding's start-up; none for Unknown.
std::optional<QString> appTypeOf(WindowType type);

// The kind of the running window.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

// App types of the windows that are no session window.
inline const QString kAppTypeMain = QStringLiteral("main");
inline const QString kAppTypeConnectionManager = QStringLiteral("cm");

// The names the core may report for the app.
inline const QString kAppNameTechnician = QStringLiteral("GlimmersteadTechnician");
inline const QString kAppNameHost = QStringLiteral("GlimmersteadHost");
inline const QString kAppNameViewer = QStringLiteral("GlimmersteadViewer");

// The program is built for the Mac alone: every window behaves as it does there.
inline constexpr bool isMacOS = true;
inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = false;
inline constexpr bool isLinux = false;
inline constexpr bool isMobile = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isWeb = false;
inline constexpr bool isWebOnLinux = false;
inline constexpr bool isWebOnWindows = false;
inline constexpr bool isWebDesktop = false;

// Offered to the toolkit, in this order ("kz" and "vn" are the codes the
// translations use).
inline constexpr std::array<const char*, 43> supportedLocales = {
    "en_US", "zh_CN", "zh_TW", "zh_SG", "fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk",
    "id",    "da",    "eo",    "tr",    "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
    "ca",    "el",    "sv",    "sq",    "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"};

// The product family's web site, opened by the powered-by line; a build setting.
inline const QString kProductSiteUrl = QStringLiteral(GLIM_PRODUCT_SITE_URL);
// The account service's host; technician sessions address peers through its
// relay as "<peer id>/r@<host>:21216".
inline const QString kServiceHost = QStringLiteral(GLIM_SERVICE_HOST);
// The account server's origin; its host is kServiceHost. A build setting.
inline const QString kAccountOrigin = QStringLiteral(GLIM_ACCOUNT_ORIGIN);
// Where a customer downloads QuickSupport; a build setting.
inline const QString kQuickSupportDownloadUrl = QStringLiteral(GLIM_QUICK_SUPPORT_URL);
// The account server's kind prefixes of the launch URL's control token (its
// `password`) and route token (the part of its `key` after "~"), and of the
// session token its sign-in cookie carries.
inline const QString kControlTokenPrefix = QStringLiteral("gsc_");
inline const QString kRouteTokenPrefix = QStringLiteral("gsr_");
inline const QString kSessionTokenPrefix = QStringLiteral("gss_");
// Kind prefixes of the one-time codes the sign-in callback receives: from the
// browser sign-in, and from the link of a sign-in e-mail.
inline const QString kCallbackCodePrefix = QStringLiteral("gsk_");
inline const QString kEmailCodePrefix = QStringLiteral("gse_");

inline constexpr double kWindowBorderWidth = 1.0;
// Cascade offset of session windows.
inline constexpr double kNewWindowOffset = 30.0;
inline constexpr QMargins kDragToResizeAreaPadding{0, 0, 0, 0};
// The home window of an incoming-only installation.
inline constexpr QSize imcomingOnlyHomeSize{280, 300};

}  // namespace app
