// What a proxy or a proxy setting can hand the service: CONNECT answer heads,
// proxy addresses and destination texts. None may crash; a URL that parses must
// serialise to a text that parses to the same URL, and an accepted destination
// never carries characters that could break a request line.
#include <vumo_common/proxy.h>
#include <vumo_common/socket_client.h>
#include <vumo_common/url.h>

#include <cstdlib>
#include <string_view>

using namespace vumo_common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)check_connect_response(text);
      break;
    case 1: {
      auto url = parse_url(text);
      if (url && url->has_host()) {
        auto again = parse_url(url->serialize());
        if (!again || again->host != url->host || again->port != url->port) std::abort();
      }
      (void)redact_url(text);
      break;
    }
    default: {
      auto target = parse_connect_target(text);
      if (target) {
        auto [host, port] = connect_target_text(*target);
        if (host.find_first_of("\r\n ") != std::string::npos) std::abort();
      }
    }
  }
  return 0;
}
