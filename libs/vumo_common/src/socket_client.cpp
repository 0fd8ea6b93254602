/*
 * Opens framed TCP streams to a destination, directly or through an HTTP, SOCKS5 or HTTPS proxy.
 * connect_tcp_framed decides: with a proxy configured, connect_via_proxy reaches the proxy, runs
 * the handshake for its kind and returns a ProxyStream, which ProxyTransport wraps as a
 * FrameStream; otherwise the resolved addresses are tried in turn. For an HTTPS proxy the TLS kind
 * cached for its URL picks the starting point, and a failure may fall back to another setting on a
 * new TCP connection. The time limit applies to each connect and each tunnel exchange on its own,
 * so a whole attempt can last several limits.
 */
#include "socket_client.h"

#include <sodium.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>

#include <vumo_common/log.h>
#include <vumo_common/stream_tcp.h>
#include <vumo_common/tcp.h>
#include <vumo_common/utf8.h>
#include <vumo_common/verifier.h>

#include "deadline.h"
#include "framed_connection.h"

namespace vumo_common {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "vumo_common::proxy";

// The characters parse_connect_target accepts in a host name. Colons, spaces and line breaks are
// left out, so a parsed name cannot add lines to a CONNECT request.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The characters of an HTTP token: host_char already covers letters, digits, "-", "." and "_", and
// the string adds the others.
bool tchar(char c) {
  return host_char(c) || std::string_view("!#$%&'*+^`|~").find(c) != std::string_view::npos;
}

std::string base64(std::string_view bytes) {
  // The length from libsodium counts the NUL it writes at the end: 3 bytes need 5, of which 4 are
  // kept.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// `text` is the response head up to and including its empty line. `rest` is whatever arrived in
// the same read after it and already belongs to the tunnel.
struct Head {
  std::string text;
  std::string rest;
};

// Reads line by line until the text ends with an empty line; never more than
// the head limit, whether lines end or not.
asio::awaitable<tl::expected<Head, ProxyError>> read_connect_head(ProxyStream& stream) {
  // `response` collects finished lines, while `data` holds bytes not yet split, which may end in
  // the middle of a line.
  std::string response;
  std::string data;
  char buffer[8192];
  for (;;) {
    while (true) {
      const auto nl = data.find('\n');
      if (nl == std::string::npos) break;
      std::string_view line(data.data(), nl + 1);
      // Checked per finished line and not per read, because a read may end inside a multi-byte
      // character.
      if (!is_valid_utf8(line))
        co_return tl::unexpected(
            ProxyError::io(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
      response.append(line);
      data.erase(0, nl + 1);
      // Stands before the test for the end, so a head that is complete but too long is refused as
      // well.
      if (response.size() > kMaxConnectResponseHead)
        co_return tl::unexpected(ProxyError::header_too_long(response.size()));
      if (response.size() >= 4 && response.ends_with("\r\n\r\n"))
        co_return Head{std::move(response), std::move(data)};
    }
    // Counts the unfinished line too; otherwise a proxy that never sends a line feed could make
    // the buffer grow without end.
    if (response.size() + data.size() > kMaxConnectResponseHead)
      co_return tl::unexpected(ProxyError::header_too_long(response.size() + data.size()));
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    data.append(buffer, n);
    // A peer that closes TCP without a TLS close notice shows up as stream_truncated; it is
    // treated like an ordinary end of file.
    if (ec == asio::error::eof || (ec && n == 0 && ec == asio::ssl::error::stream_truncated)) {
      co_return tl::unexpected(ProxyError::end_of_file());
    }
    if (ec) co_return tl::unexpected(ProxyError::io(IoError::from_code(ec)));
  }
}

asio::awaitable<tl::expected<void, IoError>> write_all(ProxyStream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return tl::unexpected(IoError::from_code(ec));
  if (n == 0 && !bytes.empty())
    co_return tl::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
  co_return tl::expected<void, IoError>();
}

// --- SOCKS5 ---

Socks5Error socks_error(Socks5ErrorKind kind, std::string message, std::uint8_t code = 0) {
  return {kind, std::move(message), code};
}

std::string socks_reply_text(std::uint8_t code) {
  switch (code) {
    case 1:
      return "General SOCKS server failure";
    case 2:
      return "Connection not allowed by ruleset";
    case 3:
      return "Network unreachable";
    case 4:
      return "Host unreachable";
    case 5:
      return "Connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "Command not supported";
    case 8:
      return "Address type not supported";
    default:
      return "Unknown error";
  }
}

// Completes only when all n bytes are there and takes no more than that. The SOCKS5 exchange
// relies on this: nothing of the tunnel's own data is consumed, so nothing has to be put back.
// `into` must stay valid until the read ends, which holds for buffers in the awaiting coroutine's
// frame.
asio::awaitable<tl::expected<void, Socks5Error>> read_exact(ProxyStream& stream, std::uint8_t* into,
                                                            std::size_t n) {
  auto [ec, got] =
      co_await asio::async_read(stream, asio::buffer(into, n), asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof)
    co_return tl::unexpected(socks_error(Socks5ErrorKind::Io, "Proxy server unreachable"));
  if (ec) co_return tl::unexpected(socks_error(Socks5ErrorKind::Io, IoError::from_code(ec).message()));
  co_return tl::expected<void, Socks5Error>();
}

// Turns an IoError into the SOCKS5 error type and keeps its text. `bytes` is a reference and has
// to outlive the write.
asio::awaitable<tl::expected<void, Socks5Error>> socks_write(ProxyStream& stream, const std::string& bytes) {
  auto written = co_await write_all(stream, bytes);
  if (!written) co_return tl::unexpected(socks_error(Socks5ErrorKind::Io, written.error().message()));
  co_return tl::expected<void, Socks5Error>();
}

// --- framed transport over a tunnel ---

class ProxyTransport final : public PayloadTransport {
 public:
  ProxyTransport(ProxyStream stream, SocketAddr local)
      : connection_(std::move(stream)), local_{local.ip.to_string(), local.port} {}

  asio::awaitable<tl::expected<void, IoError>> send(std::vector<std::uint8_t> payload) override {
    // `payload` was taken by value, so it stays alive in this coroutine's frame until the write
    // has finished.
    co_return co_await connection_.send(payload);
  }
  asio::awaitable<tl::expected<void, IoError>> send_sealed(std::vector<std::uint8_t> plaintext,
                                                           SessionCipher& cipher) override {
    // Encrypts straight into the space the connection provides, with no buffer of its own in
    // between. The space must be exactly the plaintext plus the 16-byte tag: 100 bytes need 116.
    // The lambda's references stay valid because this coroutine waits for the send.
    co_return co_await connection_.send_filled(
        plaintext.size() + crypto_secretbox_MACBYTES,
        [&](std::span<std::uint8_t> room) { cipher.encrypt_into(plaintext, room); });
  }
  asio::awaitable<NextResult> next() override { co_return co_await connection_.next(); }
  LocalAddress local_address() const override { return local_; }

 private:
  FramedConnection<ProxyStream> connection_;
  LocalAddress local_;
};

tl::expected<std::unique_ptr<ProxyStream::TlsStream>, std::string> tls_over(tcp::socket socket, TlsType kind,
                                                                            bool accept_invalid,
                                                                            const std::string& server_name) {
  auto config = tls_profile_config(kind, accept_invalid);
  if (!config) return tl::unexpected(config.error().message);
  // The asio context built from a native handle takes ownership and frees it when destroyed. The
  // extra reference balances that free, so the one held by `config` remains valid. The TLS stream
  // may outlive the local context because its SSL object holds a reference of its own.
  SSL_CTX_up_ref(config->native_handle());
  asio::ssl::context context(config->native_handle());
  auto tls = std::make_unique<ProxyStream::TlsStream>(std::move(socket), context);
  // Has to be set before the handshake starts, since the handshake uses the name.
  if (auto named = tls_set_server_name(tls->native_handle(), server_name); !named)
    return tl::unexpected(named.error().message);
  return tls;
}

// Handshake and CONNECT exchange over TLS, the part a time limit bounds.
asio::awaitable<tl::expected<ProxyStream, GeneralError>> tls_then_connect(
    std::unique_ptr<ProxyStream::TlsStream> tls, const ProxyConnector& connector, const TargetAddress& target,
    bool native) {
  auto [ec] =
      co_await tls->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // The text is made while `tls` still exists, because it also draws on the TLS handle. `native`
    // only selects the form in which the error is reported.
    auto text = tls_failure_text(ec.message(), tls->native_handle());
    if (native) co_return tl::unexpected(GeneralError(ProxyError::native_tls(text)));
    co_return tl::unexpected(GeneralError::message("TLS handshake failed: " + text));
  }
  auto tunnel = co_await http_connect_exchange(ProxyStream(std::move(tls)), connector, target);
  if (!tunnel) co_return tl::unexpected(GeneralError(tunnel.error()));
  co_return std::move(*tunnel);
}

}  // namespace

tl::expected<TargetAddress, ProxyError> parse_connect_target(std::string_view text) {
  // Tried first, so that an IP address with its port, colons included, is not cut up as a host
  // name.
  if (auto ip = SocketAddr::parse(text)) return TargetAddress{*ip};
  const auto colon = text.rfind(':');
  const auto invalid = ProxyError::target_parse("Target address is invalid: invalid address format");
  // A colon at 0 would mean an empty host. As the last colon is the one used, a host containing
  // another colon is refused by the character test below.
  if (colon == std::string_view::npos || colon == 0) return tl::unexpected(invalid);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  // Parsing into 16 bits makes "host:70000" an error instead of a wrapped number, and the `end`
  // test refuses "host:80x".
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size())
    return tl::unexpected(invalid);
  const std::string_view host = text.substr(0, colon);
  // 255 is also the longest name that fits the single length byte of a SOCKS5 request.
  if (host.size() > 255)
    return tl::unexpected(ProxyError::target_parse("Target address is invalid: overlong domain"));
  for (char c : host)
    if (!host_char(c))
      return tl::unexpected(
          ProxyError::target_parse("Target address is invalid: invalid character in host name"));
  return TargetAddress{TargetAddress::Domain{std::string(host), port}};
}

std::pair<std::string, std::uint16_t> connect_target_text(const TargetAddress& target) {
  if (auto* domain = std::get_if<TargetAddress::Domain>(&target.value)) return {domain->name, domain->port};
  const auto& ip = std::get<SocketAddr>(target.value);
  // IPv6 needs the brackets because the caller adds ":" and the port: "[::1]:443".
  return {ip.ip.is_v6() ? "[" + ip.ip.to_string() + "]" : ip.ip.to_string(), ip.port};
}

// For host "example.org" and port 443 the request starts with "CONNECT example.org:443 HTTP/1.1",
// and Host repeats the same authority. The last CRLF forms the empty line that ends the head, so
// it is added with or without credentials.
std::string build_connect_request(const ProxyConnector& connector, std::string_view host,
                                  std::uint16_t port) {
  const std::string authority = std::string(host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (const auto& credentials = connector.kind.credentials())
    request +=
        "Proxy-Authorization: Basic " + base64(credentials->username + ":" + credentials->password) + "\r\n";
  return request + "\r\n";
}

tl::expected<void, ProxyError> check_connect_response(std::string_view head) {
  // Cuts one line off the front of `head` and drops its LF or CRLF. Text without a line feed gives
  // none, so a cut-off line is never taken for a whole one.
  auto next_line = [&head]() -> std::optional<std::string_view> {
    auto nl = head.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  auto status_line = next_line();
  if (!status_line || status_line->empty()) return tl::unexpected(ProxyError::no_http_code());
  std::string_view line = *status_line;
  // "HTTP/1." fills positions 0 to 6 and the minor version is the digit at 7, so 1.0 and 1.1 both
  // pass. The size test protects that index.
  if (line.size() < 8 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9')
    return tl::unexpected(ProxyError::http_parse("invalid HTTP version"));
  line.remove_prefix(8);
  if (line.empty()) return tl::unexpected(ProxyError::no_http_code());
  // What remains looks like " 200 OK": a space, three digits at 1 to 3, then a space or the end at
  // 4. At least 4 characters are needed for the substr calls below.
  if (line.front() != ' ' || line.size() < 4)
    return tl::unexpected(ProxyError::http_parse("invalid response status"));
  std::uint16_t status = 0;
  for (char c : line.substr(1, 3)) {
    if (c < '0' || c > '9') return tl::unexpected(ProxyError::http_parse("invalid response status"));
    // Three digits give at most 999, which fits 16 bits.
    status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
  }
  if (line.size() > 4 && line[4] != ' ')
    return tl::unexpected(ProxyError::http_parse("invalid response status"));
  // Control characters other than tab are refused in the reason text, as they are in header values
  // below.
  for (char c : line.substr(4))
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
      return tl::unexpected(ProxyError::http_parse("invalid token"));
  std::size_t headers = 0;
  for (;;) {
    auto field = next_line();
    if (!field) return tl::unexpected(ProxyError::http_parse("partial head"));
    if (field->empty()) break;
    // Sixteen headers pass and the seventeenth fails, even when the head is within its size limit.
    if (++headers > 16) return tl::unexpected(ProxyError::http_parse("too many headers"));
    const auto colon = field->find(':');
    // A colon at 0 means an empty name. A continuation line starting with a space also fails,
    // because a space is not a token character.
    if (colon == 0 || colon == std::string_view::npos)
      return tl::unexpected(ProxyError::http_parse("invalid header name"));
    for (char c : field->substr(0, colon))
      if (!tchar(c)) return tl::unexpected(ProxyError::http_parse("invalid header name"));
    for (char c : field->substr(colon + 1))
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
        return tl::unexpected(ProxyError::http_parse("invalid header value"));
  }
  // Judged last, so a malformed head is reported as a parse error whatever its status. Only 200
  // opens the tunnel; other 2xx codes count as failures.
  if (status != 200) return tl::unexpected(ProxyError::http_code(status));
  return {};
}

asio::awaitable<tl::expected<ProxyStream, ProxyError>> http_connect_exchange(ProxyStream stream,
                                                                             const ProxyConnector& connector,
                                                                             const TargetAddress& target) {
  const auto [host, port] = connect_target_text(target);
  if (auto written = co_await write_all(stream, build_connect_request(connector, host, port)); !written)
    co_return tl::unexpected(ProxyError::io(written.error()));
  auto head = co_await read_connect_head(stream);
  if (!head) co_return tl::unexpected(head.error());
  if (auto ok = check_connect_response(head->text); !ok) co_return tl::unexpected(ok.error());
  // The peer behind the proxy may speak first, and its bytes can arrive together with the head.
  // Without putting them back, the tunnel would lose its start.
  stream.unread(std::move(head->rest));
  co_return std::move(stream);
}

// Runs greeting, optional login, then the connect request, each step waiting for the proxy's
// answer before the next message. The stream is owned here and handed back only on success, so any
// error drops the connection.
asio::awaitable<tl::expected<ProxyStream, Socks5Error>> socks5_connect(
    ProxyStream stream, const std::optional<ProxyCredentials>& credentials, const TargetAddress& target) {
  // Greeting: no authentication, and the login when there are credentials.
  std::string greeting = credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto sent = co_await socks_write(stream, greeting); !sent) co_return tl::unexpected(sent.error());
  std::uint8_t choice[2];
  if (auto got = co_await read_exact(stream, choice, 2); !got) co_return tl::unexpected(got.error());
  if (choice[0] != 5)
    co_return tl::unexpected(
        socks_error(Socks5ErrorKind::InvalidResponseVersion, "Invalid response version"));
  // 0xFF is the proxy's way to say that it accepts none of the offered methods.
  if (choice[1] == 0xFF)
    co_return tl::unexpected(
        socks_error(Socks5ErrorKind::NoAcceptableAuthMethods, "No acceptable auth methods"));
  if (choice[1] == 0x02) {
    // The proxy can pick the login method although the greeting did not offer it, so the
    // credentials may be absent here.
    if (!credentials)
      co_return tl::unexpected(socks_error(Socks5ErrorKind::AuthorizationRequired, "Authorization required"));
    const auto& user = credentials->username;
    const auto& pass = credentials->password;
    // Each length is sent in one byte, where 256 would wrap to 0 and shift the rest of the
    // message; this holds for the password too.
    if (user.empty() || user.size() > 255)
      co_return tl::unexpected(socks_error(Socks5ErrorKind::InvalidAuthValues,
                                           "Invalid auth values: username length should between 1 to 255"));
    if (pass.empty() || pass.size() > 255)
      co_return tl::unexpected(socks_error(Socks5ErrorKind::InvalidAuthValues,
                                           "Invalid auth values: password length should between 1 to 255"));
    std::string login;
    // The login message is version 1, then each text behind its length: user "u" with password
    // "pw" is sent as 01 01 75 02 70 77.
    login += '\x01';
    login += static_cast<char>(user.size());
    login += user;
    login += static_cast<char>(pass.size());
    login += pass;
    if (auto sent = co_await socks_write(stream, login); !sent) co_return tl::unexpected(sent.error());
    std::uint8_t status[2];
    if (auto got = co_await read_exact(stream, status, 2); !got) co_return tl::unexpected(got.error());
    // The login step has its own version number, 1, unlike the 5 of the messages around it.
    if (status[0] != 1)
      co_return tl::unexpected(
          socks_error(Socks5ErrorKind::InvalidResponseVersion, "Invalid response version"));
    if (status[1] != 0)
      co_return tl::unexpected(socks_error(Socks5ErrorKind::PasswordAuthFailure,
                                           "Password auth failure, code: " + std::to_string(status[1]),
                                           status[1]));
  } else if (choice[1] != 0x00) {
    co_return tl::unexpected(socks_error(Socks5ErrorKind::UnknownAuthMethod, "Unknown auth method"));
  }

  // Version 5, command connect, and a reserved zero. The length is given explicitly because the
  // literal contains a NUL, at which a plain C string would end.
  std::string request("\x05\x01\x00", 3);
  if (auto* domain = std::get_if<TargetAddress::Domain>(&target.value)) {
    // Checked again because a target need not come from parse_connect_target, and the length has
    // to fit one byte.
    if (domain->name.empty() || domain->name.size() > 255)
      co_return tl::unexpected(socks_error(Socks5ErrorKind::InvalidTarget, "Invalid target address"));
    request += '\x03';
    request += static_cast<char>(domain->name.size());
    request += domain->name;
    // The port goes high byte first: 443 is sent as 01 BB.
    request += static_cast<char>(domain->port >> 8);
    request += static_cast<char>(domain->port & 0xFF);
  } else {
    const auto& ip = std::get<SocketAddr>(target.value);
    if (ip.ip.is_v4()) {
      request += '\x01';
      // to_bytes gives network order, which is the order the request needs.
      const auto bytes = ip.ip.to_v4().to_bytes();
      request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      request += '\x04';
      const auto bytes = ip.ip.to_v6().to_bytes();
      request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    request += static_cast<char>(ip.port >> 8);
    request += static_cast<char>(ip.port & 0xFF);
  }
  if (auto sent = co_await socks_write(stream, request); !sent) co_return tl::unexpected(sent.error());

  std::uint8_t reply[4];
  // The fixed part of the reply: version, result, reserved byte and the type of the address that
  // follows.
  if (auto got = co_await read_exact(stream, reply, 4); !got) co_return tl::unexpected(got.error());
  if (reply[0] != 5)
    co_return tl::unexpected(
        socks_error(Socks5ErrorKind::InvalidResponseVersion, "Invalid response version"));
  if (reply[1] != 0)
    co_return tl::unexpected(socks_error(Socks5ErrorKind::Reply, socks_reply_text(reply[1]), reply[1]));
  if (reply[2] != 0)
    co_return tl::unexpected(socks_error(Socks5ErrorKind::InvalidReservedByte, "Invalid reserved byte"));
  // Counts the bytes of the bound address plus 2 for its port. The values are not used, but they
  // must be read off so that the next byte in the stream is the tunnel's first. A 9-character name
  // leaves 11 bytes.
  std::size_t rest = 0;
  if (reply[3] == 1) {
    rest = 4 + 2;
  } else if (reply[3] == 4) {
    rest = 16 + 2;
  } else if (reply[3] == 3) {
    std::uint8_t length = 0;
    if (auto got = co_await read_exact(stream, &length, 1); !got) co_return tl::unexpected(got.error());
    rest = length + 2u;
  } else {
    co_return tl::unexpected(socks_error(Socks5ErrorKind::UnknownAddressType, "Unknown address type"));
  }
  // Large enough for the longest case, a name of 255 bytes and the port, 257 in all.
  std::uint8_t bound[258];
  if (auto got = co_await read_exact(stream, bound, rest); !got) co_return tl::unexpected(got.error());
  co_return std::move(stream);
}

asio::awaitable<tl::expected<ProxyStream, GeneralError>> https_proxy_native_connect(
    tcp::socket socket, const ProxyConnector& connector, TargetAddress target, std::string url,
    AcceptInvalid accept_invalid) {
  // An unset choice means that certificates are checked.
  const bool lenient = accept_invalid.value_or(false);
  auto name = proxy_server_name(connector);
  if (!name) co_return tl::unexpected(GeneralError(name.error()));
  auto tls = tls_over(std::move(socket), TlsType::NativeTls, lenient, *name);
  if (!tls) co_return tl::unexpected(GeneralError(ProxyError::native_tls(tls.error())));
  // Handshake and CONNECT share one time limit. `done` has two layers: the outer one is empty on a
  // time-out, the inner one holds the error of the exchange.
  auto done =
      co_await within(tls_then_connect(std::move(*tls), connector, target, true), connector.timeout_ms);
  if (!done) co_return tl::unexpected(GeneralError::timed_out());
  if (!*done) co_return tl::unexpected(done->error());
  // Stored only after CONNECT has succeeded too, so a setting that gets through the handshake but
  // not the exchange is not remembered.
  tls_cache_kind(url, TlsType::NativeTls, lenient);
  co_return std::move(**done);
}

// Tries one TLS setting and, on failure, moves to the next by calling itself or the native
// variant. With nothing cached and `accept_invalid` unset the order is: checked certificates, then
// a retry with `accept_invalid` true, then native TLS. A choice set from the start, true or false,
// skips the retry; a cached kind skips the native step.
asio::awaitable<tl::expected<ProxyStream, GeneralError>> https_proxy_tls_connect(
    std::optional<tcp::socket> socket, std::optional<SocketAddr> local, SocketAddr proxy_address,
    const ProxyConnector& connector, std::string url, TargetAddress target, bool kind_is_cached,
    AcceptInvalid accept_invalid, AcceptInvalid initial_accept_invalid) {
  // Fallback calls pass no socket, because the failed handshake has used up the previous
  // connection.
  if (!socket) {
    auto connected = co_await connect_tcp_with_timeout(local, proxy_address, connector.timeout_ms);
    if (!connected) co_return tl::unexpected(GeneralError(connected.error()));
    socket.emplace(std::move(*connected));
  }
  auto name = proxy_server_name(connector);
  if (!name) co_return tl::unexpected(GeneralError(name.error()));
  const bool lenient = accept_invalid.value_or(false);

  // Keeps the error of this attempt for the final report when no fallback remains.
  std::optional<GeneralError> failure;
  auto tls = tls_over(std::move(*socket), TlsType::Corels, lenient, *name);
  if (!tls) {
    failure = GeneralError::message(tls.error());
  } else {
    auto done =
        co_await within(tls_then_connect(std::move(*tls), connector, target, false), connector.timeout_ms);
    if (!done) co_return tl::unexpected(GeneralError::timed_out());  // no fallback after a time-out
    if (*done) {
      tls_cache_kind(url, TlsType::Corels, lenient);
      co_return std::move(**done);
    }
    failure = done->error();
  }

  // Tests whether a choice was made, not its value. The repeated call passes true, so this branch
  // is taken at most once.
  if (!accept_invalid) {
    VLOG_WARN(kTarget, "Falling back to corels-tls (accept invalid cert) for HTTPS proxy server.");
    co_return co_await https_proxy_tls_connect(std::nullopt, local, proxy_address, connector, url, target,
                                               kind_is_cached, true, initial_accept_invalid);
  }
  if (!kind_is_cached) {
    VLOG_WARN(kTarget, "Falling back to native-tls for HTTPS proxy server.");
    auto connected = co_await connect_tcp_with_timeout(local, proxy_address, connector.timeout_ms);
    if (!connected) co_return tl::unexpected(GeneralError(connected.error()));
    // Passes the choice from before the retry, so the `true` set by that retry does not carry over
    // to native TLS.
    co_return co_await https_proxy_native_connect(std::move(*connected), connector, target, url,
                                                  initial_accept_invalid);
  }
  VLOG_ERROR(kTarget, "Failed to connect to HTTPS proxy server with native-tls: {}.", failure->text());
  co_return tl::unexpected(*failure);
}

asio::awaitable<tl::expected<ProxyConnection, GeneralError>> connect_via_proxy(
    const ProxyConnector& connector, Destination destination, std::optional<SocketAddr> local) {
  VLOG_TRACE(kTarget, "Connect to proxy server");
  auto proxy_address = proxy_socket_address(connector);
  if (!proxy_address) co_return tl::unexpected(GeneralError(proxy_address.error()));
  TargetAddress target;
  if (auto* text = std::get_if<std::string>(&destination)) {
    // Parsed before any connection is made, so a malformed target costs no network traffic.
    auto parsed = parse_connect_target(*text);
    if (!parsed) co_return tl::unexpected(GeneralError(parsed.error()));
    target = std::move(*parsed);
  } else {
    target = std::get<TargetAddress>(destination);
  }
  // Without a given local address the unspecified one of the proxy's family is used, since a
  // socket cannot bind an IPv4 address and connect to an IPv6 one.
  const SocketAddr from = local.value_or(unspecified_like(*proxy_address));
  auto connected = co_await connect_tcp_with_timeout(from, *proxy_address, connector.timeout_ms);
  if (!connected) co_return tl::unexpected(GeneralError(connected.error()));
  boost::system::error_code ec;
  // Read now because the socket is moved into the tunnel below; the result later becomes the local
  // address of the frame stream.
  const auto local_endpoint = connected->local_endpoint(ec);
  if (ec) co_return tl::unexpected(GeneralError(IoError::from_code(ec)));
  const SocketAddr local_address = from_endpoint(local_endpoint);

  if (connector.kind.is_http()) {
    VLOG_TRACE(kTarget, "Connect to remote http proxy server: {}", proxy_address->to_string());
    auto tunnel = co_await within(
        http_connect_exchange(ProxyStream(std::move(*connected)), connector, target), connector.timeout_ms);
    if (!tunnel) co_return tl::unexpected(GeneralError::timed_out());
    if (!*tunnel) co_return tl::unexpected(GeneralError(tunnel->error()));
    co_return ProxyConnection{std::move(**tunnel), local_address};
  }
  if (connector.kind.is_socks5()) {
    VLOG_TRACE(kTarget, "Connect to remote socket5 proxy server: {}", proxy_address->to_string());
    auto tunnel = co_await within(
        socks5_connect(ProxyStream(std::move(*connected)), connector.kind.credentials(), target),
        connector.timeout_ms);
    if (!tunnel) co_return tl::unexpected(GeneralError::timed_out());
    if (!*tunnel) co_return tl::unexpected(GeneralError(tunnel->error()));
    co_return ProxyConnection{std::move(**tunnel), local_address};
  }

  VLOG_TRACE(kTarget, "Connect to remote https proxy server: {}", proxy_address->to_string());
  auto address_text = proxy_target_address(connector);
  if (!address_text) co_return tl::unexpected(GeneralError(address_text.error()));
  // The key of the TLS cache: it is looked up here and passed on, so that a success is stored
  // under the same text.
  const std::string url = "https://" + *address_text;
  const auto cached = tls_cached_kind(url);
  const auto flag = tls_insecure_fallback_allowed(url);
  // A placeholder that each branch below either replaces or leaves by returning.
  tl::expected<ProxyStream, GeneralError> tunnel = tl::unexpected(GeneralError::message(""));
  if (cached == TlsType::Plain) {
    co_return tl::unexpected(GeneralError::message("Unreachable, TlsType::Plain in HTTPS proxy"));
  } else if (cached == TlsType::NativeTls) {
    tunnel = co_await https_proxy_native_connect(std::move(*connected), connector, target, url, flag);
  } else {
    // Reached with no cached kind or with one that is neither plain nor native. has_value() tells
    // the two apart, and a cached kind turns the native fallback off. `flag` is passed twice
    // because the retry changes only the first of them.
    tunnel = co_await https_proxy_tls_connect(std::move(*connected), from, *proxy_address, connector, url,
                                              target, cached.has_value(), flag, flag);
  }
  if (!tunnel) co_return tl::unexpected(tunnel.error());
  co_return ProxyConnection{std::move(*tunnel), local_address};
}

FrameStream proxy_frame_stream(ProxyStream stream, SocketAddr local) {
  return FrameStream(std::make_unique<ProxyTransport>(std::move(stream), local));
}

asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_addr_framed(SocketAddr destination,
                                                                             std::optional<SocketAddr> local,
                                                                             std::uint64_t timeout_ms) {
  // Connects directly without consulting the proxy configuration. The cause of a failure is
  // replaced by a text that names the destination.
  auto connected = co_await connect_tcp_with_timeout(local, destination, timeout_ms);
  if (!connected)
    co_return tl::unexpected(GeneralError::message("Failed to connect to " + destination.to_string()));
  co_return tcp_frame_stream(std::move(*connected));
}

asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_tcp_framed(std::string destination,
                                                                            std::uint64_t timeout_ms,
                                                                            std::optional<SocketAddr> local) {
  if (auto proxy = configured_proxy(timeout_ms)) {
    // A proxy that is configured but unusable ends the attempt; there is no silent change to a
    // direct connection.
    if (!*proxy) co_return tl::unexpected(GeneralError(proxy->error()));
    // The destination goes on as text, so a host name is sent to the proxy unresolved.
    auto tunnel = co_await connect_via_proxy(**proxy, destination, local);
    if (!tunnel) co_return tl::unexpected(tunnel.error());
    co_return proxy_frame_stream(std::move(tunnel->stream), tunnel->local);
  }
  // Direct: every address of the destination in the resolver's order.
  std::string host;
  std::uint16_t port = 0;
  // An IP address is recognised first, as the split at the last colon below is meant for host
  // names.
  if (auto ip = SocketAddr::parse(destination)) {
    host = ip->ip.to_string();
    port = ip->port;
  } else {
    const auto colon = destination.rfind(':');
    std::string_view port_text =
        colon == std::string::npos ? "" : std::string_view(destination).substr(colon + 1);
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // An empty port text also fails here, because std::from_chars finds no digits. The missing
    // colon is tested before `colon` is used to cut the host.
    if (colon == std::string::npos || ec != std::errc() || end != port_text.data() + port_text.size())
      co_return tl::unexpected(GeneralError(IoError(IoErrorKind::InvalidInput, "invalid socket address")));
    host = destination.substr(0, colon);
  }
  auto addresses = resolve_host(host, port);
  if (!addresses) co_return tl::unexpected(GeneralError(addresses.error()));
  // Each address gets the full time limit, so three unreachable ones at 5000 ms can take 15
  // seconds. The first success wins. The individual errors are dropped, and an empty list ends in
  // the same message as a list of failures.
  for (const auto& address : *addresses) {
    auto connected = co_await connect_tcp_with_timeout(local, address, timeout_ms);
    if (connected) co_return tcp_frame_stream(std::move(*connected));
  }
  co_return tl::unexpected(GeneralError::message("Failed to connect to " + destination));
}

}  // namespace vumo_common
