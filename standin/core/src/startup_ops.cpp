// What each window tells the core while it starts, and its global event stream.
#include "core.h"

namespace standin_core {

void serveStartup(Registry& r) {
  r.serve(OpId::main_start_ipc_url_server, [](Call& c) -> Answer {
    c.state().startup.ipcUrlServerStarted = true;
    return Value{};
  });
  r.serve(OpId::start_global_event_stream, [](Call& c) -> Answer {
    c.state().globalStreams.push_back({c.port(), c.text(0)});
    return Value{};
  });
  r.serve(OpId::main_device_id, [](Call& c) -> Answer {
    c.state().startup.deviceId = c.text(0);
    return Value{};
  });
  r.serve(OpId::main_device_name, [](Call& c) -> Answer {
    c.state().startup.deviceName = c.text(0);
    return Value{};
  });
  r.serve(OpId::main_set_home_dir, [](Call& c) -> Answer {
    c.state().startup.homeDir = c.text(0);
    return Value{};
  });
  r.serve(OpId::main_init, [](Call& c) -> Answer {
    Startup& s = c.state().startup;
    s.appDir = c.text(0);
    s.customClientConfig = c.text(1);
    s.initialized = true;
    return Value{};
  });
  r.serve(OpId::cm_init, [](Call& c) -> Answer {
    c.state().startup.cmInitialized = true;
    return Value{};
  });
}

}  // namespace standin_core
