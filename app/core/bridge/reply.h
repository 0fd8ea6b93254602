// Reading what the core posts to a reply port: [0, value], [1, code, message,
// details] or [2] (end of stream).
#pragma once

#include "core/bridge/value.h"

namespace app::generated_bridge {

bool isEndOfStream(const Value& reply);

// The value of a [0, value] reply. Throws BridgeError for an error answer,
// StreamClosedError for [2] and a plain error quoting anything else.
const Value& replyPayload(const Value& reply);

}  // namespace app::generated_bridge
