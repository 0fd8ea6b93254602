// The TLS kind of a connection and the process-wide memory of which kind (and
// whether leniency towards invalid certificates) last worked for each server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vumo_common {

enum class TlsType : std::uint8_t {
  Plain = 0,      // no TLS
  NativeTls = 1,  // the system's profile: default policy and trust store
  Corels = 2,     // the built-in profile: modern suites, compiled-in plus system roots
};

// "Plain", "NativeTls" or "Corels".
std::string_view tls_type_name(TlsType kind);

// Unset: certificates must verify and a lenient retry is allowed; false: they
// must verify, no such retry; true: any certificate is accepted.
using AcceptInvalid = std::optional<bool>;

// The key of the memory: the parsed URL's host, and its port when that is not
// the scheme's default; text without "://" is read as an authority alone.
// Empty when the text gives no host: nothing is remembered for it.
std::string url_authority(std::string_view url);
// A "ws" or "http" URL, the scheme in any case.
bool is_plain_url(std::string_view url);

// Plain for "ws://" and "http://" URLs; else what was recorded for the URL's
// authority, if anything.
std::optional<TlsType> tls_cached_kind(std::string_view url);
// Always false unless the option "allow-insecure-tls-fallback" is exactly "Y";
// false for plain URLs; else the recorded leniency, or unset.
AcceptInvalid tls_insecure_fallback_allowed(std::string_view url);
// Records what worked. Plain URLs are never recorded, and neither is a
// connection that only worked leniently while the insecure fallback is off.
void tls_cache_kind(std::string_view url, TlsType kind, bool accept_invalid);
// Forgets everything recorded (the insecure-fallback option changed).
void reset_tls_cache();

}  // namespace vumo_common
