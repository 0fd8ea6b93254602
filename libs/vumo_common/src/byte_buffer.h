// Byte buffers for framed connections. A BytesMut is the growable read or write
// buffer of a connection; Bytes is a piece split off its front that shares the
// same storage, so a received frame is handed on without copying.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vumo_common {

class Bytes {
 public:
  Bytes() = default;
  static Bytes copy_of(std::span<const std::uint8_t> data);
  static Bytes copy_of(std::string_view text);

  const std::uint8_t* data() const { return storage_.get() + offset_; }
  std::uint8_t* data() { return storage_.get() + offset_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  std::span<std::uint8_t> span() { return {data(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size_}; }
  // Keeps the first n bytes (n <= size()).
  void truncate(std::size_t n);

 private:
  friend class BytesMut;
  Bytes(std::shared_ptr<std::uint8_t[]> storage, std::size_t offset, std::size_t size)
      : storage_(std::move(storage)), offset_(offset), size_(size) {}

  std::shared_ptr<std::uint8_t[]> storage_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

class BytesMut {
 public:
  explicit BytesMut(std::size_t capacity = 0);

  const std::uint8_t* data() const { return storage_.get() + head_; }
  std::size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }
  // Bytes that fit without growing, counted from the front of the content.
  std::size_t capacity() const { return capacity_ - head_; }
  std::size_t spare() const { return capacity_ - tail_; }

  // Makes room for at least `additional` more bytes after the content.
  void reserve(std::size_t additional) {
    if (spare() < additional) grow(additional);
  }
  void append(std::span<const std::uint8_t> data);
  void append(std::string_view text);
  // Writable room after the content, for a socket read; commit() then takes what was written.
  std::span<std::uint8_t> spare_span() { return {storage_.get() + tail_, spare()}; }
  void commit(std::size_t n) {
    assert(n <= spare());
    tail_ += n < spare() ? n : spare();
  }
  // Drops n bytes from the front.
  void consume(std::size_t n) {
    assert(n <= size());
    head_ += n < size() ? n : size();
    // An emptied buffer that nobody else reads from starts again at the front.
    if (head_ == tail_ && storage_.use_count() == 1) head_ = tail_ = 0;
  }
  // Moves the first n bytes out without copying them.
  Bytes split_to(std::size_t n) {
    assert(n <= size());
    if (n > size()) n = size();
    Bytes piece(storage_, head_, n);
    head_ += n;
    return piece;
  }
  void clear() { consume(size()); }

 private:
  void grow(std::size_t additional);
  void reallocate(std::size_t capacity);

  // Bytes before head_ may belong to pieces split off earlier: while the storage
  // is shared they are never written again.
  std::shared_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace vumo_common
