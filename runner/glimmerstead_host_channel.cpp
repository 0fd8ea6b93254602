#include "glimmerstead_host_channel.h"

#include <QGuiApplication>
#include <QVariantMap>

#include "window_host.h"

namespace runner {

namespace {

// Linux gates neither screen capture nor input injection behind a permission,
// but both need a real display server.
bool displayServerGrants() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

Reply unsupported(const QString& message) {
  return tl::unexpected(ChannelError{QStringLiteral("unsupported"), message, {}});
}

}  // namespace

GlimmersteadHostChannel::GlimmersteadHostChannel(WindowHost& host, QString version)
    : host_(host), version_(std::move(version)) {}

QCoro::Task<Reply> GlimmersteadHostChannel::handle(QString method, QVariant, int) {
  if (method == QLatin1String("desktopReady")) {
    desktopReady_ = true;
    (void)host_.hide(0);
    co_return QVariant();
  }
  if (method == QLatin1String("status")) {
    co_return QVariantMap{
        // No service manager here can register the Host background service.
        {QStringLiteral("service"), QStringLiteral("unavailable")},
        {QStringLiteral("screen"), displayServerGrants()},
        {QStringLiteral("accessibility"), displayServerGrants()},
        {QStringLiteral("version"), version_.isEmpty() ? QStringLiteral("Unknown") : version_},
    };
  }
  if (method == QLatin1String("enable") || method == QLatin1String("restartService")) {
    co_return unsupported(QStringLiteral("This computer cannot register the Host background service."));
  }
  if (method == QLatin1String("screen") || method == QLatin1String("accessibility")) {
    if (displayServerGrants()) co_return QVariant();
    co_return unsupported(method == QLatin1String("screen")
                              ? QStringLiteral("This computer has no screen to record.")
                              : QStringLiteral("This computer has no display to control."));
  }
  co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
}

}  // namespace runner
