// What each window tells the core while it starts, and its global event stream.
#include "core.h"

namespace standin_core {

// Registers one handler per startup message. Each records what it was told in the shared state and
// answers with an empty Value; repeating a call overwrites the earlier value, except for the event
// stream.
void serveStartup(Registry& r) {
  r.serve(OpId::main_start_ipc_url_server, [](Call& c) -> Answer {
    c.state().startup.ipcUrlServerStarted = true;
    return Value{};
  });
  // Appends rather than replaces, so opening a stream twice leaves two entries. They stay until
  // State::dropPort removes those with the same port.
  r.serve(OpId::start_global_event_stream, [](Call& c) -> Answer {
    c.state().globalStreams.push_back({c.port(), c[arg::start_global_event_stream::appType]});
    return Value{};
  });
  r.serve(OpId::main_device_id, [](Call& c) -> Answer {
    c.state().startup.deviceId = c[arg::main_device_id::id];
    return Value{};
  });
  r.serve(OpId::main_device_name, [](Call& c) -> Answer {
    c.state().startup.deviceName = c[arg::main_device_name::name];
    return Value{};
  });
  r.serve(OpId::main_set_home_dir, [](Call& c) -> Answer {
    c.state().startup.homeDir = c[arg::main_set_home_dir::home];
    return Value{};
  });
  r.serve(OpId::main_init, [](Call& c) -> Answer {
    namespace a = arg::main_init;
    // A reference, so the assignments below change the core's state and not a copy.
    Startup& s = c.state().startup;
    s.appDir = c[a::appDir];
    s.customClientConfig = c[a::customClientConfig];
    s.initialized = true;
    return Value{};
  });
  r.serve(OpId::cm_init, [](Call& c) -> Answer {
    c.state().startup.cmInitialized = true;
    return Value{};
  });
}

}  // namespace standin_core
