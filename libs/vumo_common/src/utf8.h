// UTF-8 checks for text that arrives as bytes (files, decrypted secrets, paths).
#pragma once

#include <string>
#include <string_view>

namespace vumo_common {

bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD, one replacement per maximal invalid prefix.
std::string utf8_lossy(std::string_view bytes);
// Number of Unicode scalar values in valid UTF-8 text.
size_t utf8_length(std::string_view text);

}  // namespace vumo_common
