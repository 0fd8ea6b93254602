/*
 * Builds proxy errors and puts them into words. Named factories are the way in, as the constructor
 * is private; each sets a kind with either a detail text or a number. text() then joins a fixed
 * phrase with whichever of the two its kind uses, and kind_name() gives the bare name.
 */
#include "proxy_error.h"

namespace vumo_common {

ProxyError ProxyError::io(IoError error) {
  // The message is copied into the detail before the error is moved into io_, so text() works like
  // the other kinds and callers can still inspect the original error.
  ProxyError out(ProxyErrorKind::IoError, error.message());
  out.io_ = std::move(error);
  return out;
}
ProxyError ProxyError::target_parse(std::string text) {
  return {ProxyErrorKind::TargetParseError, std::move(text)};
}
ProxyError ProxyError::http_parse(std::string reader_error) {
  return {ProxyErrorKind::HttpParseError, std::move(reader_error)};
}
// Keeps the length as a number with an empty detail; text() appends the number for this kind.
ProxyError ProxyError::header_too_long(std::size_t length) {
  return {ProxyErrorKind::MaximumResponseHeaderLengthExceeded, "", length};
}
ProxyError ProxyError::end_of_file() {
  return {ProxyErrorKind::EndOfFile, ""};
}
ProxyError ProxyError::url_bad_scheme(std::string text) {
  return {ProxyErrorKind::UrlBadScheme, std::move(text)};
}
ProxyError ProxyError::url_parse(std::string reader_error) {
  return {ProxyErrorKind::UrlParseScheme, std::move(reader_error)};
}
ProxyError ProxyError::no_http_code() {
  return {ProxyErrorKind::NoHttpCode, ""};
}
// Despite the kind's name, this holds a status other than 200: http_code(407) reads "The HTTP code
// is not equal 200: 407".
ProxyError ProxyError::http_code(std::uint16_t status) {
  return {ProxyErrorKind::HttpCode200, "", status};
}
ProxyError ProxyError::address_resolution(std::string host) {
  return {ProxyErrorKind::AddressResolutionFailed, std::move(host)};
}
ProxyError ProxyError::native_tls(std::string tls_error) {
  return {ProxyErrorKind::NativeTlsError, std::move(tls_error)};
}

std::string ProxyError::text() const {
  // No default case, so compilers can warn when a new kind is missing here. A new kind needs an
  // entry in kind_name() too.
  switch (kind_) {
    case ProxyErrorKind::IoError:
      return "IO Error: " + detail_;
    case ProxyErrorKind::TargetParseError:
      return "Target parse error: " + detail_;
    case ProxyErrorKind::HttpParseError:
      return "HTTP parse error: " + detail_;
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
      return "The maximum response header length is exceeded: " + std::to_string(number_);
    case ProxyErrorKind::EndOfFile:
      return "The end of file is reached";
    case ProxyErrorKind::UrlBadScheme:
      return "The url is error: " + detail_;
    case ProxyErrorKind::UrlParseScheme:
      return "The url parse error: " + detail_;
    case ProxyErrorKind::NoHttpCode:
      return "No HTTP code was found in the response";
    case ProxyErrorKind::HttpCode200:
      return "The HTTP code is not equal 200: " + std::to_string(number_);
    case ProxyErrorKind::AddressResolutionFailed:
      return "The proxy address resolution failed: " + detail_;
    case ProxyErrorKind::NativeTlsError:
      return "The native tls error: " + detail_;
  }
  // Reached only by a value outside the enumeration.
  return detail_;
}

// Returns views of string literals, which stay valid after the error object is gone.
std::string_view ProxyError::kind_name() const {
  switch (kind_) {
    case ProxyErrorKind::IoError:
      return "IoError";
    case ProxyErrorKind::TargetParseError:
      return "TargetParseError";
    case ProxyErrorKind::HttpParseError:
      return "HttpParseError";
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
      return "MaximumResponseHeaderLengthExceeded";
    case ProxyErrorKind::EndOfFile:
      return "EndOfFile";
    case ProxyErrorKind::UrlBadScheme:
      return "UrlBadScheme";
    case ProxyErrorKind::UrlParseScheme:
      return "UrlParseScheme";
    case ProxyErrorKind::NoHttpCode:
      return "NoHttpCode";
    case ProxyErrorKind::HttpCode200:
      return "HttpCode200";
    case ProxyErrorKind::AddressResolutionFailed:
      return "AddressResolutionFailed";
    case ProxyErrorKind::NativeTlsError:
      return "NativeTlsError";
  }
  return "";
}

}  // namespace vumo_common
