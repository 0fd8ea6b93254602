/*
 * Sorts a reply by the integer at the front of its array: 0 gives access to the payload, while 1,
 * 2 and malformed replies leave as exceptions.
 */
#include "core/bridge/reply.h"

#include "core/bridge/bridge_error.h"
#include "core/bridge/decoders.h"

namespace app::generated_bridge {
namespace {

// Item 0 of a reply array, or nothing when the reply has no such shape.
std::optional<std::int64_t> replyTag(const Value& reply) {
  const auto* items = reply.array();
  if (!items || items->empty()) return std::nullopt;
  const auto& first = items->front().storage();
  // Either integer width is accepted, so a tag sent as int32 or int64 compares the same.
  if (const auto* i = std::get_if<std::int32_t>(&first)) return *i;
  if (const auto* i = std::get_if<std::int64_t>(&first)) return *i;
  return std::nullopt;
}

}  // namespace

bool isEndOfStream(const Value& reply) {
  // An empty tag never equals 2, so a malformed reply is not taken for the end.
  return replyTag(reply) == 2;
}

const Value& replyPayload(const Value& reply) {
  auto tag = replyTag(reply);
  const auto* items = reply.array();
  // A tag of 0 implies that items is non-null. The result refers into reply, which must outlive
  // it; a bare [0] falls through to the runtime_error.
  if (tag == 0 && items->size() >= 2) return (*items)[1];
  if (tag == 1 && items->size() >= 3) {
    throw BridgeError(decode::text((*items)[1]), decode::text((*items)[2]),
                      items->size() >= 4 ? (*items)[3] : Value{});
  }
  if (tag == 2) throw StreamClosedError();
  const QString first = items && !items->empty() ? items->front().describe() : QStringLiteral("nothing");
  throw std::runtime_error(
      QStringLiteral("unexpected reply %1 in %2").arg(first, reply.describe().left(300)).toStdString());
}

}  // namespace app::generated_bridge
