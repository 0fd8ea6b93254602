// Flags of the process taken once from its command line.
#pragma once

namespace libvelmoran::common {

// Started as the per-user server: the first argument is "--server".
bool is_server();
// Started without an option: no first argument, or one not beginning with "--".
bool launched_without_option();

}  // namespace libvelmoran::common
