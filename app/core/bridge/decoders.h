// Decoders of result values, one per result type word. Each checks the value's
// kind and throws TypeError (or the error its record calls for) otherwise.
#pragma once

#include <QList>
#include <QStringList>
#include <optional>

#include "core/bridge/bridge_types.h"
#include "core/bridge/value.h"

namespace app::generated_bridge::decode {

QString text(const Value& v);
std::optional<QString> optionalText(const Value& v);
QStringList textList(const Value& v);
bool boolean(const Value& v);
std::optional<bool> optionalBool(const Value& v);
std::int32_t int32(const Value& v);
std::int64_t int64(const Value& v);
std::uint64_t uint(const Value& v);
std::optional<std::int32_t> optionalInt32(const Value& v);
double real(const Value& v);
QByteArray bytes(const Value& v);
std::optional<QList<std::int32_t>> optionalInt32List(const Value& v);
CursorShape cursorShape(const Value& v);
std::optional<CursorShape> optionalCursorShape(const Value& v);
EventToUI event(const Value& v);

}  // namespace app::generated_bridge::decode
