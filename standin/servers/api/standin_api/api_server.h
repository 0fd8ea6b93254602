// An API server on 127.0.0.1 (port 0), over HTTP or HTTPS (with a certificate
// from the test CA or one nobody vouches for). It checks and answers
// "/api/switch-grant" by script, keeps the accounts of the base features
// ("/api/login", "/api/login-options", "/api/currentUser", "/api/logout"),
// a provider's sign-in ("/api/oidc/auth", completed when "/oidc/authorize"
// is opened, collected by "/api/oidc/auth-query"),
// their address books and accessible devices (address_books.h), and
// echoes every other request as JSON. Tests may script any path's answer, or
// hold it unanswered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <standin_tls/https_server.h>

#include <standin_api/address_books.h>

namespace standin {

enum class GrantAnswer {
  Accepted,                    // {"accepted":true}
  RejectedOnceWithServerTime,  // {"accepted":false,"server_time":N}, then accepted
  RejectedWithServerTime,      // that every time
  RejectedWithoutTime,         // {"accepted":false}
  AcceptedAsText,              // {"accepted":"yes"}
  ArrayAnswer,                 // []
  NotJson,                     // a text that is no JSON
  NotFound404,
  Unavailable503,
};

struct ApiServerConfig {
  TlsServerMode tls = TlsServerMode::Plain;  // Plain, TestCa, SelfSigned or LegacyOnly
  GrantAnswer grant = GrantAnswer::Accepted;
  std::int64_t server_time = 0;   // what the rejections with a time carry
  int echo_status = 200;          // the status of every other path
  std::string device_public_key;  // 32 bytes: registrations are checked against it
};

// A scripted answer: status and raw body (sent as application/json).
struct ApiAnswer {
  int status = 200;
  std::string body;
};

// The accounts every server has. Passwords sign "ana" in at once; "eva" gets
// an e-mail code step (no "tfa_type") and "tom" an authenticator step.
inline constexpr const char* kApiPassword = "pw-7Qx2";
inline constexpr const char* kApiEmailCode = "K7Q2XB";
inline constexpr const char* kApiTotpCode = "654321";

// One request as received.
struct ApiRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // in order
  std::string body;
};

// What the server made of one switch-grant registration.
struct GrantCheck {
  bool well_formed = false;  // exactly the four text members, sorted, compact
  bool signature_valid = false;
  std::string id;
  std::string verifier;
  std::string timestamp;
};

class ApiServer {
 public:
  // `pki` may be null for plain HTTP; it must outlive the server.
  explicit ApiServer(const TestPki* pki, ApiServerConfig config = {});
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port><path>", or "https://".
  std::string url(std::string_view path = "") const;
  void set_echo_status(int status);
  std::size_t connections() const;
  std::size_t handshakes() const;
  std::vector<ApiRequest> requests() const;
  std::vector<GrantCheck> grants() const;
  // Requests whose path (the target without its query) is `path`.
  std::size_t count(std::string_view path) const;

  // Answers `method` `path` by script from now on; none: as built in again.
  void answer(const std::string& method, const std::string& path, std::optional<ApiAnswer> answer);
  // The list "/api/login-options" answers.
  void set_login_options(const std::string& json_list);
  // Requests to `path` get no answer until release_held or the server ends.
  void hold(const std::string& path);
  void release_held();
  // Tokens issued and not signed out, oldest first.
  std::vector<std::string> tokens() const;
  // The address books and accessible devices of `user`'s account.
  void set_books(const std::string& user, ApiAccountBooks books);
  ApiAccountBooks books(const std::string& user) const;
  // Issues a token for `user` as a completed sign-in would.
  std::string issue_token(const std::string& user);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace standin
