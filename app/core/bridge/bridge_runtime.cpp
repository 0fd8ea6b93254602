/*
 * Makes the native call behind a typed method and turns the outcome into a Value or an exception.
 * The asynchronous path opens a single-use port whose callback fills a shared slot and wakes the
 * waiting coroutine. The synchronous path copies the returned record and unpacks its [value, flag]
 * pair.
 */
#include "core/bridge/bridge_runtime.h"

namespace app::generated_bridge {

std::shared_ptr<ReplySlot> startAsync(VelmoranPlatform& p, Op op, FunctionRef<void(std::int64_t)> call) {
  p.native().resolve(op);
  auto slot = std::make_shared<ReplySlot>();
  std::int64_t port = p.ports().open(PortHub::Use::once, [slot](Value reply) {
    slot->reply = std::move(reply);
    slot->waiter.resume();
  });
  try {
    call(port);
  } catch (...) {
    // The caller gets no slot when the call throws, so the port is closed here.
    p.ports().close(port);
    throw;
  }
  return slot;
}

Value runSyncCall(VelmoranPlatform& p, Op op, FunctionRef<WireSyncReturn()> call) {
  WireSyncReturn record = nullptr;
  try {
    p.native().resolveFreeSyncReturn();
    p.native().resolve(op);
    record = call();
  } catch (const std::exception& e) {
    throw BridgeError(kExecuteSyncAbort, QString::fromStdString(e.what()));
  }
  if (!record) throw BridgeError(kExecuteSyncAbort, QStringLiteral("the core returned no result record"));
  Value result = Value::copyOf(*record, Value::External::copy);
  // Freed before the checks below, which may throw; result is a copy.
  p.native().free_WireSyncReturn(record);

  const auto* items = result.array();
  if (!items || items->size() != 2 || !std::holds_alternative<bool>((*items)[1].storage()))
    throw BridgeError(kExecuteSyncAbort,
                      QStringLiteral("not a [value, flag] result: ") + result.describe().left(300));
  if (!std::get<bool>((*items)[1].storage())) {
    const Value& message = (*items)[0];
    const auto* text = std::get_if<QString>(&message.storage());
    throw BridgeError(kExecuteSync, text ? *text : message.describe());
  }
  return (*items)[0];
}

}  // namespace app::generated_bridge
