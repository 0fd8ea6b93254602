/*
 * Holds one root prefix and one set of tool paths for the whole process; the getters return copies
 * made under the shared lock, so a caller's value outlives a later set_system_layout, which
 * replaces both under the exclusive lock.
 */
#include <libvelmoran/platform/macos/system.h>

#include <mutex>
#include <shared_mutex>

namespace libvelmoran::platform::macos {

namespace {

struct Layout {
  std::shared_mutex mutex;
  macos_paths::SystemRoot root;
  macos_paths::ToolPaths tools;
};

Layout& layout() {
  static Layout l;
  return l;
}

}  // namespace

macos_paths::ToolPaths tool_paths() {
  std::shared_lock lock(layout().mutex);
  return layout().tools;
}

macos_paths::SystemRoot system_root() {
  std::shared_lock lock(layout().mutex);
  return layout().root;
}

void set_system_layout(macos_paths::SystemRoot root, macos_paths::ToolPaths tools) {
  std::unique_lock lock(layout().mutex);
  layout().root = std::move(root);
  layout().tools = std::move(tools);
}

std::string system_path(std::string_view absolute) {
  return system_root()(absolute);
}

}  // namespace libvelmoran::platform::macos
