// The network side: the proxy setting, the API server, address tests, HTTP carried
// out for the windows, and the status queries.
#include <netdb.h>
#include <sys/socket.h>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/socks.h>

#include "family_util.h"

namespace standin_core {

namespace {

namespace config = vumo_common::config;
using json = nlohmann::json;

// Shown in place of a stored proxy password: the page needs to know that one is set, not
// what it is. Sent back unchanged for the same proxy, it keeps the stored one.
constexpr std::string_view kKeptPassword = "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";

constexpr int kApiPort = 21114;

// The host is kept without brackets, so code that builds a URL from an IPv6 host has to put them
// back.
struct HostPort {
  std::string host;
  int port = 0;  // 0: none given
};

// "host", "host:port", "[v6]:port" or a bare IPv6 address.
std::optional<HostPort> parseHostPort(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    // For "[::1]:21116" the closing bracket is at index 4, so three characters from index 1 give
    // the host "::1".
    HostPort out{text.substr(1, close - 1), 0};
    if (close + 1 == text.size()) return out;
    if (text[close + 1] != ':') return std::nullopt;
    const std::string port = text.substr(close + 2);
    // At most five digits reach std::stoi, so it can neither throw nor overflow; 99999 passes here
    // and is refused by the range check below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    out.port = std::stoi(port);
    return out.port > 0 && out.port < 65536 ? std::optional(out) : std::nullopt;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) return HostPort{text, 0};
  if (text.find(':', colon + 1) != std::string::npos) return HostPort{text, 0};  // a bare IPv6 address
  const std::string port = text.substr(colon + 1);
  if (colon == 0 || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  HostPort out{text.substr(0, colon), std::stoi(port)};
  // A written port 0 is refused, since 0 in the result already means that none was given.
  return out.port > 0 && out.port < 65536 ? std::optional(out) : std::nullopt;
}

// The colon is let through for IPv6 hosts. Slashes, spaces and a "%" zone suffix are refused, so
// "host/path" fails here although parseHostPort takes it as a host.
bool hostChars(const std::string& host) {
  for (unsigned char ch : host)
    if (!std::isalnum(ch) && ch != '.' && ch != '-' && ch != '_' && ch != ':') return false;
  return !host.empty();
}

// The empty text when the address can be used, else why not.
std::string testServer(const std::string& server, bool throughProxy) {
  const auto address = parseHostPort(server);
  if (!address || !hostChars(address->host)) return "Invalid server address: " + server;
  // Through a proxy the name is resolved on the far side.
  const auto socks = config::config_get_socks();
  // With a stored proxy address only the spelling of the server address has been checked by this
  // point; no lookup is made.
  if (throughProxy && socks && !socks->proxy.empty()) return {};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Looks up the host alone. The port is not passed and no connection is made, so success means
  // that the name resolves, not that a server listens there. The call blocks until the resolver
  // answers.
  const int rc = ::getaddrinfo(address->host.c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  if (rc != 0) return "Failed to resolve " + address->host + ": " + ::gai_strerror(rc);
  return {};
}

}  // namespace

// The choice runs in order: none when the built-in register-device is "N", then the api-server
// option, then an address derived from the rendezvous server. An empty text means there is no API
// server.
std::string apiServer() {
  if (config::builtin_settings().holds("register-device", "N")) return {};
  std::string candidate = config::config_get_option("api-server");
  if (candidate.empty()) {
    const std::string rendezvous = config::config_get_option("custom-rendezvous-server");
    // Without a server of its own the installation has no API server here.
    if (rendezvous.empty()) return {};
    const auto address = parseHostPort(rendezvous);
    // An IPv6 host must get its brackets back, or the port appended below would read as part of
    // the address.
    const bool v6 = rendezvous.front() == '[' || (address && address->host.find(':') != std::string::npos);
    const std::string host = address ? (v6 ? "[" + address->host + "]" : address->host) : rendezvous;
    const int port = address && address->port > 0 ? address->port - 2 : kApiPort;
    candidate = "http://" + host + ":" + std::to_string(port);
  }
  if (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
  const std::string plainPort = ":" + std::to_string(kApiPort);
  if (candidate.size() > 5 && candidate.rfind("https", 0) == 0 && candidate.size() >= plainPort.size() &&
      candidate.compare(candidate.size() - plainPort.size(), plainPort.size(), plainPort) == 0 &&
      !config::builtin_settings().holds("allow-https-21114", "Y")) {
    for (auto at = candidate.find(plainPort); at != std::string::npos; at = candidate.find(plainPort))
      candidate.erase(at, plainPort.size());
  }
  return candidate;
}

void serveNetwork(Registry& r) {
  r.serve(OpId::main_get_socks, [](Call&) -> Answer {
    const auto socks = config::config_get_socks();
    if (!socks) return Array{};
    return Array{socks->proxy, socks->username,
                 socks->password.empty() ? std::string() : std::string(kKeptPassword)};
  });
  r.serve(OpId::main_set_socks, [](Call& c) -> Answer {
    namespace a = arg::main_set_socks;
    // An empty address removes the whole setting, user name and password included.
    if (c[a::proxy].empty()) {
      config::config_set_socks(std::nullopt);
      return Value{};
    }
    config::Socks5Server next{c[a::proxy], c[a::username], c[a::password]};
    if (next.password == kKeptPassword) {
      const auto current = config::config_get_socks();
      // The stored password goes only to the proxy it was given for.
      if (!current || current->proxy != next.proxy)
        return invalidArgument("type the password again for a new proxy address");
      // Without this the placeholder would overwrite the real password whenever the page saves the
      // form unchanged.
      next.password = current->password;
    }
    config::config_set_socks(std::move(next));
    return Value{};
  });
  r.serve(OpId::main_get_proxy_status, [](Call&) -> Answer {
    const auto socks = config::config_get_socks();
    return socks.has_value() && !socks->proxy.empty();
  });
  r.serve(OpId::main_get_api_server, [](Call&) -> Answer { return apiServer(); });
  r.serve(OpId::main_test_if_valid_server, [](Call& c) -> Answer {
    namespace a = arg::main_test_if_valid_server;
    return testServer(c[a::server], c[a::testWithProxy]);
  });
  r.serve(OpId::main_is_using_public_server,
          [](Call&) -> Answer { return config::config_get_option("custom-rendezvous-server").empty(); });

  // Only starts the request; its outcome is fetched later through main_get_http_status with the
  // same URL. All checks come first, so a refused call starts nothing.
  r.serve(OpId::main_http_request, [](Call& c) -> Answer {
    namespace a = arg::main_http_request;
    HttpRequest request{c[a::url], c[a::method], c[a::body], {}};
    if (request.method != "get" && request.method != "post" && request.method != "put" &&
        request.method != "delete")
      return invalidArgument("Unsupported HTTP method " + request.method);
    if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0)
      return invalidArgument("not an HTTP address: " + request.url);
    // With exceptions off, bad JSON gives a discarded value, which is not an object either, so the
    // next line catches both. A request without headers must pass "{}", since an empty text does
    // not parse.
    const json headers = json::parse(c[a::header], nullptr, false);
    if (!headers.is_object()) return invalidArgument("the headers are not a JSON object");
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) return invalidArgument("the header " + name + " is not a text");
      const std::string text = value.get<std::string>();
      // A line break in a name or value would end the header and begin another, and a colon in a
      // name would cut the name short.
      if (name.find_first_of(":\r\n") != std::string::npos || text.find_first_of("\r\n") != std::string::npos)
        return invalidArgument("the header " + name + " holds a line break or colon");
      request.headers[name] = text;
    }
    c.state().runtime.http->start(std::move(request));
    return Value{};
  });
  r.serve(OpId::main_get_http_status, [](Call& c) -> Answer {
    auto status = c.state().runtime.http->poll(c[arg::main_get_http_status::url]);
    return status ? Value{*status} : Value{};
  });
  r.serve(OpId::main_get_async_status, [](Call& c) -> Answer { return c.state().runtime.asyncStatus; });
  // The simulated rendezvous server is always reachable.
  r.serve(OpId::main_get_connect_status, [](Call& c) -> Answer {
    int64_t video = 0;
    for (const auto& [id, session] : c.state().sessions) {
      const int kind = connTypeOf(c.state(), id);
      // The comparison adds 1 or 0, so sessions of kinds other than 0 and 5 are left out of the
      // count.
      video += kind == 0 || kind == 5;
    }
    return jsonText({{"status_num", 1}, {"video_conn_count", video}});
  });
  r.serve(OpId::main_check_connect_status, [](Call&) -> Answer { return Value{}; });
}

}  // namespace standin_core
