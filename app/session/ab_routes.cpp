/*
 * Registers a handler on the window's global FFI, when there is one, that passes the id and hash
 * of each personal-hash sync event to the address-book model.
 */
#include "core/window_context.h"
#include "session/ab_model.h"
#include "session/model.h"
#include "session/peer_tab_model.h"

namespace app::models {

void routePersonalHashSync(WindowContext& ctx) {
  FFI* global = ctx.globalFFI();
  if (!global) return;
  // The handler keeps a reference to ctx, so the window context must outlive this route.
  global->setEventRoute(QStringLiteral("sync_peer_hash_password_to_personal_ab"),
                        [&ctx](const QJsonObject& e) -> QCoro::Task<void> {
                          const QString id = e.value(QLatin1String("id")).toString();
                          const QString hash = e.value(QLatin1String("hash")).toString();
                          co_await PeerLists::of(ctx).ab.changePersonalHashPassword(id, hash);
                        });
}

}  // namespace app::models
