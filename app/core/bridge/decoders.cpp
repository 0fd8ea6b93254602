/*
 * Turns the core's loosely typed values into the C++ types of the results, throwing when the kind
 * or length does not fit. Nothing is converted between texts, booleans and numbers. Composite
 * decoders check the array first and then run the simpler decoders on its items, while the
 * optional ones map a null value to an empty optional. The results own their data and do not
 * depend on the decoded value.
 */
#include "core/bridge/decoders.h"

#include <cstring>
#include <limits>

#include <core_abi/value_object.h>
#include "core/bridge/bridge_error.h"

namespace app::generated_bridge::decode {
namespace {

[[noreturn]] void wrongKind(const char* expected, const Value& v) {
  throw TypeError(QStringLiteral("expected %1 but got value kind %2: %3")
                      .arg(QLatin1String(expected))
                      .arg(v.kind())
                      .arg(v.describe().left(200))
                      .toStdString());
}

// The reference points into v and is valid only as long as v is.
template <class T>
const T& as(const Value& v, const char* expected) {
  if (const T* x = std::get_if<T>(&v.storage())) return *x;
  wrongKind(expected, v);
}

// Sets a minimum only: extra items are accepted and ignored.
const Value::Array& array(const Value& v, std::size_t minItems) {
  const auto& items = as<Value::Array>(v, "array");
  if (items.size() < minItems)
    throw TypeError(QStringLiteral("expected at least %1 items but see %2")
                        .arg(minItems)
                        .arg(items.size())
                        .toStdString());
  return items;
}

// Raw element bytes of (external) typed data of the given element type.
QByteArray typedBytes(const Value& v, std::int32_t elementType, const char* expected) {
  if (const auto* td = std::get_if<Value::TypedData>(&v.storage()); td && td->elementType == elementType)
    return td->bytes;
  if (const auto* ext = std::get_if<Value::ExternalData>(&v.storage());
      ext && ext->elementType == elementType) {
    // The length counts elements, so three int32 elements make 12 bytes.
    auto size = static_cast<qsizetype>(ext->length * (elementType == GS_TD_INT32 ? 4 : 1));
    // This constructor copies the bytes, so the result outlives the external memory.
    return QByteArray(reinterpret_cast<const char*>(ext->data), size);
  }
  wrongKind(expected, v);
}

// Throws instead of wrapping: 2147483647 passes, 2147483648 does not.
std::int32_t narrow(std::int64_t i) {
  if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
    throw TypeError(QStringLiteral("integer %1 does not fit 32 bits").arg(i).toStdString());
  return static_cast<std::int32_t>(i);
}

template <class T, class F>
std::optional<T> optional(const Value& v, F plain) {
  if (v.isNull()) return std::nullopt;
  return plain(v);
}

}  // namespace

QString text(const Value& v) {
  return as<QString>(v, "text");
}

std::optional<QString> optionalText(const Value& v) {
  return optional<QString>(v, text);
}

QStringList textList(const Value& v) {
  QStringList out;
  for (const auto& item : as<Value::Array>(v, "array of texts")) out << text(item);
  return out;
}

bool boolean(const Value& v) {
  return as<bool>(v, "boolean");
}

std::optional<bool> optionalBool(const Value& v) {
  return optional<bool>(v, boolean);
}

std::int64_t int64(const Value& v) {
  // Integers arrive in either width; the narrower one is widened, so callers need not care which
  // was sent.
  if (const auto* i = std::get_if<std::int32_t>(&v.storage())) return *i;
  if (const auto* i = std::get_if<std::int64_t>(&v.storage())) return *i;
  wrongKind("integer", v);
}

std::int32_t int32(const Value& v) {
  return narrow(int64(v));
}

std::uint64_t uint(const Value& v) {
  // Keeps the bit pattern: -1 becomes 18446744073709551615.
  return static_cast<std::uint64_t>(int64(v));
}

std::optional<std::int32_t> optionalInt32(const Value& v) {
  return optional<std::int32_t>(v, int32);
}

double real(const Value& v) {
  // An integer value is refused here, even a whole number that a double could hold.
  return as<double>(v, "double");
}

QByteArray bytes(const Value& v) {
  return typedBytes(v, GS_TD_UINT8, "bytes");
}

std::optional<QList<std::int32_t>> optionalInt32List(const Value& v) {
  // Null gives no list, whereas typed data without elements gives a list that is present but
  // empty.
  if (v.isNull()) return std::nullopt;
  QByteArray raw = typedBytes(v, GS_TD_INT32, "int32 list");
  QList<std::int32_t> out(raw.size() / 4);
  // The element type was checked above, so the bytes are int32 values in native order and can be
  // copied as a block.
  std::memcpy(out.data(), raw.constData(), static_cast<std::size_t>(out.size()) * 4);
  return out;
}

CursorShape cursorShape(const Value& v) {
  const auto& items = as<Value::Array>(v, "cursor shape");
  // Exactly five items are required, unlike the minimum used for events.
  if (items.size() != 5)
    throw std::runtime_error("unexpected arr length: expect 5 but see " + std::to_string(items.size()));
  return CursorShape{int32(items[0]), int32(items[1]), int32(items[2]), int32(items[3]), bytes(items[4])};
}

std::optional<CursorShape> optionalCursorShape(const Value& v) {
  return optional<CursorShape>(v, cursorShape);
}

EventToUI event(const Value& v) {
  // One item is enough to read the tag. Each case then checks the length it needs before indexing:
  // tag 2 needs three items, the tag, the display and the texture flag.
  const auto& items = array(v, 1);
  switch (int64(items[0])) {
    case 0:
      return {EventToUI::Event{text(array(v, 2)[1])}};
    case 1:
      return {EventToUI::Rgba{int32(array(v, 2)[1])}};
    case 2: {
      const auto& f = array(v, 3);
      return {EventToUI::Texture{int32(f[1]), boolean(f[2])}};
    }
    case 3: {
      const auto& f = array(v, 7);
      return {EventToUI::Cursor{text(f[1]), int32(f[2]), int32(f[3]), int32(f[4]), int32(f[5]), bytes(f[6])}};
    }
    default:
      // An unknown tag ends in an exception, never in a default event.
      throw std::runtime_error("unreachable");
  }
}

}  // namespace app::generated_bridge::decode
