/*
 * Decodes UTF-8 structure by one routine, scan, that the sequence length, validity check and lossy
 * repair all build on, so they agree on what is well formed. Counting and encoding stand apart and
 * rely on their caller for valid input.
 */
#include "text_util/utf8.h"

#include <cstdint>

namespace text_util {
namespace {

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or the broken prefix that one U+FFFD replaces
  bool valid;
};

// Needs i < text.size(), as the first byte is read unchecked. The returned length is at least 1,
// so loops that advance by it end.
Sequence scan(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Smaller second bytes would be overlong forms of values below U+0800; the F0 limit does the
    // same below U+10000, and the F4 limit stops at U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 upward cannot start a sequence.
    return {1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // The k bytes before the failure are the broken prefix; E2 82 at the end of the text gives 2.
    // The failing byte is left out, as it may start a sequence itself.
    if (i + k >= text.size() || byte(i + k) < min || byte(i + k) > max) return {k, false};
  }
  return {len, true};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const Sequence s = scan(text, i);
  return s.valid ? s.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = scan(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = scan(bytes, i);
    out.append(s.valid ? bytes.substr(i, s.length) : std::string_view("\xEF\xBF\xBD"));
    i += s.length;
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes are 10xxxxxx; counting the others counts one per sequence.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace text_util
