// The part of the WHATWG URL Standard the proxy and TLS code needs: scheme,
// user information, host (domain, IPv4, IPv6 or opaque) and port, normalised as
// a browser would. Paths, queries and fragments are kept only as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vumo_common {

enum class UrlHostKind { None, Domain, Ipv4, Ipv6, Opaque };

struct Url {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded, as serialised
  std::string password;  // percent-encoded, as serialised
  UrlHostKind host_kind = UrlHostKind::None;
  std::string host;                   // serialised: lower-case domain, dotted IPv4, bracketed IPv6
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string rest;                   // path, query and fragment as given

  bool has_host() const { return host_kind != UrlHostKind::None; }
  // The host without brackets.
  std::string host_unbracketed() const;
  std::string serialize() const;
};

struct UrlError {
  std::string message;  // "relative URL without a base", "invalid port number", ...
};

std::optional<std::uint16_t> default_port(std::string_view scheme);
tl::expected<Url, UrlError> parse_url(std::string_view text);

}  // namespace vumo_common
