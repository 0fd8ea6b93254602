// How a typed method runs its task in each mode. One generic path per mode,
// instantiated once per result type word; included by velmoran_impl.cpp only.
#pragma once

#include <QCoroTask>
#include <coroutine>

#include "core/bridge/bridge_error.h"
#include "core/bridge/decoders.h"
#include "core/bridge/function_ref.h"
#include "core/bridge/stream.h"
#include "core/bridge/type_words.h"
#include "core/bridge/velmoran_platform.h"
#include "core/call_scope.h"

namespace app::generated_bridge {

// Argument encoding per type word.
template <class W>
struct Encode {
  static auto run(VelmoranPlatform&, Param<W> v) { return v; }  // scalars pass as they are
};
template <>
struct Encode<word::text_> {
  static auto run(VelmoranPlatform& p, const QString& v) { return p.encodeText(v); }
};
template <>
struct Encode<word::optional_text_> {
  static auto run(VelmoranPlatform& p, const std::optional<QString>& v) { return p.encodeOptionalText(v); }
};
template <>
struct Encode<word::bytes_> {
  static auto run(VelmoranPlatform& p, const QByteArray& v) { return p.encodeBytes(v); }
};
template <>
struct Encode<word::session_id_> {
  static auto run(VelmoranPlatform& p, const QUuid& v) { return p.encodeSessionId(v); }
};
template <>
struct Encode<word::text_list_> {
  static auto run(VelmoranPlatform& p, const QStringList& v) { return p.encodeTextList(v); }
};
template <>
struct Encode<word::int32_list_> {
  static auto run(VelmoranPlatform& p, const QList<std::int32_t>& v) { return p.encodeInt32List(v); }
};

// Result decoding per type word.
template <class W>
constexpr auto decoderOf() {
  if constexpr (std::is_same_v<W, word::text_>)
    return &decode::text;
  else if constexpr (std::is_same_v<W, word::optional_text_>)
    return &decode::optionalText;
  else if constexpr (std::is_same_v<W, word::text_list_>)
    return &decode::textList;
  else if constexpr (std::is_same_v<W, word::bool_>)
    return &decode::boolean;
  else if constexpr (std::is_same_v<W, word::optional_bool_>)
    return &decode::optionalBool;
  else if constexpr (std::is_same_v<W, word::int32_>)
    return &decode::int32;
  else if constexpr (std::is_same_v<W, word::int64_>)
    return &decode::int64;
  else if constexpr (std::is_same_v<W, word::uint_>)
    return &decode::uint;
  else if constexpr (std::is_same_v<W, word::optional_int32_>)
    return &decode::optionalInt32;
  else if constexpr (std::is_same_v<W, word::double_>)
    return &decode::real;
  else if constexpr (std::is_same_v<W, word::optional_int32_list_>)
    return &decode::optionalInt32List;
  else if constexpr (std::is_same_v<W, word::optional_cursor_shape_>)
    return &decode::optionalCursorShape;
  else if constexpr (std::is_same_v<W, word::event_>)
    return &decode::event;
  else
    static_assert(std::is_same_v<W, word::nothing_>, "unknown result type word");
}

// ---- asynchronous --------------------------------------------------------------

// The first post to a single-use port, handed to the coroutine that waits for
// it; the frame's scopes may end the wait first (the answer is then dropped).
struct ReplySlot {
  std::optional<Value> reply;
  models::ScopedWaiter waiter;
};

struct ReplyAwaiter {
  std::shared_ptr<ReplySlot> slot;
  ReplyAwaiter(std::shared_ptr<ReplySlot> s) : slot(std::move(s)) {}
  ReplyAwaiter(ReplyAwaiter&& other) noexcept = default;
  // A frame destroyed while it waits must not be resumed.
  ~ReplyAwaiter() {
    if (slot) slot->waiter.forget();
  }
  bool await_ready() const noexcept { return slot->reply.has_value(); }
  bool await_suspend(std::coroutine_handle<> h) { return slot->waiter.suspend(h); }
  Value await_resume() {
    slot->waiter.throwIfCancelled();
    return std::move(*slot->reply);
  }
};

// Resolves the symbol, opens the port and makes the native call, all before
// returning, so that the core sees calls in the order they are made and a
// missing symbol is raised by the method call itself.
std::shared_ptr<ReplySlot> startAsync(VelmoranPlatform& p, Op op, FunctionRef<void(std::int64_t)> call);

template <class R>
QCoro::Task<Result<R>> awaitReply(std::shared_ptr<ReplySlot> slot) {
  Value reply = co_await ReplyAwaiter(std::move(slot));
  const Value& payload = replyPayload(reply);
  if constexpr (std::is_void_v<Result<R>>) {
    (void)payload;
    co_return;
  } else {
    co_return decoderOf<R>()(payload);
  }
}

template <class R>
QCoro::Task<Result<R>> runAsync(VelmoranPlatform& p, Op op, FunctionRef<void(std::int64_t)> call) {
  return awaitReply<R>(startAsync(p, op, call));
}

// ---- synchronous ---------------------------------------------------------------

// Makes the call, copies the record and frees it once; answers item 0 of a
// successful record, raises "EXECUTE_SYNC" / "EXECUTE_SYNC_ABORT" otherwise.
Value runSyncCall(VelmoranPlatform& p, Op op, FunctionRef<WireSyncReturn()> call);

template <class R>
Result<R> runSync(VelmoranPlatform& p, Op op, FunctionRef<WireSyncReturn()> call) {
  Value value = runSyncCall(p, op, call);
  if constexpr (!std::is_void_v<Result<R>>) {
    try {
      return decoderOf<R>()(value);
    } catch (const BridgeError&) {
      throw;
    } catch (const std::exception& e) {
      throw BridgeError(kExecuteSyncAbort, QString::fromStdString(e.what()));
    }
  }
}

// ---- stream --------------------------------------------------------------------

template <class R>
Stream<Result<R>> makeStream(VelmoranPlatform& p, Op op, std::function<void(std::int64_t)> call) {
  return Stream<Result<R>>(p.ports(), decoderOf<R>(), [&p, op, call = std::move(call)](std::int64_t port) {
    p.native().resolve(op);
    call(port);
  });
}

}  // namespace app::generated_bridge
