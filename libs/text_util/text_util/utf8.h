// UTF-8 for text that arrives as bytes (files, wire messages, decrypted secrets,
// paths): checks, lossy repair, and encoding of one scalar value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text_util {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for ASCII),
// or 0 when none does: overlong forms, surrogates and values past U+10FFFF are refused.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD, one replacement per maximal invalid prefix.
std::string utf8_lossy(std::string_view bytes);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// Appends the UTF-8 form of a scalar value (the caller has checked it is one).
void append_utf8(std::string& out, char32_t scalar);

}  // namespace text_util
