/*
 * Turns the configuration records into one-line texts for logging, with secrets replaced by a
 * fixed mask. The debug_string overloads build on the same helpers, and the Config2 form embeds
 * the Socks5Server form, so the proxy password is masked there as well.
 */
#include <vumo_common/config/records.h>

#include <fmt/format.h>

namespace vumo_common::config {
namespace {

// An empty secret is shown as empty, anything else only as masked.
std::string masked(bool empty) {
  return empty ? "\"\"" : "<masked>";
}

std::string quoted(std::string_view text) {
  // The {:?} format adds quotes and escapes control characters, so a line break inside a value
  // cannot split the log line.
  return fmt::format("{:?}", text);
}

// Option values whose key names a password are secrets too.
bool secret_option(std::string_view key) {
  // This matches anywhere in the key, so "temporary-password-length" is masked just like
  // "proxy-password".
  return key.find("password") != std::string_view::npos;
}

template <class Map, class Value>
std::string map_form(const Map& map, Value value) {
  std::string out = "{";
  for (const auto& [key, v] : map) {
    // A size of 1 means that only the opening brace is there, so the first entry gets no
    // separator: {"a": true, "b": false}.
    if (out.size() > 1) out += ", ";
    out += quoted(key) + ": " + value(key, v);
  }
  return out + "}";
}

}  // namespace

std::string debug_string(const Config& c) {
  // Doubled braces print as single ones. The key pair is shown as empty only when both halves are.
  return fmt::format(
      "Config {{ id: {}, enc_id: {}, password: {}, salt: {}, key_pair: {}, key_confirmed: {}, "
      "keys_confirmed: {} }}",
      quoted(c.id), quoted(c.enc_id), masked(c.password.empty()), masked(c.salt.empty()),
      masked(c.key_pair.first.empty() && c.key_pair.second.empty()), c.key_confirmed,
      map_form(c.keys_confirmed,
               [](const std::string&, bool v) { return std::string(v ? "true" : "false"); }));
}

std::string debug_string(const Socks5Server& s) {
  return fmt::format("Socks5Server {{ proxy: {}, username: {}, password: {} }}", quoted(s.proxy),
                     quoted(s.username), masked(s.password.empty()));
}

std::string debug_string(const Config2& c) {
  return fmt::format(
      "Config2 {{ rendezvous_server: {}, nat_type: {}, serial: {}, unlock_pin: {}, trusted_devices: {}, "
      "socks: {}, "
      "options: {} }}",
      quoted(c.rendezvous_server), c.nat_type, c.serial, masked(c.unlock_pin.empty()),
      masked(c.trusted_devices.empty()), c.socks ? debug_string(*c.socks) : std::string("None"),
      map_form(c.options, [](const std::string& key, const std::string& v) {
        return secret_option(key) ? masked(v.empty()) : quoted(v);
      }));
}

std::string debug_string(const LocalConfig& c) {
  // The closing bracket of this list stands in the format string below.
  std::string fav = "[";
  for (const auto& f : c.fav) fav += (fav.size() > 1 ? ", " : "") + quoted(f);
  const auto plain = [](const std::string& key, const std::string& v) {
    return secret_option(key) ? masked(v.empty()) : quoted(v);
  };
  return fmt::format(
      "LocalConfig {{ remote_id: {}, kb_layout_type: {}, size: [{}, {}, {}, {}], fav: {}], options: {}, "
      "ui_options: {} "
      "}}",
      quoted(c.remote_id), quoted(c.kb_layout_type), c.size[0], c.size[1], c.size[2], c.size[3], fav,
      map_form(c.options, plain), map_form(c.ui_options, plain));
}

}  // namespace vumo_common::config
