/*
 * Splits a URL text into scheme, user information, host, port and remaining text, normalises the
 * pieces and can join them again. parse_url cleans the text and cuts it up from the left, then
 * hands the host to parse_host, which tells IPv6, opaque, IPv4 and domain hosts apart and returns
 * the kind with the serialised form. A failure comes back as a UrlError, with no partial Url.
 * Url::serialize adds no encoding or brackets of its own: it relies on the parser having stored
 * the fields in their final form.
 */
#include "url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace vumo_common {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The userinfo percent-encode set of the standard.
bool in_userinfo_set(unsigned char c) {
  if (c < 0x20 || c >= 0x7f) return true;
  // '%' is not listed, so an escape already in the text, such as %40, stays as it is instead of
  // turning into %2540.
  static constexpr std::string_view set = " \"#<>?`{}/:;=@[\\]^|";
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that the shift gives an index from 0 to 15 for bytes above
  // 0x7F too: 0xC3 becomes %C3.
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Space and '%' pass unchanged; control characters, DEL and non-ASCII bytes are encoded.
bool in_c0_set(unsigned char c) {
  return c < 0x20 || c >= 0x7f;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the '%' is copied as plain text: "%4"
    // and "%zz" come out unchanged, while "%41" gives 4 * 16 + 1 = 65, an 'A'.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_host_char(char c) {
  // The explicit length is needed because the set starts with a NUL, at which a plain literal
  // would end.
  static constexpr std::string_view set{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return set.find(c) != std::string_view::npos;
}

bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The host has been decoded once by now, so a '%' still in it is a broken or doubled escape:
  // "%2541" decodes to "%41" and is refused.
  return forbidden_host_char(c) || u < 0x20 || u == 0x7f || c == '%';
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part is no number, so "1..2" fails. A bare "0x" is empty only after its prefix is cut
  // off, and reads as 0.
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    // hex_value also knows letters, so the base decides: the '8' of octal "08" and an 'a' in a
    // decimal part are refused.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so value stays below about 2^40 and the next multiplication, by 16
    // at most, cannot overflow 64 bits. The exact limit of the part is left to parse_ipv4.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

tl::expected<std::string, UrlError> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::string_view rest = host;
  for (;;) {
    auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // One trailing dot is allowed. Any other empty part stays in the list and is refused by
  // ipv4_number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return tl::unexpected(UrlError{"invalid IPv4 address"});
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return tl::unexpected(UrlError{"invalid IPv4 address"});
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return tl::unexpected(UrlError{"invalid IPv4 address"});
  // With n parts the last one covers 5 - n bytes: the limit is 2^32 for one part, 2^24 for two and
  // 2^8 for four.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return tl::unexpected(UrlError{"invalid IPv4 address"});
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Going to bytes and back gives equal addresses one spelling: "0:0:0:0:0:0:0:1" becomes "[::1]".
// Zone identifiers are refused by the '%' test.
tl::expected<std::string, UrlError> parse_ipv6(std::string_view inside) {
  std::string text(inside);
  unsigned char bytes[16];
  if (text.find('%') != std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1)
    return tl::unexpected(UrlError{"invalid IPv6 address"});
  char out[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, bytes, out, sizeof out);
  return "[" + std::string(out) + "]";
}

struct ParsedHost {
  UrlHostKind kind;
  std::string text;
};

// Brackets are tested first, whatever the scheme. After that, hosts of schemes that are not
// special stay opaque: they are neither decoded nor lower-cased, and "127.1" is no IPv4 address
// there.
tl::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, so the cut below has at least two characters to remove.
    if (input.back() != ']') return tl::unexpected(UrlError{"invalid IPv6 address"});
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return tl::unexpected(v6.error());
    return ParsedHost{UrlHostKind::Ipv6, *v6};
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(c)) return tl::unexpected(UrlError{"invalid domain character"});
    return ParsedHost{UrlHostKind::Opaque, percent_encode(input, in_c0_set)};
  }
  // Decoding comes before the character checks so that they see the real characters: "a%2Fb" turns
  // into "a/b" and is refused.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return tl::unexpected(UrlError{"invalid international domain name"});
    c = lower(c);
  }
  if (domain.empty()) return tl::unexpected(UrlError{"empty host"});
  for (char c : domain)
    if (forbidden_domain_char(c)) return tl::unexpected(UrlError{"invalid domain character"});
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return tl::unexpected(v4.error());
    return ParsedHost{UrlHostKind::Ipv4, *v4};
  }
  return ParsedHost{UrlHostKind::Domain, domain};
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::host_unbracketed() const {
  if (host_kind == UrlHostKind::Ipv6 && host.size() >= 2) return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    if (rest.empty() && is_special(scheme)) out += "/";
  }
  return out + rest;
}

tl::expected<Url, UrlError> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // The views taken below point into this string, so it must stay unchanged while they are in use.
  // The fields of url get copies.
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return tl::unexpected(UrlError{"relative URL without a base"});
  while (i < input.size() &&
         (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
    ++i;
  if (i >= input.size() || input[i] != ':') return tl::unexpected(UrlError{"relative URL without a base"});
  for (std::size_t k = 0; k < i; ++k) url.scheme += lower(input[k]);
  std::string_view rest = std::string_view(input).substr(i + 1);
  const bool special = is_special(url.scheme);

  // Special schemes take any number of slashes or backslashes here, even none: "http:/a" and
  // "http:a" both name the host a.
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    url.rest = percent_encode(rest, in_c0_set);  // an opaque path: no host
    return url;
  }

  const auto end = rest.find_first_of(special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, end);
  url.rest = end == std::string_view::npos ? "" : percent_encode(rest.substr(end), in_c0_set);
  // The last '@' ends the user information, and earlier ones belong to it: "a@b@host" gives the
  // username "a%40b" and the host "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos)
      url.password = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
    if (authority.empty()) return tl::unexpected(UrlError{"empty host"});
  }
  // The port's colon is the first one outside brackets.
  std::size_t colon = std::string_view::npos;
  // Keeps the colons of an IPv6 address out of the search: in "[::1]:8080" the loop stops at index
  // 5.
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    if (authority[k] == ']') in_brackets = false;
    if (authority[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return tl::unexpected(UrlError{"invalid port number"});
        port = port * 10 + (c - '0');
        // Testing after each digit also keeps the number from overflowing, however many digits
        // follow.
        if (port > 65535) return tl::unexpected(UrlError{"invalid port number"});
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  if (host_text.empty()) {
    if (special || colon != std::string_view::npos || !url.username.empty())
      return tl::unexpected(UrlError{"empty host"});
    url.host_kind = UrlHostKind::Opaque;  // "scheme://": a host, but an empty one
    return url;
  }
  auto host = parse_host(host_text, special);
  if (!host) return tl::unexpected(host.error());
  url.host_kind = host->kind;
  url.host = std::move(host->text);
  return url;
}

}  // namespace vumo_common
