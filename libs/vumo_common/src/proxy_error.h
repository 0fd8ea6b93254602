// The errors of proxy work: ProxyError with its kinds and texts, and the errors
// of the SOCKS5 client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vumo_common/io_error.h>

namespace vumo_common {

enum class ProxyErrorKind {
  IoError,
  TargetParseError,
  HttpParseError,
  MaximumResponseHeaderLengthExceeded,
  EndOfFile,
  UrlBadScheme,
  UrlParseScheme,
  NoHttpCode,
  HttpCode200,
  AddressResolutionFailed,
  NativeTlsError,
};

class ProxyError {
 public:
  static ProxyError io(IoError error);
  static ProxyError target_parse(std::string text);
  static ProxyError http_parse(std::string reader_error);
  static ProxyError header_too_long(std::size_t length);
  static ProxyError end_of_file();
  static ProxyError url_bad_scheme(std::string text);
  static ProxyError url_parse(std::string reader_error);
  static ProxyError no_http_code();
  static ProxyError http_code(std::uint16_t status);
  static ProxyError address_resolution(std::string host);
  static ProxyError native_tls(std::string tls_error);

  ProxyErrorKind kind() const { return kind_; }
  // "The HTTP code is not equal 200: 407", ...
  std::string text() const;
  // The kind's name, as in "HttpCode200".
  std::string_view kind_name() const;
  const std::optional<IoError>& io_error() const { return io_; }
  std::uint64_t number() const { return number_; }
  const std::string& detail() const { return detail_; }

 private:
  ProxyError(ProxyErrorKind kind, std::string detail, std::uint64_t number = 0)
      : kind_(kind), detail_(std::move(detail)), number_(number) {}

  ProxyErrorKind kind_;
  std::string detail_;
  std::uint64_t number_ = 0;
  std::optional<IoError> io_;
};

enum class Socks5ErrorKind {
  Io,  // the connection to the proxy failed
  ProxyServerUnreachable,
  InvalidResponseVersion,
  NoAcceptableAuthMethods,
  UnknownAuthMethod,
  Reply,  // a reply code of RFC 1928 other than success
  InvalidReservedByte,
  UnknownAddressType,
  AuthorizationRequired,
  InvalidAuthValues,
  PasswordAuthFailure,
  InvalidTarget,
};

struct Socks5Error {
  Socks5ErrorKind kind;
  std::string message;  // the client's description, as callers see it
  std::uint8_t code = 0;
};

}  // namespace vumo_common
