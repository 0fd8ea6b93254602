/*
 * Turns calls into messages on the host channel: a method name with an argument map or an empty
 * variant. The public coroutines go through invoke, which answers with a missing-channel error of
 * its own when there is no port. They then drop the reply's value or read it as a bool, and pass
 * errors on unchanged.
 */
#include "core/platform_channel.h"

#include <window_port/channels.h>

#include "core/window_context.h"

namespace app::utils {

namespace {

runner::Done done(const runner::Reply& reply) {
  if (!reply) return tl::unexpected(reply.error());
  return {};
}

}  // namespace

VelmoranPlatformChannel& VelmoranPlatformChannel::of(WindowContext& ctx) {
  if (auto* channel = ctx.container().find<VelmoranPlatformChannel>()) return *channel;
  return ctx.container().put(std::make_shared<VelmoranPlatformChannel>(ctx.host()));
}

QCoro::Task<runner::Reply> VelmoranPlatformChannel::invoke(QString method, QVariant arg) {
  const QString channel = QString::fromLatin1(runner::kHostChannel);
  if (!m_port)
    co_return tl::unexpected(runner::ChannelError{QString::fromLatin1(runner::kMissingChannel), channel, {}});
  co_return co_await m_port->invokeChannel(channel, method, arg);
}

QCoro::Task<runner::Done> VelmoranPlatformChannel::changeSystemWindowTheme(models::SystemWindowTheme theme) {
  const QVariantMap arg{{QStringLiteral("themeName"), models::toText(theme)}};
  co_return done(co_await invoke(QStringLiteral("setWindowTheme"), arg));
}

QCoro::Task<tl::expected<bool, runner::ChannelError>> VelmoranPlatformChannel::bumpMouse(int dx, int dy) {
  const QVariantMap arg{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}};
  const runner::Reply reply = co_await invoke(QStringLiteral("bumpMouse"), arg);
  if (!reply) co_return tl::unexpected(reply.error());
  // The type is checked first because toBool would also convert: a reply of the integer 1 gives
  // false here, not true.
  co_return reply->typeId() == QMetaType::Bool && reply->toBool();
}

QCoro::Task<runner::Done> VelmoranPlatformChannel::terminate() {
  co_return done(co_await invoke(QStringLiteral("terminate"), QVariant()));
}

}  // namespace app::utils
