/*
 * Splits the text of an absolute URL into its parts, or answers with a short error text. parse_url
 * works from left to right, cutting authority, path, query and fragment off the front of a
 * shrinking view once the scheme is read. The helpers each settle one piece: parse_host checks the
 * host, normalise_path resolves dot segments, and encode escapes what a given part may not hold.
 * Whether the scheme is special is decided early, because it changes how backslashes, hosts, empty
 * paths and queries are treated. No mutable state is kept between calls.
 */
#include <libvelmoran/updater/url.h>

#include <charconv>
#include <vector>

namespace libvelmoran::updater {

namespace {

using Parsed = tl::expected<Url, std::string>;

// The returned value converts to both result types used here, the one holding a Url and the one
// holding a string, so parsers of either kind can return it directly.
tl::unexpected<std::string> fail(const char* text) {
  return tl::unexpected(std::string(text));
}

// Plain ASCII comparisons: unlike the functions of <cctype> they do not depend on the locale and
// accept a negative char.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_hex(char c) {
  return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
// "file" is named apart because it is special yet has no default port.
bool is_special(std::string_view scheme) {
  return default_port(scheme) || scheme == "file";
}

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo, C0 };

// "%" is in none of the sets, so an escape already present in the input passes through and is not
// escaped twice. Control characters, DEL and non-ASCII bytes are escaped whatever the set.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return needs_encoding(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Without the cast a byte above 0x7f could be negative and index before the table. Byte 0xC3
    // gives the indexes 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it is. For "%41" i + 2 is 2 and the size is
    // 3, so an escape at the very end is still decoded.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      unsigned value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Dotted decimal only; the other numeric forms the standard accepts never name
// a release host, so they are refused.
tl::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed: "1.2.3.4." splits into five parts, and the empty fifth is dropped
  // here. The dot itself is taken off the result at the end.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.size() != 4) return fail("invalid IPv4 address");
  for (auto part : parts) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is not a digit, so comparing end with the end
    // of the part is what refuses "1x". A leading zero is refused because "010" means 8 to readers
    // that take it as octal.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255 ||
        (part.size() > 1 && part.front() == '0')) {
      return fail("invalid IPv4 address");
    }
  }
  std::string out(host);
  if (out.back() == '.') out.pop_back();
  return out;
}

tl::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // The size test refuses "[]", which has nothing between its brackets. The brackets stay in the
    // result, so "[FE80::1]" becomes "[fe80::1]".
    if (input.size() < 3 || input.back() != ']') return fail("invalid IPv6 address");
    std::string out = "[";
    for (char c : input.substr(1, input.size() - 2)) {
      if (!is_hex(c) && c != ':' && c != '.') return fail("invalid IPv6 address");
      out += lower(c);
    }
    return out + "]";
  }
  if (!special) {
    for (char c : input) {
      if (c != '%' && forbidden_domain_char(static_cast<unsigned char>(c)) && c != ' ')
        return fail("invalid domain character");
    }
    return encode(input, EncodeSet::C0);
  }
  // Decoding comes before the checks, so an escaped delimiter such as "%2F" is refused like a
  // plain one, and "ex%41mple.com" comes out as "example.com". Decoding happens once: "%2541"
  // leaves "%41", whose "%" is then refused.
  const std::string decoded = percent_decode(input);
  std::string host;
  for (char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x7f) return fail("invalid international domain name");
    if (forbidden_domain_char(u)) return fail("invalid domain character");
    host += lower(c);
  }
  if (host.empty()) return fail("empty host");
  // A host whose last label is numeric is an address.
  std::string_view last = host;
  // The trailing dot is set aside for this look at the last label, so "10.0.0.1." yields "1" and
  // goes to parse_ipv4. back() is valid because an empty host was refused above.
  if (last.back() == '.') last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  if (!last.empty() && (is_digit(last.front()))) return parse_ipv4(host);
  return host;
}

// The path's segments with "." and ".." applied, as the standard does.
std::string normalise_path(std::string_view raw, bool special) {
  auto is_single_dot = [](std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto is_double_dot = [](std::string_view s) {
    // The bounds are the lengths of ".." and "%2e%2e", so longer segments are not copied just to
    // be compared.
    if (s.size() < 2 || s.size() > 6) return false;
    std::string t;
    for (char c : s) t += lower(c);
    return t == ".." || t == ".%2e" || t == "%2e." || t == "%2e%2e";
  };
  std::vector<std::string> segments;
  std::string_view rest = raw;
  // The leading slash would otherwise produce an empty first segment; the loop at the end writes a
  // slash before each segment anyway.
  if (!rest.empty() && (rest.front() == '/' || (special && rest.front() == '\\'))) rest.remove_prefix(1);
  for (;;) {
    size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    const std::string_view segment = rest.substr(0, end);
    const bool last = end == rest.size();
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // becomes "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

tl::expected<Url, std::string> parse_url(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Tabs and line breaks are removed wherever they stand, even inside the scheme or host. The
  // views taken below point into this copy, so it must stay unchanged while they are in use.
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  size_t i = 0;
  if (text.empty() || !is_alpha(text[0])) return fail("relative URL without a base");
  while (i < text.size() &&
         (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    url.scheme += lower(text[i]);
    ++i;
  }
  // Text such as "example.com/a" ends here: the scheme loop stops at the slash, not at a colon.
  if (i == text.size() || text[i] != ':') return fail("relative URL without a base");
  ++i;
  const bool special = is_special(url.scheme);
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  std::string_view rest = std::string_view(text).substr(i);
  const bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (has_authority) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" ends the credentials, so "a@b@host" has the user name "a%40b". Within them the
    // first colon separates the password, which may therefore hold further colons.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const size_t colon = userinfo.find(':');
      url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
      if (colon != std::string_view::npos)
        url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return fail("invalid credentials");
    }
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside brackets belong to the address. In "[::1]:8080" the port's colon is the one at
    // index 5.
    for (size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') in_brackets = true;
      if (authority[k] == ']') in_brackets = false;
      if (authority[k] == ':' && !in_brackets) {
        colon = k;
        break;
      }
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      const std::string_view port_text = authority.substr(colon + 1);
      if (host_text.empty()) return fail("empty host");
      if (!port_text.empty()) {
        uint32_t port = 0;
        for (char c : port_text) {
          if (!is_digit(c)) return fail("invalid port number");
          port = port * 10 + static_cast<uint32_t>(c - '0');
          // Checking after each digit keeps the value small enough that the next multiplication
          // cannot overflow, however long the text is.
          if (port > 65535) return fail("invalid port number");
        }
        if (default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
      }
    }
    if (host_text.empty()) {
      if (special && url.scheme != "file") return fail("empty host");
      // An empty host is accepted only when there is nothing that would need one, neither
      // credentials nor a port. It is stored as empty text, which differs from the unset host of a
      // URL without an authority.
      if (!url.username.empty() || !url.password.empty() || url.port) return fail("empty host");
      url.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return tl::unexpected(host.error());
      url.host = *host;
    }
  }

  size_t path_end = 0;
  while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#') ++path_end;
  const std::string_view path = rest.substr(0, path_end);
  rest.remove_prefix(path_end);
  if (has_authority || (!path.empty() && path.front() == '/')) {
    url.path = (path.empty() && !special) ? "" : normalise_path(path, special);
  } else {
    // An opaque path, as in "mailto:a/../b", is not split into segments, so its dots stay.
    url.path = encode(path, EncodeSet::C0);
  }
  if (!rest.empty() && rest.front() == '?') {
    const size_t hash = rest.find('#');
    // The text starts after the "?", so its length is hash - 1: in "?a=1#x" the "#" is at 4 and
    // three characters are taken. A bare "?" gives a query that is present but empty.
    url.query = encode(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                       special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#') url.fragment = encode(rest.substr(1), EncodeSet::Fragment);
  return url;
}

}  // namespace libvelmoran::updater
