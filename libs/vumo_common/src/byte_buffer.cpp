/*
 * Manages the storage behind the buffers: copying data into standalone pieces and making room for
 * appended bytes. Growth either moves the content to the front of a block nobody shares or copies
 * it to a new block, leaving pieces split off earlier untouched.
 */
#include "byte_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vumo_common {

Bytes Bytes::copy_of(std::span<const std::uint8_t> data) {
  if (data.size() <= kInline) {
    Bytes piece;
    if (!data.empty()) std::memcpy(piece.inline_, data.data(), data.size());
    piece.size_ = data.size();
    return piece;
  }
  BytesMut buffer(data.size());
  buffer.append(data);
  return buffer.split_to(data.size());
}

Bytes Bytes::copy_of(std::string_view text) {
  return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Bytes::truncate(std::size_t n) {
  assert(n <= size_);
  size_ = std::min(n, size_);
}

BytesMut::BytesMut(std::size_t capacity) {
  if (capacity > 0) reallocate(capacity);
}

void BytesMut::reallocate(std::size_t capacity) {
  auto fresh = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
  const std::size_t n = size();
  if (n > 0) std::memcpy(fresh.get(), data(), n);
  // Replaced only after the copy, which reads the old block; pieces that share that block keep it
  // alive.
  storage_ = std::move(fresh);
  capacity_ = capacity;
  head_ = 0;
  tail_ = n;
}

void BytesMut::grow(std::size_t additional) {
  const std::size_t n = size();
  // An owned block with room once its content moves to the front is kept: a new
  // one would cost the same copy, and fresh pages besides.
  if (storage_.use_count() == 1 && capacity_ - n >= additional) {
    // The old and new ranges may overlap, hence memmove.
    if (n > 0 && head_ > 0) std::memmove(storage_.get(), data(), n);
    head_ = 0;
    tail_ = n;
    return;
  }
  // With 100 bytes held, a capacity() of 128 and 50 more wanted, this takes max(150, 256) = 256.
  reallocate(std::max(n + additional, capacity() * 2));
}

void BytesMut::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // May move the storage, so the input must not point into this buffer.
  reserve(bytes.size());
  std::memcpy(storage_.get() + tail_, bytes.data(), bytes.size());
  tail_ += bytes.size();
}

void BytesMut::append(std::string_view text) {
  append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vumo_common
