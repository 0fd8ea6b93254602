/*
 * Writes bytes as lower-case hex, two digits each with the high half first, so 0xab becomes "ab";
 * both public forms share append_byte.
 */
#include "text_util/hex.h"

namespace text_util {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

void append_byte(std::string& out, std::uint8_t b) {
  out += kDigits[b >> 4];
  out += kDigits[b & 0xf];
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_byte(out, b);
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string uuid_hex(std::span<const std::uint8_t, 16> bytes) {
  std::string out;
  // 16 bytes give 32 digits, and four hyphens make 36.
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before these byte indexes, after 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    append_byte(out, bytes[i]);
  }
  return out;
}

}  // namespace text_util
