/*
 * Passes three calls on the saved token to the CredentialStore and reports each store failure as
 * the same channel error.
 */
#include "credentials_channel.h"

namespace runner {

namespace {

Reply unavailable(const StoreError& e) {
  // The status goes along as the details, so the caller can tell a locked keychain (-25308) from
  // other failures.
  return tl::unexpected(ChannelError{QStringLiteral("keychain_unavailable"), e.message, e.status});
}

}  // namespace

QCoro::Task<Reply> CredentialsChannel::handle(QString method, QVariant arg, int) {
  if (method == QLatin1String("read")) {
    auto token = co_await store_.read();
    if (!token) co_return unavailable(token.error());
    // No stored token is a null answer, not an error.
    co_return *token ? QVariant(**token) : QVariant();
  }
  if (method == QLatin1String("write")) {
    // The type is checked strictly, as toString would also turn a number into text.
    if (arg.typeId() != QMetaType::QString) {
      co_return tl::unexpected(
          ChannelError{QStringLiteral("invalid_argument"), QStringLiteral("token must be text"), {}});
    }
    auto done = co_await store_.write(arg.toString());
    if (!done) co_return unavailable(done.error());
    co_return QVariant();
  }
  if (method == QLatin1String("clear")) {
    auto done = co_await store_.clear();
    if (!done) co_return unavailable(done.error());
    co_return QVariant();
  }
  co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
}

}  // namespace runner
