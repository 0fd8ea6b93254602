// The typed interface of the core library: one method per operation, named in
// lower camel case after it (main_get_my_id is mainGetMyId).
//   asynchronous: a QCoro task, completed on the window's thread;
//   synchronous:  the value, or a BridgeError ("EXECUTE_SYNC", "EXECUTE_SYNC_ABORT");
//   stream:       a Stream that calls the core when first listened to.
// Every error goes to the caller; nothing is logged or retried here.
#pragma once

#include <QCoroTask>
#include <memory>

#include <core_abi/operation_table.h>
#include "core/bridge/bridge_error.h"
#include "core/bridge/native_ports.h"
#include "core/bridge/stream.h"
#include "core/bridge/type_words.h"
#include "core/bridge/velmoran_wire.h"

namespace app::generated_bridge {

class VelmoranPlatform;

class VelmoranImpl {
 public:
  // One per window: `ports` are the window's; the post function is handed to
  // the core here. Throws when the window already has a frame.
  explicit VelmoranImpl(PortHub& ports, SymbolLookup lookup = processSymbolLookup());
  ~VelmoranImpl();
  VelmoranImpl(const VelmoranImpl&) = delete;
  VelmoranImpl& operator=(const VelmoranImpl&) = delete;

#define GLIM_RETURN_async(r) QCoro::Task<Result<word::r##_>>
#define GLIM_RETURN_sync(r) Result<word::r##_>
#define GLIM_RETURN_stream(r) Stream<Result<word::r##_>>
#define GLIM_PARAM(w, name) Param<word::w##_> name
#define GLIM_OP(mode, name, camel, result, ...) \
  GLIM_RETURN_##mode(result) camel(GLIM_MAP_LIST(GLIM_PARAM, __VA_ARGS__));
#include <core_abi/operations.def>
#undef GLIM_OP
#undef GLIM_PARAM
#undef GLIM_RETURN_async
#undef GLIM_RETURN_sync
#undef GLIM_RETURN_stream

 private:
  std::unique_ptr<VelmoranPlatform> m_platform;
};

}  // namespace app::generated_bridge
