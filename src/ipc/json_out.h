// The compact JSON output of the IPC message writer: no blank anywhere, strings
// with the minimal escapes, integers in plain decimal, single-precision numbers in
// their shortest form. Texts that are not valid UTF-8 cannot be written; the
// first such text marks the output as failed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace libvelmoran::ipc::json {

class Out {
 public:
  explicit Out(std::string& buffer) : s_(buffer) {}

  bool ok() const { return error_ == nullptr; }
  const char* error() const { return error_; }
  void set_error(const char* error) {
    if (!error_) error_ = error;
  }

  void raw(char c) { s_.push_back(c); }
  void raw(std::string_view text) { s_.append(text); }
  // A JSON string; fails the output for text that is not valid UTF-8.
  void string(std::string_view text);
  void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }
  void null() { raw("null"); }
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  template <class T>
  requires std::is_integral_v<T>
  void integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      signed_integer(value);
    } else {
      unsigned_integer(value);
    }
  }
  // Shortest decimal that reads back to the same value, whole numbers with ".0",
  // and null when the value is not finite.
  void float32(float value);
  // A JSON array of the bytes in decimal.
  void bytes(std::span<const std::uint8_t> data);
  // `,` unless this is the first member of the object, then `"name":`.
  void member(std::string_view name, bool& first);

 private:
  std::string& s_;
  const char* error_ = nullptr;
};

}  // namespace libvelmoran::ipc::json
