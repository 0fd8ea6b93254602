/*
 * Turns the keep-awake switch on with the first enabled key and off with the last. The keys form a
 * set, so enabling one twice still needs a single disable.
 */
#include "session/wakelock.h"

#include <QDebug>

#include "core/option_helpers.h"
#include "core/window_context.h"
#include "session/log.h"

namespace app::common {
namespace {

// This system offers the UI no keep-awake facility: the request is only logged.
class UnavailableKeepAwake : public KeepAwake {
 public:
  void acquire() override { qCDebug(lcSession).noquote() << "[Wakelock] keep-awake is not available here"; }
  void release() override {}
};

}  // namespace

WakelockManager::WakelockManager(WindowContext& ctx, std::unique_ptr<KeepAwake> keepAwake)
    : m_ctx(ctx), m_keepAwake(keepAwake ? std::move(keepAwake) : std::make_unique<UnavailableKeepAwake>()) {}

WakelockManager::~WakelockManager() {
  // Pages may still hold keys here; the system must not be kept awake for a manager that is gone.
  if (m_wakelockOn) m_keepAwake->release();
}

void WakelockManager::enable(const QString& key) {
  // The option gates enabling alone; disable does not read it, so a switch turned on before the
  // option changed is still released.
  if (!mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("keep-awake-during-outgoing-sessions"))) return;
  m_enabledKeys.insert(key);
  if (m_wakelockOn) return;
  m_keepAwake->acquire();
  m_wakelockOn = true;
}

void WakelockManager::disable(const QString& key) {
  m_enabledKeys.erase(key);
  if (!m_enabledKeys.empty() || !m_wakelockOn) return;
  m_keepAwake->release();
  m_wakelockOn = false;
}

WakelockManager& WakelockManager::of(WindowContext& ctx) {
  if (auto* manager = ctx.container().find<WakelockManager>()) return *manager;
  return ctx.container().put(std::make_shared<WakelockManager>(ctx));
}

}  // namespace app::common
