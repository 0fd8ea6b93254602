/*
 * Checks how TLS results are remembered per host: the key taken from a URL, the kind stored under
 * it, and whether an insecure fallback may be used. The fixture adds a cache reset on both sides
 * of the temporary home, since the tests reuse host names and would otherwise see each other's
 * entries.
 */
#include <vumo_common/tls.h>

#include <gtest/gtest.h>

#include <vumo_common/config/service_settings.h>

#include "support/temp_home.h"

namespace vumo_common {
namespace {

class TlsMemory : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    reset_tls_cache();
  }
  void TearDown() override {
    reset_tls_cache();
    TempHome::TearDown();
  }
};

TEST_F(TlsMemory, KeyIsTheAuthorityOfTheParsedUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@Host.example:8443/path/x?q=1", "host.example:8443"},
      {"wss://Host.example:8443", "host.example:8443"},
      {"HTTPS://Host.Example:443/x", "host.example"},
      {"https://host.example?x=/y", "host.example"},
      {"https://good.example/x@evil.example", "good.example"},
      {"https://good.example?q=@evil.example", "good.example"},
      {"https://a@b@good.example/x", "good.example"},
      {"https://[::1]:8443/", "[::1]:8443"},
      {"host.example", "host.example"},
      {"host.example:8080", "host.example:8080"},
      {"https://", ""},
      {"https://bad host/", ""},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(url_authority(url), key) << url;

  tls_cache_kind("https://user:pw@Host.example:8443/path/x?q=1", TlsType::NativeTls, false);
  EXPECT_EQ(tls_cached_kind("wss://Host.example:8443/ws/id"), TlsType::NativeTls);
  // Without the port the key is "host.example", a different entry from "host.example:8443".
  EXPECT_EQ(tls_cached_kind("Host.example"), std::nullopt);
  tls_cache_kind("host.example", TlsType::Corels, false);
  EXPECT_EQ(tls_cached_kind("https://HOST.example:443/"), TlsType::Corels);
  // The entry just stored for the bare host leaves the one for port 8443 alone.
  EXPECT_EQ(tls_cached_kind("wss://Host.example:8443"), TlsType::NativeTls);

  // Filed under the host the URL names, not one in its path or query.
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  tls_cache_kind("https://good.example/x@evil.example", TlsType::NativeTls, true);
  EXPECT_EQ(tls_cached_kind("https://evil.example"), std::nullopt);
  EXPECT_EQ(tls_insecure_fallback_allowed("https://evil.example"), std::nullopt);
  EXPECT_EQ(tls_insecure_fallback_allowed("https://good.example"), true);
  // Nothing is remembered for a text that names no host.
  tls_cache_kind("https://", TlsType::NativeTls, false);
  EXPECT_EQ(tls_cached_kind("https://"), std::nullopt);
}

TEST_F(TlsMemory, PlainUrlsAreNeverRecorded) {
  for (const char* url : {"http://h:1/x", "ws://h:1", "HTTP://h:1/x", "Ws://h:1"}) {
    tls_cache_kind(url, TlsType::Corels, false);
    EXPECT_EQ(tls_cached_kind(url), TlsType::Plain);
  }
  // The plain URLs share this host and port, yet left no entry for it.
  EXPECT_EQ(tls_cached_kind("https://h:1"), std::nullopt);
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(tls_insecure_fallback_allowed("ws://h:1"), false);
}

TEST_F(TlsMemory, LeniencyCountsOnlyUnderTheExactOption) {
  const std::string url = "https://h.example:443/x";
  // With the option off the answer is a firm false; with it on, nullopt means that nothing has
  // been learned about the host yet.
  EXPECT_EQ(tls_insecure_fallback_allowed(url), false);
  // Remembered only when the user allowed the insecure fallback.
  tls_cache_kind(url, TlsType::Corels, true);
  EXPECT_EQ(tls_cached_kind(url), std::nullopt);

  config::config_set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(tls_insecure_fallback_allowed(url), std::nullopt);
  tls_cache_kind(url, TlsType::Corels, true);
  EXPECT_EQ(tls_cached_kind(url), TlsType::Corels);
  EXPECT_EQ(tls_insecure_fallback_allowed(url), true);

  // Only a capital "Y" switches the option on. The remembered leniency is still cached here, but
  // the option is consulted first and hides it.
  for (const char* off : {"y", "N", ""}) {
    config::config_set_option("allow-insecure-tls-fallback", off);
    EXPECT_EQ(tls_insecure_fallback_allowed(url), false) << off;
  }
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  tls_cache_kind(url, TlsType::NativeTls, false);  // a later success replaces both entries
  EXPECT_EQ(tls_insecure_fallback_allowed(url), false);
  reset_tls_cache();
  EXPECT_EQ(tls_cached_kind(url), std::nullopt);
  EXPECT_EQ(tls_insecure_fallback_allowed(url), std::nullopt);
}

}  // namespace
}  // namespace vumo_common
