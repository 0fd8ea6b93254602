// The core library's exported symbols, each looked up by name in the running
// process on its first use and kept for the window's life. One call method per
// symbol, named after it.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <core_abi/operation_table.h>
#include <core_abi/value_object.h>
#include "core/bridge/operation_meta.h"

namespace app::generated_bridge {

// Finds an exported symbol of the running process; null when it is missing.
using SymbolLookup = std::function<void*(const char* name)>;
SymbolLookup processSymbolLookup();

class VelmoranWire {
 public:
  explicit VelmoranWire(SymbolLookup lookup) : m_lookup(std::move(lookup)) {}

#define GLIM_OP(mode, wire, camel, result, ...) \
  GLIM_WIRE_RETURN_##mode wire_##wire(GLIM_WIRE_PARAMS(mode, __VA_ARGS__));
#include <core_abi/operations.def>
#undef GLIM_OP

  void glimmerstead_store_ui_post_cobject(gs_post_fn post);
  wire_StringList* new_StringList_0(std::int32_t len);
  wire_int_32_list* new_int_32_list_0(std::int32_t len);
  wire_uint_8_list* new_uint_8_list_0(std::int32_t len);
  void free_WireSyncReturn(WireSyncReturn record);

  // Looks the operation's symbol up now (throws SymbolNotFound), so that a call
  // can fail before anything is encoded.
  void resolve(Op op) {
    operation(op);
  }
  void resolveFreeSyncReturn();

 private:
  enum Fixed : std::size_t {
    storePost = kOperationCount,
    newStringList,
    newInt32List,
    newUint8List,
    freeSyncReturn,
    count
  };

  void* operation(Op op);
  void* fixed(Fixed index, const char* name);
  void* lookup(std::size_t index, const std::string& name);

  SymbolLookup m_lookup;
  std::array<void*, Fixed::count> m_symbols{};
};

}  // namespace app::generated_bridge
