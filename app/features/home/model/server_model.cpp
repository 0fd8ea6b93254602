/*
 * Reads this device's ID, options and one-time password through the bridge and emits changed only
 * when something differs. refresh collects its four answers before it writes a member, so a reader
 * between two awaits still sees the previous values together.
 */
#include "features/home/model/server_model.h"

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"

namespace app::models {

ServerModel::ServerModel(WindowContext& ctx) : m_ctx(ctx) {}

ServerModel& ServerModel::of(WindowContext& ctx) {
  // Looked up first, so each container gets one model.
  if (ServerModel* model = ctx.container().find<ServerModel>()) return *model;
  return ctx.container().put(std::make_shared<ServerModel>(ctx));
}

QString ServerModel::verificationMethod() const {
  if (m_verificationMethod == QLatin1String("use-temporary-password") ||
      m_verificationMethod == QLatin1String("use-permanent-password"))
    return m_verificationMethod;
  return QStringLiteral("use-both-passwords");
}

QCoro::Task<void> ServerModel::fetchID() {
  const QString id = co_await m_ctx.bind().mainGetMyId();
  if (id == serverId.id()) co_return;
  serverId.setId(id);
  emit changed();
}

QCoro::Task<void> ServerModel::refresh() {
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  const bool stopped = common::option2bool(QStringLiteral("stop-service"),
                                           co_await bind.mainGetOption(QStringLiteral("stop-service")));
  const QString approve = co_await bind.mainGetOption(QStringLiteral("approve-mode"));
  const QString method = co_await bind.mainGetOption(QStringLiteral("verification-method"));
  QString password = co_await bind.mainGetTemporaryPassword();
  // Must come before the members are overwritten; verificationMethod below in turn needs the new
  // value.
  const bool same = stopped == m_serviceStopped && approve == m_approveMode && method == m_verificationMethod;
  m_serviceStopped = stopped;
  m_approveMode = approve;
  m_verificationMethod = method;
  if (stopped || approve == QLatin1String("click") ||
      verificationMethod() == QLatin1String("use-permanent-password"))
    password = QStringLiteral("-");
  // The password is compared after the "-" replacement, so a new one-time password that stays
  // hidden notifies nobody.
  if (same && password == m_temporaryPassword) co_return;
  m_temporaryPassword = password;
  emit changed();
}

}  // namespace app::models
