// UTF-8 checks of the configuration store and transport: text_util's, under the
// names their callers use.
#pragma once

#include <text_util/utf8.h>

namespace vumo_common {

using text_util::is_valid_utf8;
using text_util::utf8_length;
using text_util::utf8_lossy;

}  // namespace vumo_common
