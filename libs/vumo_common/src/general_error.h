// The service's general error: it owns one underlying error (an I/O error, a
// ProxyError, a SOCKS5 client error, a time-out or a message) and reads as its text.
#pragma once

#include <string>
#include <variant>

#include <vumo_common/io_error.h>
#include <vumo_common/proxy_error.h>

namespace vumo_common {

class GeneralError {
 public:
  using Source = std::variant<IoError, ProxyError, Socks5Error, std::string>;

  GeneralError(IoError error) : source_(std::move(error)) {}      // NOLINT: implicit on purpose
  GeneralError(ProxyError error) : source_(std::move(error)) {}   // NOLINT
  GeneralError(Socks5Error error) : source_(std::move(error)) {}  // NOLINT
  static GeneralError message(std::string text) { return GeneralError(Source(std::move(text))); }
  static GeneralError timed_out() { return GeneralError(IoError::timed_out()); }

  std::string text() const;
  const Source& source() const { return source_; }
  bool is_timeout() const;
  const ProxyError* proxy_error() const { return std::get_if<ProxyError>(&source_); }
  const Socks5Error* socks_error() const { return std::get_if<Socks5Error>(&source_); }
  const IoError* io_error() const { return std::get_if<IoError>(&source_); }

 private:
  explicit GeneralError(Source source) : source_(std::move(source)) {}
  Source source_;
};

inline GeneralError error_from_proxy_error(ProxyError error) {
  return GeneralError(std::move(error));
}
inline GeneralError error_from_socks_error(Socks5Error error) {
  return GeneralError(std::move(error));
}

// What a connect step answers for a "webrtc://" address: this build has no
// WebRTC transport.
inline GeneralError webrtc_unavailable_error() {
  return GeneralError::message("WebRTC transport is not available in this build");
}

inline std::string GeneralError::text() const {
  struct Visitor {
    std::string operator()(const IoError& e) const { return e.message(); }
    std::string operator()(const ProxyError& e) const { return e.text(); }
    std::string operator()(const Socks5Error& e) const { return e.message; }
    std::string operator()(const std::string& e) const { return e; }
  };
  return std::visit(Visitor{}, source_);
}

inline bool GeneralError::is_timeout() const {
  auto* io = std::get_if<IoError>(&source_);
  return io && io->kind() == IoErrorKind::TimedOut;
}

}  // namespace vumo_common
