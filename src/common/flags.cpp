/*
 * Answers two questions about the first command-line argument; each answer is worked out on the
 * first call and kept in a function-local static, so later calls repeat it without reading the
 * arguments again.
 */
#include <libvelmoran/common/flags.h>

#include <libvelmoran/platform/macos/process.h>

namespace libvelmoran::common {

bool is_server() {
  static const bool value = [] {
    const auto args = platform::macos::process_arguments();
    return args.size() > 1 && args[1] == "--server";
  }();
  return value;
}

bool launched_without_option() {
  static const bool value = [] {
    const auto args = platform::macos::process_arguments();
    return args.size() < 2 || !args[1].starts_with("--");
  }();
  return value;
}

}  // namespace libvelmoran::common
