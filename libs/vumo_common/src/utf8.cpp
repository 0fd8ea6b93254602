/*
 * Checks, repairs and counts UTF-8 text. is_valid_utf8 and utf8_lossy share one scanner and
 * advance by the length it returns, which is at least 1, so their loops end on broken input too.
 */
#include "utf8.h"

#include <cstdint>

namespace vumo_common {
namespace {

struct Sequence {
  size_t length;  // bytes taken: the whole sequence, or the broken prefix that one U+FFFD replaces
  bool valid;
};

Sequence scan(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could start nothing but overlong forms, so they fall to the last branch along with
  // stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t k = 1; k < len; ++k) {
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // The byte that does not fit is left for the next scan: F0 9F 41 gives {2, false}, then 'A' is
    // read on its own.
    if (i + k >= text.size() || byte(i + k) < min || byte(i + k) > max) return {k, false};
  }
  return {len, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Sequence s = scan(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Sequence s = scan(bytes, i);
    out.append(s.valid ? bytes.substr(i, s.length) : std::string_view("\xEF\xBF\xBD"));
    i += s.length;
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // Skips continuation bytes, so the count equals the number of code points when the text is
    // valid.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace vumo_common
