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

TEST_F(TlsMemory, KeyIsTheAuthorityOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@Host.example:8443/path/x?q=1", "Host.example:8443"},
      {"wss://Host.example:8443", "Host.example:8443"},
      {"https://host.example?x=/y", "host.example"},
      {"host.example", "host.example"},
      {"a@b@host/x", "b@host"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(url_authority(url), key) << url;

  tls_cache_kind("https://user:pw@Host.example:8443/path/x?q=1", TlsType::NativeTls, false);
  EXPECT_EQ(tls_cached_kind("wss://Host.example:8443/ws/id"), TlsType::NativeTls);
  EXPECT_EQ(tls_cached_kind("Host.example"), std::nullopt);
  tls_cache_kind("host.example", TlsType::Corels, false);
  EXPECT_EQ(tls_cached_kind("host.example"), TlsType::Corels);
  EXPECT_EQ(tls_cached_kind("wss://Host.example:8443"), TlsType::NativeTls);
}

TEST_F(TlsMemory, PlainUrlsAreNeverRecorded) {
  for (const char* url : {"http://h:1/x", "ws://h:1"}) {
    tls_cache_kind(url, TlsType::Corels, false);
    EXPECT_EQ(tls_cached_kind(url), TlsType::Plain);
  }
  EXPECT_EQ(tls_cached_kind("https://h:1"), std::nullopt);
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(tls_insecure_fallback_allowed("ws://h:1"), false);
}

TEST_F(TlsMemory, LeniencyCountsOnlyUnderTheExactOption) {
  const std::string url = "https://h.example:443/x";
  EXPECT_EQ(tls_insecure_fallback_allowed(url), false);
  // Remembered only when the user allowed the insecure fallback.
  tls_cache_kind(url, TlsType::Corels, true);
  EXPECT_EQ(tls_cached_kind(url), std::nullopt);

  config::config_set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(tls_insecure_fallback_allowed(url), std::nullopt);
  tls_cache_kind(url, TlsType::Corels, true);
  EXPECT_EQ(tls_cached_kind(url), TlsType::Corels);
  EXPECT_EQ(tls_insecure_fallback_allowed(url), true);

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
