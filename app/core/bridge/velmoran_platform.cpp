/*
 * Copies Qt values into records that the core allocates through the wire. Text and session ids
 * become bytes and share encodeBytes; lists of text hold one such record per entry. A size that
 * does not fit, or a failed allocation, throws before that record is filled.
 */
#include "core/bridge/velmoran_platform.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace app::generated_bridge {
namespace {

// Qt sizes can be 64 bits wide but the core takes 32: 2147483647 elements pass, one more throws
// instead of being cut to a wrong length.
std::int32_t recordLength(qsizetype size) {
  if (size > std::numeric_limits<std::int32_t>::max())
    throw std::length_error("argument too long for the core");
  return static_cast<std::int32_t>(size);
}

template <class Record>
Record* allocated(Record* record) {
  if (!record) throw std::runtime_error("the core could not allocate an argument record");
  return record;
}

}  // namespace

VelmoranPlatform::VelmoranPlatform(PortHub& ports, SymbolLookup lookup)
    : m_wire(std::move(lookup)), m_ports(ports) {
  m_ports.claimFrame();
  m_wire.glimmerstead_store_ui_post_cobject(&PortHub::post);
}

wire_uint_8_list* VelmoranPlatform::encodeBytes(const QByteArray& bytes) {
  auto* record = allocated(m_wire.new_uint_8_list_0(recordLength(bytes.size())));
  // An empty value still gets a record, of length 0, whose ptr is not touched.
  if (!bytes.isEmpty()) std::memcpy(record->ptr, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return record;
}

wire_uint_8_list* VelmoranPlatform::encodeText(const QString& text) {
  return encodeBytes(text.toUtf8());
}

wire_uint_8_list* VelmoranPlatform::encodeOptionalText(const std::optional<QString>& text) {
  return text ? encodeText(*text) : nullptr;
}

wire_uint_8_list* VelmoranPlatform::encodeSessionId(const QUuid& id) {
  return encodeBytes(id.toRfc4122());
}

// The length counts texts, not bytes: "a" and "é" make 2 slots, holding records of 1 and 2 bytes.
wire_StringList* VelmoranPlatform::encodeTextList(const QStringList& texts) {
  auto* record = allocated(m_wire.new_StringList_0(recordLength(texts.size())));
  for (qsizetype i = 0; i < texts.size(); ++i) record->ptr[i] = encodeText(texts[i]);
  return record;
}

wire_int_32_list* VelmoranPlatform::encodeInt32List(const QList<std::int32_t>& values) {
  auto* record = allocated(m_wire.new_int_32_list_0(recordLength(values.size())));
  if (!values.isEmpty())
    std::memcpy(record->ptr, values.constData(),
                static_cast<std::size_t>(values.size()) * sizeof(std::int32_t));
  return record;
}

}  // namespace app::generated_bridge
