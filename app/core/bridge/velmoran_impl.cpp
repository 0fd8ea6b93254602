/*
 * Generates the body of each VelmoranImpl method from the operation list. The mode of an entry
 * picks the return type and one of three bodies, which encode the arguments and call the matching
 * wire function through the platform object.
 */
#include "core/bridge/velmoran_impl.h"

#include "core/bridge/bridge_runtime.h"

namespace app::generated_bridge {

VelmoranImpl::VelmoranImpl(PortHub& ports, SymbolLookup lookup)
    : m_platform(std::make_unique<VelmoranPlatform>(ports, std::move(lookup))) {}

// Defined here because unique_ptr needs the complete VelmoranPlatform to delete it, and the header
// only declares that class.
VelmoranImpl::~VelmoranImpl() = default;

#define GLIM_RETURN_async(r) QCoro::Task<Result<word::r##_>>
#define GLIM_RETURN_sync(r) Result<word::r##_>
#define GLIM_RETURN_stream(r) Stream<Result<word::r##_>>
#define GLIM_PARAM(w, name) Param<word::w##_> name
// The leading comma follows port, so an operation without arguments leaves no stray comma; the
// FIRST form serves synchronous calls, which pass no port.
#define GLIM_ENCODED(w, name) , Encode<word::w##_>::run(p, name)
#define GLIM_ENCODED_FIRST(w, name) Encode<word::w##_>::run(p, name)
#define GLIM_CAPTURE(w, name) , name

#define GLIM_BODY_async(name, result, ...)                               \
  return runAsync<word::result##_>(p, Op::name, [&](std::int64_t port) { \
    p.native().wire_##name(port GLIM_MAP(GLIM_ENCODED, __VA_ARGS__));    \
  });
#define GLIM_BODY_sync(name, result, ...) \
  return runSync<word::result##_>(        \
      p, Op::name, [&] { return p.native().wire_##name(GLIM_MAP_LIST(GLIM_ENCODED_FIRST, __VA_ARGS__)); });
// The call runs only at listen(), after the method has returned, so arguments are captured by
// copy. The platform is captured by reference and must still exist then. Encoding also waits until
// that point, so its errors reach the stream's listener.
#define GLIM_BODY_stream(name, result, ...)                                                              \
  return makeStream<word::result##_>(p, Op::name,                                                        \
                                     [&p GLIM_MAP(GLIM_CAPTURE, __VA_ARGS__)](std::int64_t port) {       \
                                       p.native().wire_##name(port GLIM_MAP(GLIM_ENCODED, __VA_ARGS__)); \
                                     });

// For main_get_my_id this defines mainGetMyId, which calls wire_main_get_my_id.
#define GLIM_OP(mode, name, camel, result, ...)                                            \
  GLIM_RETURN_##mode(result) VelmoranImpl::camel(GLIM_MAP_LIST(GLIM_PARAM, __VA_ARGS__)) { \
    auto& p = *m_platform;                                                                 \
    GLIM_BODY_##mode(name, result, __VA_ARGS__)                                            \
  }
#include <core_abi/operations.def>
#undef GLIM_OP

}  // namespace app::generated_bridge
