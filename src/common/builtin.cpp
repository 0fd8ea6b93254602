// Compiled once per executable, with that executable's definitions.
#include <libvelmoran/common/builtin.h>

#include <cstdlib>

#include <libvelmoran/platform/macos/system.h>

#ifndef GLIM_CUSTOM_CLIENT_KEY
#error "GLIM_CUSTOM_CLIENT_KEY must be set by the build"
#endif

namespace libvelmoran::common::builtin {

// The view points at a string literal, so it stays valid for the whole run. It is still base64
// text, which the reader decodes.
std::string_view custom_client_key() {
  return GLIM_CUSTOM_CLIENT_KEY;
}

void apply_test_seams() {
#if GLIM_SERVICE_TEST_SEAMS
  // Null when the variable isn't set; the root is then passed as an empty string.
  const char* root = std::getenv("GLIM_TEST_ROOT");
  platform::macos::set_system_layout(macos_paths::SystemRoot{root ? root : ""},
                                     macos_paths::ToolPaths::in_folder(GLIM_TEST_TOOLS_DIR));
#endif
}

}  // namespace libvelmoran::common::builtin
