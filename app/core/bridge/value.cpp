/*
 * Turns a core value object into an owned variant tree, and reads that tree back as a kind number
 * or as text. Arrays are converted recursively with the same External choice, so one call decides
 * for the whole message whether external buffers are copied or taken over.
 */
#include "core/bridge/value.h"

#include <QStringList>

#include <core_abi/value_object.h>

namespace app::generated_bridge {
namespace {

// Converts element counts to bytes; a type other than GS_TD_INT32 counts as one byte per element.
std::size_t elementSize(std::int32_t type) {
  return type == GS_TD_INT32 ? 4 : 1;
}

}  // namespace

Value Value::copyOf(const gs_vo& vo, External external) {
  switch (vo.type) {
    case GS_NULL:
      return Value{Null{}};
    case GS_BOOL:
      return Value{vo.value.as_bool};
    case GS_INT32:
      return Value{vo.value.as_int32};
    case GS_INT64:
      return Value{vo.value.as_int64};
    case GS_DOUBLE:
      return Value{vo.value.as_double};
    case GS_STRING:
      // A null pointer reads as an empty string, not as Null.
      return Value{QString::fromUtf8(vo.value.as_string ? vo.value.as_string : "")};
    case GS_ARRAY: {
      Array items;
      items.reserve(static_cast<std::size_t>(vo.value.as_array.length));
      for (intptr_t i = 0; i < vo.value.as_array.length; ++i) {
        const gs_vo* item = vo.value.as_array.values[i];
        // A null slot becomes a Null value rather than being skipped, so later items keep their
        // positions, on which readers of reply arrays depend.
        items.push_back(item ? copyOf(*item, external) : Value{});
      }
      return Value{std::move(items)};
    }
    case GS_TYPED_DATA: {
      const auto& td = vo.value.as_typed_data;
      // For example, 3 elements of GS_TD_INT32 give 3 * 4 = 12 bytes.
      auto size = static_cast<qsizetype>(static_cast<std::size_t>(td.length) * elementSize(td.type));
      return Value{TypedData{td.type, QByteArray(reinterpret_cast<const char*>(td.values), size)}};
    }
    case GS_EXTERNAL_TYPED_DATA: {
      const auto& ext = vo.value.as_external_typed_data;
      // This branch leaves the release callback uncalled, because the buffer still belongs to the
      // core.
      if (external == External::copy) {
        auto size = static_cast<qsizetype>(static_cast<std::size_t>(ext.length) * elementSize(ext.type));
        return Value{TypedData{ext.type, QByteArray(reinterpret_cast<const char*>(ext.data), size)}};
      }
      // Copies of the Value share this keeper, and the callback runs on whichever thread drops the
      // last one. Adopting the same message twice would make two keepers and release the buffer
      // twice.
      std::shared_ptr<void> keeper(ext.data, [callback = ext.callback, peer = ext.peer](void* data) {
        if (callback) callback(data, peer);
      });
      return Value{ExternalData{ext.type, ext.length, ext.data, std::move(keeper)}};
    }
    default:
      // Keeping the number instead of throwing lets the rest of an array be read and the kind be
      // named in an error.
      return Value{Unsupported{vo.type}};
  }
}

// Each alternative of Storage has its own overload; a new struct added there needs one here and in
// describe().
std::int32_t Value::kind() const {
  struct Visitor {
    std::int32_t operator()(Null) const { return GS_NULL; }
    std::int32_t operator()(bool) const { return GS_BOOL; }
    std::int32_t operator()(std::int32_t) const { return GS_INT32; }
    std::int32_t operator()(std::int64_t) const { return GS_INT64; }
    std::int32_t operator()(double) const { return GS_DOUBLE; }
    std::int32_t operator()(const QString&) const { return GS_STRING; }
    std::int32_t operator()(const Array&) const { return GS_ARRAY; }
    std::int32_t operator()(const TypedData&) const { return GS_TYPED_DATA; }
    std::int32_t operator()(const ExternalData&) const { return GS_EXTERNAL_TYPED_DATA; }
    std::int32_t operator()(const Unsupported& u) const { return u.kind; }
  };
  return std::visit(Visitor{}, m_storage);
}

// Recursive for arrays: a reply holding 0, the text ab and a null gives [0, "ab", null]. Quotes
// inside strings are not escaped, so the text is for messages and not for parsing back.
QString Value::describe() const {
  struct Visitor {
    QString operator()(Null) const { return QStringLiteral("null"); }
    QString operator()(bool b) const { return b ? QStringLiteral("true") : QStringLiteral("false"); }
    QString operator()(std::int32_t i) const { return QString::number(i); }
    QString operator()(std::int64_t i) const { return QString::number(i); }
    QString operator()(double d) const { return QString::number(d); }
    QString operator()(const QString& s) const { return u'"' + s + u'"'; }
    QString operator()(const Array& a) const {
      QStringList items;
      for (const auto& v : a) items << v.describe();
      return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    QString operator()(const TypedData& t) const {
      return QStringLiteral("<typed data of %1 bytes>").arg(t.bytes.size());
    }
    QString operator()(const ExternalData& e) const {
      // Counts elements, where the typed data text above counts bytes.
      return QStringLiteral("<external typed data of %1 elements>").arg(e.length);
    }
    QString operator()(const Unsupported& u) const { return QStringLiteral("<value kind %1>").arg(u.kind); }
  };
  return std::visit(Visitor{}, m_storage);
}

}  // namespace app::generated_bridge
