// Release versions compared as numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace vumo_common {

// "1.5.1" -> 1005010, "1.4.2-1" -> 1004021: every piece takes three decimal places,
// the last one is weighted by ten so that a numeric suffix lands in the units.
int64_t version_text_to_number(std::string_view text);

}  // namespace vumo_common
