// The core's fixed entry points: the post hook, the sync record release, the frame reader and
// the runner's calls.
#include "core.h"
#include "export.h"
#include "frames.h"

using standin_core::Core;
using standin_core::guarded;

STANDIN_EXPORT void glimmerstead_store_ui_post_cobject(gs_post_fn post) {
  guarded(__func__, [&] { Core::instance().poster().setPostFunction(post); });
}

STANDIN_EXPORT void free_WireSyncReturn(WireSyncReturn record) {
  guarded(__func__, [&] {
    if (record != nullptr) Core::instance().freeSyncRecord(record);
  });
}

// The display's frame in flight: it stays where it is until the window releases it.
STANDIN_EXPORT const uint8_t* session_get_rgba(const char* session_id, int32_t display) {
  if (session_id == nullptr) return nullptr;
  return guarded(__func__, static_cast<const uint8_t*>(nullptr), [&] {
    const std::string id = session_id;
    return Core::instance().withState(
        [&](const standin_core::State& s) { return standin_core::frameBytes(s, id, display); });
  });
}

STANDIN_EXPORT bool velmoran_core_main(void) {
  return guarded(__func__, false, [] {
    Core::instance();
    return true;
  });
}

// A Dock click with no window open: the stand-in has no window of its own to show.
STANDIN_EXPORT void handle_applicationShouldOpenUntitledFile(void) {}

STANDIN_EXPORT void glimmerstead_stop_ui_posts(void) {
  guarded(__func__, [] { Core::instance().poster().stop(); });
}
