// Allocators of the argument records and their release by the core.
#include <text_util/hex.h>
#include <atomic>
#include <cstdlib>

#include "args.h"

namespace standin_core {
namespace {

// Counts records of all three kinds, and the texts inside a list count on their own: a list of two
// filled texts adds three. It is atomic so that threads can allocate and release at once without a
// lock.
std::atomic<int64_t> g_outstanding{0};

template <typename Record, typename Element>
Record* allocate(int32_t len) {
  if (len < 0) return nullptr;
  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  // Room for at least one element, since calloc with a size of zero may answer null. The zero fill
  // leaves unfilled list entries null, which takeTextList relies on.
  record->ptr = static_cast<Element*>(std::calloc(len == 0 ? 1 : static_cast<size_t>(len), sizeof(Element)));
  record->len = len;
  g_outstanding.fetch_add(1);
  return record;
}

template <typename Record>
void release(Record* record) {
  std::free(record->ptr);
  std::free(record);
  g_outstanding.fetch_sub(1);
}

}  // namespace

Arg takeText(wire_uint_8_list* record) {
  if (record == nullptr) return {};
  // The length comes from the record, so zero bytes within the text are kept and no terminator is
  // needed.
  std::string text(reinterpret_cast<const char*>(record->ptr), static_cast<size_t>(record->len));
  release(record);
  return text;
}

Arg takeBytes(wire_uint_8_list* record) {
  if (record == nullptr) return {};
  std::vector<uint8_t> bytes(record->ptr, record->ptr + record->len);
  release(record);
  return bytes;
}

Arg takeTextList(wire_StringList* record) {
  if (record == nullptr) return {};
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(record->len));
  for (int32_t i = 0; i < record->len; ++i) {
    // takeText frees the item's own record; the release after the loop frees only the pointer
    // array and the list record.
    Arg item = takeText(record->ptr[i]);
    auto* text = std::get_if<std::string>(&item);
    // A null item becomes an empty text, so the items after it keep their positions.
    texts.push_back(text != nullptr ? std::move(*text) : std::string());
  }
  release(record);
  return texts;
}

Arg takeInt32List(wire_int_32_list* record) {
  if (record == nullptr) return {};
  std::vector<int32_t> values(record->ptr, record->ptr + record->len);
  release(record);
  return values;
}

std::string sessionIdText(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != 16) return text_util::to_hex(bytes);
  return text_util::uuid_hex(std::span<const uint8_t, 16>(bytes.data(), 16));
}

int64_t argumentRecordsOutstanding() {
  return g_outstanding.load();
}

}  // namespace standin_core

extern "C" {

__attribute__((visibility("default"))) wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  return standin_core::allocate<wire_uint_8_list, uint8_t>(len);
}

__attribute__((visibility("default"))) wire_StringList* new_StringList_0(int32_t len) {
  return standin_core::allocate<wire_StringList, wire_uint_8_list*>(len);
}

__attribute__((visibility("default"))) wire_int_32_list* new_int_32_list_0(int32_t len) {
  return standin_core::allocate<wire_int_32_list, int32_t>(len);
}
}
