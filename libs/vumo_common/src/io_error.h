// The error of byte-stream operations: a kind to branch on and the text that
// callers log or show. Socket failures keep their system error code.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace vumo_common {

enum class IoErrorKind {
  Other,
  InvalidInput,
  InvalidData,
  WriteZero,
  TimedOut,
  UnexpectedEof,
  Os,  // a socket or file failure; see code()
};

class IoError {
 public:
  IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static IoError from_code(std::error_code code) { return IoError(code); }
  static IoError timed_out() { return IoError(IoErrorKind::TimedOut, "deadline has elapsed"); }

  IoErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::error_code code() const { return code_; }

 private:
  explicit IoError(std::error_code code) : kind_(IoErrorKind::Os), message_(code.message()), code_(code) {}

  IoErrorKind kind_;
  std::string message_;
  std::error_code code_;
};

}  // namespace vumo_common
