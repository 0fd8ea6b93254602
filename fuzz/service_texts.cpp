// Texts the service takes from servers, settings and files, one reader per
// first byte: the rendezvous server key and its signed parameter record,
// server addresses and their WebSocket endpoints, the trusted-device list, log
// level filters, PEM trust roots, the keys of the TLS memory and URLs in
// texts bound for the log. None may crash; readers that write back must read
// their own output the same.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <stdlib.h>

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <vumo_common/api_request.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/trusted_devices.h>
#include <vumo_common/log.h>
#include <vumo_common/secure_tcp.h>
#include <vumo_common/server_address.h>
#include <vumo_common/tls.h>
#include <vumo_common/verifier.h>

using namespace vumo_common;

namespace {

void server_key_and_params(std::string_view text) {
  (void)decode_server_key(text);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto record = parse_key_exchange_params(bytes); record && record->server_public.size() > text.size())
    std::abort();
}

void addresses(std::string_view text) {
  // The rendezvous server's address comes after the first line feed.
  const std::size_t cut = text.find('\n');
  const std::string_view address = text.substr(0, cut);
  const std::string_view rendezvous = cut == std::string_view::npos ? "" : text.substr(cut + 1);
  if (auto split = split_host_port(address); split && split->second < 1) std::abort();
  (void)is_ipv4_text(address);
  (void)is_ipv6_text(address);
  (void)increase_port(address, -2);
  (void)increase_port(address, 2);
  (void)with_default_port(address, kRendezvousPort);
  (void)websocket_endpoint_url(address, rendezvous);
}

void trusted_devices(std::string_view text) {
  auto devices = config::trusted_devices_from_json(text);
  if (!devices) return;
  auto written = config::trusted_devices_to_json(*devices);
  if (!written) return;
  auto again = config::trusted_devices_from_json(*written);
  if (!again || *again != *devices) std::abort();
}

void level_spec(std::string_view text) {
  if (auto levels = log::LevelSpec::parse(text)) (void)levels->level_for("vumo_common::config::store");
  (void)log::parse_level(text);
}

void pem_roots(std::string_view text) {
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!store || !bio) std::abort();
  (void)add_pem_certificates(store, bio);
  BIO_free(bio);
  X509_STORE_free(store);
  ERR_clear_error();
}

void api_urls(std::string_view text) {
  (void)redact_urls_in(text);
  (void)is_api_server_url(text);
}

void tls_memory(std::string_view text) {
  const std::string key = url_authority(text);
  if (key.find_first_of("/?#") != std::string::npos) std::abort();  // only an authority is a key
  (void)is_plain_url(text);
  (void)tls_cached_kind(text);
}

// Settings are read from a home of its own, and WebSocket endpoints are on.
bool setup() {
  char home[] = "/tmp/glim-fuzz-home-XXXXXX";
  if (!::mkdtemp(home) || ::setenv("HOME", home, 1) != 0) std::abort();
  return config::seed_custom_settings({}, {{"allow-websocket", "Y"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0:
      server_key_and_params(text);
      break;
    case 1:
      addresses(text);
      break;
    case 2:
      trusted_devices(text);
      break;
    case 3:
      level_spec(text);
      break;
    case 4:
      pem_roots(text);
      break;
    case 5:
      tls_memory(text);
      break;
    default:
      api_urls(text);
  }
  return 0;
}
