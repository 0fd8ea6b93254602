// The URL parser the updater's address rules are written against: the WHATWG
// URL Standard's basic parser for absolute URLs (no base), as far as update
// addresses need it. Scheme and host come out lower-cased, a scheme's default
// port is dropped, and path, query and fragment are percent-encoded.
// International domain names are refused rather than converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace libvelmoran::updater {

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when none was given or it was the scheme's default
  std::string path;              // "/a/b" for hierarchical URLs; the opaque text otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The error is the parser's own short text ("relative URL without a base", ...).
tl::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace libvelmoran::updater
