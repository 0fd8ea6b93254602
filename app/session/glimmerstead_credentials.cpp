/*
 * Turns the three credential operations into method calls on one runner channel. They share a step
 * that awaits the reply and throws a platform error when it failed, so a caller sees either a
 * result or an exception.
 */
#include "session/glimmerstead_credentials.h"

#include <window_port/channels.h>
#include <window_port/window_port.h>

#include <stdexcept>

namespace app::models {

QCoro::Task<QVariant> GlimmersteadSystemCredentials::invoke(QString method, QVariant arg) {
  if (!m_port)
    throw GlimmersteadPlatformError(QString::fromLatin1(runner::kMissingChannel),
                                    QString::fromLatin1(runner::kCredentialsChannel), {});
  const runner::Reply reply =
      co_await m_port->invokeChannel(QString::fromLatin1(runner::kCredentialsChannel), method, arg);
  if (!reply)
    throw GlimmersteadPlatformError(reply.error().code, reply.error().message, reply.error().details);
  co_return *reply;
}

QCoro::Task<std::optional<QString>> GlimmersteadSystemCredentials::read() {
  const QVariant token = co_await invoke(QStringLiteral("read"), {});
  // Both an invalid variant and a null one mean that nothing is stored; callers get nullopt then,
  // not an empty string.
  if (!token.isValid() || token.isNull()) co_return std::nullopt;
  co_return token.toString();
}

QCoro::Task<void> GlimmersteadSystemCredentials::write(QString token) {
  if (!isStoredSessionToken(token)) throw std::runtime_error("Invalid sign-in.");
  co_await invoke(QStringLiteral("write"), token);
}

QCoro::Task<void> GlimmersteadSystemCredentials::clear() {
  co_await invoke(QStringLiteral("clear"), {});
}

}  // namespace app::models
