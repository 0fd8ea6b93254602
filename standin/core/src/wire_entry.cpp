// One exported wire_<name> per operation of the table: takes the argument records over and
// hands the call to the core.
#include <core_abi/operation_table.h>
#include "core.h"
#include "export.h"

namespace {

inline standin_core::Arg signedArg(int64_t v) {
  return v;
}
inline standin_core::Arg unsignedArg(uint64_t v) {
  return v;
}
inline standin_core::Arg boolArg(bool v) {
  return v;
}

}  // namespace

namespace standin_core {

// Answers a call that threw with the operation's error: a failed record for a sync call,
// an error message on the reply port otherwise.
WireSyncReturn failEntry(OpId op, int64_t port, const char* what) noexcept {
  try {
    return Core::instance().fail(op, port, what);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace standin_core

#define STANDIN_TAKE_text standin_core::takeText
#define STANDIN_TAKE_optional_text standin_core::takeText
#define STANDIN_TAKE_bytes standin_core::takeBytes
#define STANDIN_TAKE_session_id standin_core::takeBytes
#define STANDIN_TAKE_text_list standin_core::takeTextList
#define STANDIN_TAKE_int32_list standin_core::takeInt32List
#define STANDIN_TAKE_bool boolArg
#define STANDIN_TAKE_int32 signedArg
#define STANDIN_TAKE_int64 signedArg
#define STANDIN_TAKE_uint32 unsignedArg
#define STANDIN_TAKE_uint64 unsignedArg
#define STANDIN_TAKE_uint unsignedArg
#define STANDIN_TAKE(word, name) args.push_back(STANDIN_TAKE_##word(name));

#define STANDIN_ENTER_async(op) standin_core::Core::instance().enterAsync(op, port_, std::move(args))
#define STANDIN_ENTER_stream(op) standin_core::Core::instance().enterStream(op, port_, std::move(args))
#define STANDIN_ENTER_sync(op) standin_core::Core::instance().enterSync(op, std::move(args))

// An exception of the call itself fails the operation: its error reaches the caller.
#define STANDIN_FAIL_async(op, what) standin_core::failEntry(op, port_, what)
#define STANDIN_FAIL_stream(op, what) standin_core::failEntry(op, port_, what)
#define STANDIN_FAIL_sync(op, what) standin_core::failEntry(op, 0, what)

#define GLIM_OP(mode, wire, method, result, ...)                                                      \
  STANDIN_EXPORT GLIM_WIRE_RETURN_##mode wire_##wire(GLIM_WIRE_PARAMS(mode, __VA_ARGS__)) {           \
    try {                                                                                             \
      standin_core::Args args;                                                                        \
      args.reserve(GLIM_NARGS(__VA_ARGS__));                                                          \
      GLIM_MAP(STANDIN_TAKE, __VA_ARGS__)                                                             \
      return STANDIN_ENTER_##mode(standin_core::OpId::wire);                                          \
    } catch (const std::exception& e) {                                                               \
      return (GLIM_WIRE_RETURN_##mode)STANDIN_FAIL_##mode(standin_core::OpId::wire, e.what());        \
    } catch (...) {                                                                                   \
      return (GLIM_WIRE_RETURN_##mode)STANDIN_FAIL_##mode(standin_core::OpId::wire, "unknown error"); \
    }                                                                                                 \
  }
#include <core_abi/operations.def>
#undef GLIM_OP
