/*
 * Connects one window to the runner's links channel: a channel handler turns incoming "link" calls
 * into the `received` signal, while `initialLink` and `listen` call the runner over the same
 * channel. `of` makes the object on first use and leaves it in the window's container, so later
 * calls get the same one. Without a port there is no handler and no link.
 */
#include "session/deep_links.h"

#include <window_port/window_port.h>

#include <QDebug>

#include "core/window_context.h"
#include "session/log.h"

namespace app::utils {

DeepLinks& DeepLinks::of(WindowContext& ctx) {
  if (auto* links = ctx.container().find<DeepLinks>()) return *links;
  return ctx.container().put<DeepLinks>(std::make_shared<RunnerDeepLinks>(ctx.host()));
}

RunnerDeepLinks::RunnerDeepLinks(runner::WindowPort* port) : m_port(port) {
  if (!m_port) return;
  m_port->setChannelHandler(
      QString::fromLatin1(runner::kLinksChannel),
      [this](const QString& method, const QVariant& arg, int) -> QCoro::Task<runner::Reply> {
        // Any other method gets a not-implemented error back.
        if (method != QLatin1String("link")) {
          co_return tl::unexpected(
              runner::ChannelError{QString::fromLatin1(runner::kNotImplemented), method, {}});
        }
        emit received(arg.isValid() && !arg.isNull() ? arg.toString() : QString());
        co_return QVariant();
      });
}

RunnerDeepLinks::~RunnerDeepLinks() {
  // The handler captures `this`, so it is taken off the channel before the object goes.
  if (m_port) m_port->setChannelHandler(QString::fromLatin1(runner::kLinksChannel), {});
}

namespace {

QCoro::Task<> askToListen(runner::WindowPort* port) {
  const runner::Reply done =
      co_await port->invokeChannel(QString::fromLatin1(runner::kLinksChannel), QStringLiteral("listen"), {});
  // A missing channel is normal for a runner without links; other failures are logged.
  if (!done && done.error().code != QLatin1String(runner::kMissingChannel))
    qCDebug(lcSession).noquote() << "uni links: the runner holds its links back:" << done.error().message;
}

}  // namespace

void RunnerDeepLinks::listen() {
  if (m_port) askToListen(m_port);
}

QCoro::Task<std::optional<QString>> RunnerDeepLinks::initialLink() {
  if (!m_port) co_return std::nullopt;
  const runner::Reply link = co_await m_port->invokeChannel(QString::fromLatin1(runner::kLinksChannel),
                                                            QStringLiteral("initialLink"), {});
  if (!link) {
    // A runner without links has none to give.
    if (link.error().code == QLatin1String(runner::kMissingChannel)) co_return std::nullopt;
    // Other errors reach the awaiting caller as an exception, apart from "no link".
    throw std::runtime_error(link.error().message.toStdString());
  }
  if (!link->isValid() || link->isNull()) co_return std::nullopt;
  co_return link->toString();
}

}  // namespace app::utils
