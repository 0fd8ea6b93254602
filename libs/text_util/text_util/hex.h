// Lower-case hexadecimal text of bytes, and the grouped form of a 16-byte id.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text_util {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);
// 8-4-4-4-12 groups, as UUIDs are written.
std::string uuid_hex(std::span<const std::uint8_t, 16> bytes);

}  // namespace text_util
