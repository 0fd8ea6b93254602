/*
 * Turns symbol names into callable functions. Each call method gets its address from operation()
 * or fixed(), casts it to the signature it declares and calls it. Both read one shared array of
 * slots and go to lookup() when the slot is still null. Operations are indexed by their Op value
 * and the helper symbols start at kOperationCount, so one array serves both.
 */
#include "core/bridge/velmoran_wire.h"

#include <dlfcn.h>

#include "core/bridge/bridge_error.h"

namespace app::generated_bridge {

SymbolLookup processSymbolLookup() {
  return [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
}

void* VelmoranWire::lookup(std::size_t index, const std::string& name) {
  void*& slot = m_symbols[index];
  if (!slot) {
    // A failed lookup leaves the slot null, so the next call tries again. An empty lookup function
    // counts as a missing symbol.
    slot = m_lookup ? m_lookup(name.c_str()) : nullptr;
    if (!slot) throw SymbolNotFound("symbol not found in the process: " + name);
  }
  return slot;
}

void* VelmoranWire::operation(Op op) {
  auto index = static_cast<std::size_t>(op);
  // Tested before lookup() so that a repeated call does not build the name string again.
  if (void* known = m_symbols[index]) return known;
  return lookup(index, "wire_" + std::string(meta(op).wireName));
}

void* VelmoranWire::fixed(Fixed index, const char* name) {
  if (void* known = m_symbols[index]) return known;
  return lookup(index, name);
}

void VelmoranWire::resolveFreeSyncReturn() {
  fixed(freeSyncReturn, "free_WireSyncReturn");
}

// The call methods: each casts its symbol to the signature the table gives.
#define GLIM_ARG_NAME(word, name) name
// __VA_OPT__ drops the comma when an operation has no arguments, leaving just port_; a sync call
// passes no port.
#define GLIM_WIRE_ARGS_async(...) port_ __VA_OPT__(, GLIM_MAP_LIST(GLIM_ARG_NAME, __VA_ARGS__))
#define GLIM_WIRE_ARGS_stream(...) port_ __VA_OPT__(, GLIM_MAP_LIST(GLIM_ARG_NAME, __VA_ARGS__))
#define GLIM_WIRE_ARGS_sync(...) GLIM_MAP_LIST(GLIM_ARG_NAME, __VA_ARGS__)
// The cast is unchecked, so the table's parameters and result must match the core's export
// exactly.
#define GLIM_OP(mode, wire, camel, result, ...)                                            \
  GLIM_WIRE_RETURN_##mode VelmoranWire::wire_##wire(GLIM_WIRE_PARAMS(mode, __VA_ARGS__)) { \
    using Fn = GLIM_WIRE_RETURN_##mode (*)(GLIM_WIRE_PARAMS(mode, __VA_ARGS__));           \
    return reinterpret_cast<Fn>(operation(Op::wire))(GLIM_WIRE_ARGS_##mode(__VA_ARGS__));  \
  }
#include <core_abi/operations.def>
#undef GLIM_OP

void VelmoranWire::glimmerstead_store_ui_post_cobject(gs_post_fn post) {
  reinterpret_cast<void (*)(gs_post_fn)>(fixed(storePost, "glimmerstead_store_ui_post_cobject"))(post);
}

wire_StringList* VelmoranWire::new_StringList_0(std::int32_t len) {
  return reinterpret_cast<wire_StringList* (*)(std::int32_t)>(fixed(newStringList, "new_StringList_0"))(len);
}

wire_int_32_list* VelmoranWire::new_int_32_list_0(std::int32_t len) {
  return reinterpret_cast<wire_int_32_list* (*)(std::int32_t)>(fixed(newInt32List, "new_int_32_list_0"))(len);
}

wire_uint_8_list* VelmoranWire::new_uint_8_list_0(std::int32_t len) {
  return reinterpret_cast<wire_uint_8_list* (*)(std::int32_t)>(fixed(newUint8List, "new_uint_8_list_0"))(len);
}

void VelmoranWire::free_WireSyncReturn(WireSyncReturn record) {
  reinterpret_cast<void (*)(WireSyncReturn)>(fixed(freeSyncReturn, "free_WireSyncReturn"))(record);
}

}  // namespace app::generated_bridge
