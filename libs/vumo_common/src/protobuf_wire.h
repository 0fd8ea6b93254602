// The few Protocol Buffers wire primitives shared by our message codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vumo_common::protobuf_wire {

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// At most ten bytes and 64 bits; false on anything else or on truncation.
inline bool read_varint(Cursor& c, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 10 && c.p < c.end; ++i) {
    const std::uint8_t b = *c.p++;
    if (i == 9 && b > 1) return false;
    value |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

inline void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void put_tag(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint32_t wire) {
  put_varint(out, (std::uint64_t{number} << 3) | wire);
}

inline void put_bytes(std::vector<std::uint8_t>& out, std::uint32_t number, std::string_view bytes) {
  put_tag(out, number, 2);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace vumo_common::protobuf_wire
