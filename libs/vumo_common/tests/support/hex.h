// Hex texts for byte-exact expectations in tests.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vumo_common::testing_support {

// "A2 01 00" -> {0xA2, 0x01, 0x00}; spaces are ignored.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  // Holds the upper half of a byte, 0 to 15, while its second digit is awaited; -1 means none is
  // pending.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      throw std::invalid_argument("not hex");
    }
    if (high < 0) {
      high = v;
    } else {
      // For "A2", high is 10 and v is 2: 10 * 16 + 2 = 162, which is 0xA2.
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // "A2 0" ends here with high = 0, so the test has to include zero.
  if (high >= 0) throw std::invalid_argument("odd hex digit count");
  return bytes;
}

// {0xA2, 0x01} -> "A2 01"
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (auto b : bytes) {
    // Separating before each later byte leaves no trailing space.
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace vumo_common::testing_support
