/*
 * Runs a local HTTP or HTTPS server that logs the requests it reads and answers them from scripts,
 * from built-in account logic or with an echo. The server loop hands an accepted socket to serve,
 * which does the TLS handshake if there is a context and then lets serve_http answer requests in
 * turn on that connection. Registrations go to grant_answer, the rest to account_answer, and what
 * that leaves unanswered is echoed. Callers and the loop's thread share the state in Impl under
 * one non-recursive mutex, apart from the atomics, the configuration fixed before the loop starts
 * and the timers.
 */
#include "standin_api/api_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <sodium.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include <standin_tls/server_loop.h>
#include <standin_tls/server_tls.h>
#include <vumo_common/api_request.h>

#include <standin_api/address_books.h>

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// Text that does not decode gives an empty string, which check_grant then refuses by its length.
std::string base64_decoded(const std::string& text) {
  // Decoded bytes are never more than the characters they come from, so the text's size is enough:
  // 88 characters give the 64 bytes of a signature, and the resize below drops the rest.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(length);
  return out;
}

// The registration as the API server checks it: four text members written
// compactly in name order, and a signature by the device over the label, the
// id, the verifier and the time stamp.
GrantCheck check_grant(const std::string& body, const std::string& public_key) {
  GrantCheck check;
  // With exceptions off, a body that is no JSON parses to a discarded value, which is not an
  // object and so leaves by the same return as a wrong shape.
  json document = json::parse(body, nullptr, false);
  if (!document.is_object() || document.size() != 4) return check;
  // The size of four and these four names together shut out extra members. A return here leaves
  // the whole check empty, whereas a failure further down still reports the id, verifier and time
  // stamp.
  for (const char* name : {"id", "signature", "switch_code_verifier", "timestamp"})
    if (!document.contains(name) || !document[name].is_string()) return check;
  check.id = document["id"];
  check.verifier = document["switch_code_verifier"];
  check.timestamp = document["timestamp"];
  // nlohmann::json keeps members sorted by name and dumps them without spaces, so only a compact,
  // sorted body comes out the same. One space after a comma makes this false, yet the signature is
  // still checked.
  check.well_formed = document.dump() == body;
  const std::string signature = base64_decoded(document["signature"]);
  std::string message(vumo_common::kSwitchGrantMessageLabel);
  // A zero byte goes before each part, so an id "ab" with verifier "c" does not give the same
  // message as "a" with "bc".
  message += '\0' + check.id + '\0' + check.verifier + '\0' + check.timestamp;
  // The lengths are tested first because the verify call takes bare pointers and reads a fixed 64
  // bytes of signature and 32 of key.
  check.signature_valid =
      public_key.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
  return check;
}

// Without a '?' find gives npos and substr keeps the whole target, so "/api/ab?current=1" and
// "/api/ab" both give "/api/ab".
std::string path_of(const std::string& target) {
  return target.substr(0, target.find('?'));
}

json user_json(const std::string& name, const std::string& display, const std::string& email, bool admin) {
  return {{"name", name}, {"display_name", display}, {"avatar", ""}, {"email", email},
          {"status", 1},  {"is_admin", admin},       {"note", ""},   {"verifier", nullptr}};
}

// What login still asks for after a right password: None gives a token at once, the other two a
// secret that has to come back with a code.
enum class Step { None, Email, Totp };

struct Account {
  std::string password;
  Step step;
  json user;
};

// Built once on first use and never changed, so references into it stay valid and it needs no
// lock.
const std::map<std::string, Account>& accounts() {
  static const std::map<std::string, Account> all{
      {"ana", {kApiPassword, Step::None, user_json("ana", "Ana Berg", "ana@example.invalid", true)}},
      {"eva", {kApiPassword, Step::Email, user_json("eva", "Eva Lind", "eva@example.invalid", false)}},
      {"tom", {kApiPassword, Step::Totp, user_json("tom", "Tom Hale", "tom@example.invalid", false)}},
  };
  return all;
}

std::string error_body(const std::string& text) {
  return json{{"error", text}}.dump();
}

}  // namespace

struct ApiServer::Impl {
  ApiServerConfig config;
  std::shared_ptr<asio::ssl::context> tls;
  // Atomic because set_echo_status writes it without the mutex while the loop's thread may be
  // reading it.
  std::atomic<int> echo_status{200};
  std::atomic<std::size_t> handshakes{0};
  // Guards the logs, scripts, held paths, tokens, secrets, books, sign-ins, login_options, origin
  // and serial. account_answer holds it while it calls login, the oidc functions and new_token, so
  // none of these may lock it again.
  mutable std::mutex mutex;
  std::vector<ApiRequest> requests;
  std::vector<GrantCheck> grants;
  std::optional<detail::ServerLoop> loop;
  std::map<std::pair<std::string, std::string>, ApiAnswer> scripted;
  std::string login_options = R"(["oidc/Lumen","oidc/Quarry"])";
  std::vector<std::string> held;
  std::vector<std::shared_ptr<asio::steady_timer>> waiting;  // of the loop's thread only
  std::map<std::string, std::string> token_users;            // token -> user
  // The order of issue, which a map sorted by token text cannot give. Both containers have to
  // change together.
  std::vector<std::string> token_order;
  std::map<std::string, std::string> secrets;    // code step secret -> user
  std::map<std::string, ApiAccountBooks> books;  // user -> books and accessible devices
  // Shared by tokens, login secrets and sign-in codes and raised before each use, so a secret that
  // takes 1 is followed by a token that takes 2.
  unsigned serial = 0;

  // The caller holds the mutex.
  std::string new_token(const std::string& user) {
    const std::string token = "tok-" + user + "-" + std::to_string(++serial) + "-v9Rw";
    token_users[token] = user;
    token_order.push_back(token);
    return token;
  }

  // Header names match in any case, but the scheme must be exactly "Bearer ", whose 7 characters
  // are cut off. Without such a header callers find no token and answer 401.
  static std::string bearer(const ApiRequest& seen) {
    for (const auto& [name, value] : seen.fields)
      if (beast::iequals(name, "Authorization") && value.rfind("Bearer ", 0) == 0) return value.substr(7);
    return {};
  }

  // The built-in answer of an account path; none for the paths it echoes.
  std::optional<std::pair<int, std::string>> account_answer(const ApiRequest& seen) {
    const std::string path = path_of(seen.target);
    std::lock_guard lock(mutex);
    // Scripts come before the token check, so a scripted path also answers callers who are not
    // signed in.
    if (auto it = scripted.find({seen.method, path}); it != scripted.end())
      return std::pair{it->second.status, it->second.body};
    if (seen.method == "GET" && path == "/api/login-options") return std::pair{200, login_options};
    // These paths need a known token. The first use of a user's books creates an empty record, and
    // the whole target is passed on because path has lost its query. If address_book_answer gives
    // none, the request falls through to the tests below and may end as an echo.
    if (path.rfind("/api/ab", 0) == 0 || path == "/api/users" || path == "/api/peers" ||
        path == "/api/device-group/accessible") {
      auto it = token_users.find(bearer(seen));
      if (it == token_users.end()) return std::pair{401, error_body("Unauthorized")};
      if (auto answer =
              address_book_answer(books[it->second], it->second, seen.method, seen.target, seen.body))
        return answer;
    }
    if (seen.method == "POST" && path == "/api/login") return login(seen.body);
    if (seen.method == "POST" && path == "/api/oidc/auth") return oidc_start(seen.body);
    if (seen.method == "GET" && path == "/api/oidc/auth-query") return oidc_query(seen.target);
    if (seen.method == "GET" && path == "/oidc/authorize") return oidc_authorize(seen.target);
    if (seen.method == "POST" && (path == "/api/currentUser" || path == "/api/logout")) {
      auto it = token_users.find(bearer(seen));
      if (it == token_users.end()) return std::pair{401, error_body("Unauthorized")};
      if (path == "/api/currentUser") {
        auto account = accounts().find(it->second);
        // issue_token takes names that are not in accounts(), and such a user gets a record with
        // the name alone.
        if (account == accounts().end()) return std::pair{200, json{{"name", it->second}}.dump()};
        return std::pair{200, account->second.user.dump()};
      }
      // The list entry goes first, since it->first is gone once the map entry is erased.
      std::erase(token_order, it->first);
      token_users.erase(it);
      return std::pair{200, std::string("{}")};
    }
    return std::nullopt;
  }

  std::pair<int, std::string> login(const std::string& body) {
    const json request = json::parse(body, nullptr, false);
    // Both the password step and the code step must set autoLogin and carry id, uuid and
    // deviceInfo; the values of the last three are not looked at.
    if (!request.is_object() || !request.value("autoLogin", false) || !request.contains("id") ||
        !request.contains("uuid") || !request.contains("deviceInfo"))
      return {400, error_body("Bad login request")};
    const std::string type = request.value("type", "");
    if (type == "account") {
      const std::string name = request.value("username", "");
      auto it = accounts().find(name);
      if (it == accounts().end() || request.value("password", "") != it->second.password)
        return {401, error_body("Wrong username or password")};
      const Account& account = it->second;
      if (account.step == Step::None)
        return {
            200,
            json{{"type", "access_token"}, {"access_token", new_token(name)}, {"user", account.user}}.dump()};
      // No token yet: the secret remembers who passed the password step, and the "email_code"
      // request has to bring it back.
      const std::string secret = "sec-" + name + "-" + std::to_string(++serial);
      secrets[secret] = name;
      json answer{{"type", "email_check"}, {"secret", secret}, {"user", account.user}};
      // Both code steps answer as "email_check", so this member is what tells an authenticator
      // step from an e-mail one.
      if (account.step == Step::Totp) answer["tfa_type"] = "tfa_check";
      return {200, answer.dump()};
    }
    if (type == "email_code") {
      auto it = secrets.find(request.value("secret", ""));
      if (it == secrets.end()) return {401, error_body("Sign-in expired")};
      // Copied because erasing the secret below destroys the string it points to.
      const std::string name = it->second;
      const Account& account = accounts().at(name);
      // The account's step picks the field that counts: a Totp account that sends its code as
      // verificationCode is refused.
      const bool right = account.step == Step::Totp ? request.value("tfaCode", "") == kApiTotpCode
                                                    : request.value("verificationCode", "") == kApiEmailCode;
      // A wrong code gives status 200 with an error and keeps the secret, so the client may try
      // again; a right one uses the secret up.
      if (!right) return {200, error_body("Wrong verification code")};
      secrets.erase(it);
      return {
          200,
          json{{"type", "access_token"}, {"access_token", new_token(name)}, {"user", account.user}}.dump()};
    }
    return {400, error_body("Bad login type")};
  }

  // A provider's sign-in: started by the core, completed when a browser opens
  // its address, collected by the core's queries. Every provider signs "ana" in.
  struct OidcSignIn {
    std::string op;
    bool authorized = false;
  };
  std::map<std::string, OidcSignIn> oidc;  // code -> sign-in
  std::string origin;                      // this server's own address (under the mutex)

  // Names and values are taken as written, with no percent-decoding. For "code" in
  // "/a?x=1&code=abc" the first pass takes "x=1" and moves to position 4, the second takes
  // "code=abc" and returns "abc". A missing name and a name without '=' both give an empty string.
  static std::string query_value(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    std::size_t at = 0;
    // After the last pair at is one past rest.size(), which ends the loop. Equality means an empty
    // last pair and is still a valid start for substr.
    while (at <= rest.size()) {
      const std::size_t end = std::min(rest.find('&', at), rest.size());
      const std::string pair = rest.substr(at, end - at);
      const auto eq = pair.find('=');
      if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      at = end + 1;
    }
    return {};
  }

  std::pair<int, std::string> oidc_start(const std::string& body) {
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string() ||
        !request.contains("id") || !request.contains("uuid"))
      return {400, error_body("Bad sign-in request")};
    // The code links the three steps: it goes out in the reply and in the address, comes back when
    // the address is opened, and again in the queries.
    const std::string code = "oidc-" + std::to_string(++serial) + "-Zq4";
    oidc[code] = {request["op"], false};
    return {200, json{{"code", code}, {"url", origin + "/oidc/authorize?code=" + code}}.dump()};
  }

  std::pair<int, std::string> oidc_authorize(const std::string& target) {
    auto it = oidc.find(query_value(target, "code"));
    if (it == oidc.end()) return {404, error_body("No such sign-in")};
    it->second.authorized = true;
    return {200, json{{"message", "Signed in: you may close this page"}}.dump()};
  }

  std::pair<int, std::string> oidc_query(const std::string& target) {
    auto it = oidc.find(query_value(target, "code"));
    if (it == oidc.end()) return {404, error_body("No such sign-in")};
    if (!it->second.authorized) return {200, json{{"state", "pending"}}.dump()};
    // A sign-in is collected once: later queries with this code get 404, while the pending answer
    // above leaves the entry for the next query.
    oidc.erase(it);
    return {200, json{{"type", "access_token"},
                      {"access_token", new_token("ana")},
                      {"user", accounts().at("ana").user}}
                     .dump()};
  }

  // Locks the mutex itself, so callers must not hold it.
  bool is_held(const std::string& path) {
    std::lock_guard lock(mutex);
    return std::find(held.begin(), held.end(), path) != held.end();
  }

  // Status and body of the answer to one registration.
  std::pair<int, std::string> grant_answer(const std::string& body) {
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex);
      // Added and counted under one lock, so two registrations at the same time cannot both see 1.
      // Malformed ones count too.
      grants.push_back(check_grant(body, config.device_public_key));
      seen = grants.size();
    }
    const std::string with_time =
        R"({"accepted":false,"server_time":)" + std::to_string(config.server_time) + "}";
    // The configured answer is given whatever the check found; the findings are read through
    // grants().
    switch (config.grant) {
      case GrantAnswer::Accepted:
        return {200, R"({"accepted":true})"};
      case GrantAnswer::RejectedOnceWithServerTime:
        return {200, seen == 1 ? with_time : R"({"accepted":true})"};
      case GrantAnswer::RejectedWithServerTime:
        return {200, with_time};
      case GrantAnswer::RejectedWithoutTime:
        return {200, R"({"accepted":false})"};
      case GrantAnswer::AcceptedAsText:
        return {200, R"({"accepted":"yes"})"};
      case GrantAnswer::ArrayAnswer:
        return {200, "[]"};
      case GrantAnswer::NotJson:
        return {200, "accepted, probably"};
      case GrantAnswer::NotFound404:
        return {404, "no such thing"};
      case GrantAnswer::Unavailable503:
        return {503, "try later"};
    }
    return {500, ""};
  }

  template <class Stream>
  asio::awaitable<void> serve_http(Stream& stream) {
    // Lives across requests because a read may take in bytes of the next one, which the following
    // pass needs.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      // as_tuple turns errors into values, so a client that closes the connection ends the
      // coroutine without an exception.
      auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ApiRequest seen{
          std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) seen.fields.emplace_back(field.name_string(), field.value());
      {
        // Logged before any wait, so count() already shows a request that is being held.
        std::lock_guard lock(mutex);
        requests.push_back(seen);
      }
      if (is_held(path_of(seen.target))) {
        // The timer is only something to wait on: release_held cancels it, and the resulting error
        // code is ignored. Left alone, the request is answered after an hour.
        auto timer =
            std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, std::chrono::hours(1));
        waiting.push_back(timer);
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        std::erase(waiting, timer);
      }
      // Read after the wait, so a status set while the request was held applies to its echo.
      int status = echo_status;
      std::string body;
      if (request.target() == "/api/switch-grant") {
        std::tie(status, body) = grant_answer(request.body());
      } else if (auto answer = account_answer(seen)) {
        std::tie(status, body) = *answer;
      } else {
        json fields = json::array();
        // A field becomes a [name, value] array, not an object member, which keeps the order and
        // any repeated names.
        for (const auto& [name, value] : seen.fields) fields.push_back({name, value});
        body =
            json{{"method", seen.method}, {"target", seen.target}, {"headers", fields}, {"body", seen.body}}
                .dump();
      }
      http::response<http::string_body> response(static_cast<http::status>(status), request.version());
      response.set(http::field::content_type, "application/json");
      response.body() = body;
      response.keep_alive(request.keep_alive());
      // Sets Content-Length from the body, so it has to come after the body is assigned.
      response.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      if (wec || !request.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (!tls) {
      co_await serve_http(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    // A failed handshake ends the connection uncounted, so connections() can be higher than
    // handshakes().
    if (ec) co_return;
    ++handshakes;
    co_await serve_http(stream);
  }
};

ApiServer::ApiServer(const TestPki* pki, ApiServerConfig config) : impl_(std::make_shared<Impl>()) {
  // sodium_init gives 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium is not usable");
  impl_->config = std::move(config);
  impl_->echo_status = impl_->config.echo_status;
  const TlsServerMode mode = impl_->config.tls;
  if (mode != TlsServerMode::Plain) {
    if (!pki || mode == TlsServerMode::Silent) throw std::invalid_argument("no such API server");
    impl_->tls =
        server_tls_context(*pki, mode == TlsServerMode::SelfSigned, mode == TlsServerMode::LegacyOnly);
  }
  // Connections may arrive as soon as the loop exists, so config and tls have to be set before
  // this.
  impl_->loop.emplace([impl = impl_.get()](tcp::socket s) { return impl->serve(std::move(s)); });
  // url() needs the port, which comes from the loop, so origin can only be filled in now, under
  // the lock because the loop may already be serving.
  const std::string origin = url();
  std::lock_guard lock(impl_->mutex);
  impl_->origin = origin;
}

ApiServer::~ApiServer() {
  // The loop's handler holds a bare pointer to Impl, so the loop is ended while Impl is still
  // whole.
  impl_->loop.reset();
}

std::uint16_t ApiServer::port() const {
  return impl_->loop->port();
}

std::string ApiServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

void ApiServer::set_echo_status(int status) {
  impl_->echo_status = status;
}

std::size_t ApiServer::connections() const {
  return impl_->loop->accepted();
}

std::size_t ApiServer::handshakes() const {
  return impl_->handshakes;
}

std::vector<ApiRequest> ApiServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<GrantCheck> ApiServer::grants() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->grants;
}

std::size_t ApiServer::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return std::count_if(impl_->requests.begin(), impl_->requests.end(),
                       [&](const ApiRequest& r) { return path_of(r.target) == path; });
}

void ApiServer::answer(const std::string& method, const std::string& path, std::optional<ApiAnswer> answer) {
  std::lock_guard lock(impl_->mutex);
  if (answer)
    impl_->scripted[{method, path}] = std::move(*answer);
  else
    impl_->scripted.erase({method, path});
}

void ApiServer::set_login_options(const std::string& json_list) {
  std::lock_guard lock(impl_->mutex);
  impl_->login_options = json_list;
}

void ApiServer::hold(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.push_back(path);
}

// The order matters: a request that found its path held has its timer in waiting before the posted
// handler runs, and one that looks after the clear is not held. The cancelling is posted because
// waiting has no lock and belongs to the loop's thread.
void ApiServer::release_held() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.clear();
  }
  asio::post(impl_->loop->io(), [impl = impl_] {
    // cancel only queues the coroutines to resume, so none of them erases from the vector during
    // this loop.
    for (const auto& timer : impl->waiting) timer->cancel();
  });
}

std::vector<std::string> ApiServer::tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->token_order;
}

// Replaces the whole record, along with any edits made through requests.
void ApiServer::set_books(const std::string& user, ApiAccountBooks books) {
  std::lock_guard lock(impl_->mutex);
  impl_->books[user] = std::move(books);
}

ApiAccountBooks ApiServer::books(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->books.find(user);
  // A user without a record gets an empty one, and nothing is stored for them.
  return it == impl_->books.end() ? ApiAccountBooks{} : it->second;
}

std::string ApiServer::issue_token(const std::string& user) {
  std::lock_guard lock(impl_->mutex);
  return impl_->new_token(user);
}

}  // namespace standin
