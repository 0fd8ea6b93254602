// Byte buffers for framed connections. A BytesMut is the growable read or write
// buffer of a connection; Bytes is a piece split off its front that shares the
// same storage, so a received frame is handed on without copying.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace vumo_common {

class BytesMut;

class Bytes {
 public:
  // Pieces up to this size are held in the object itself: splitting one off a
  // buffer then costs a short copy instead of two atomic count changes.
  static constexpr std::size_t kInline = 64;

  Bytes() = default;
  Bytes(const Bytes& other) : storage_(other.storage_), size_(other.size_) { take_place(other); }
  Bytes(Bytes&& other) noexcept : storage_(std::move(other.storage_)), size_(std::exchange(other.size_, 0)) {
    take_place(other);
    other.data_ = other.inline_;
  }
  Bytes& operator=(const Bytes& other) {
    if (this != &other) {
      storage_ = other.storage_;
      size_ = other.size_;
      take_place(other);
    }
    return *this;
  }
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      storage_ = std::move(other.storage_);
      size_ = std::exchange(other.size_, 0);
      take_place(other);
      other.data_ = other.inline_;
    }
    return *this;
  }
  ~Bytes() = default;

  // Drops `skip` bytes off the front of from, then moves the next n into the new
  // piece: from.consume(skip) and from.split_to(n) in one, built where the piece
  // is to live. The caller makes sure that skip + n <= from.size().
  Bytes(BytesMut& from, std::size_t skip, std::size_t n);

  static Bytes copy_of(std::span<const std::uint8_t> data);
  static Bytes copy_of(std::string_view text);

  const std::uint8_t* data() const { return data_; }
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  std::span<std::uint8_t> span() { return {data(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size_}; }
  // Keeps the first n bytes (n <= size()).
  void truncate(std::size_t n);

 private:
  friend class BytesMut;

  // After storage_ is set: the other's place in shared storage, or a copy of its
  // inline bytes.
  void take_place(const Bytes& other) {
    if (other.data_ != other.inline_) {
      data_ = other.data_;
    } else {
      data_ = inline_;
      std::memcpy(inline_, other.inline_, kInline);
    }
  }

  std::shared_ptr<std::uint8_t[]> storage_;  // none while the bytes are inline
  std::uint8_t* data_ = inline_;
  std::size_t size_ = 0;
  std::uint8_t inline_[kInline];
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
  // Moves the first n bytes out; only a piece short enough to be inline is copied.
  Bytes split_to(std::size_t n) { return Bytes(*this, 0, n < size() ? n : size()); }
  void clear() { consume(size()); }

 private:
  friend class Bytes;
  void grow(std::size_t additional);
  void reallocate(std::size_t capacity);

  // Bytes before head_ may belong to pieces split off earlier: while the storage
  // is shared they are never written again.
  std::shared_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

inline Bytes::Bytes(BytesMut& from, std::size_t skip, std::size_t n) {
  assert(skip + n <= from.size());
  const std::size_t start = from.head_ + skip;
  size_ = n;
  if (n <= kInline) {
    // The whole inline room in one fixed-size copy when the storage reaches
    // that far: the bytes past the piece are never read.
    if (start + kInline <= from.capacity_)
      std::memcpy(inline_, from.storage_.get() + start, kInline);
    else if (n > 0)
      std::memcpy(inline_, from.storage_.get() + start, n);
    from.head_ = start + n;
    if (from.head_ == from.tail_ && from.storage_.use_count() == 1) from.head_ = from.tail_ = 0;
    return;
  }
  storage_ = from.storage_;
  data_ = storage_.get() + start;
  from.head_ = start + n;
}

}  // namespace vumo_common
