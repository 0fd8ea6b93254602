// The account server as the technician app meets it, on 127.0.0.1 over HTTPS
// with a test CA of its own. POST /api/login signs in: it sets the session
// cookie of the token the test chose. Every other path wants that cookie, or
// the token as a bearer token in "Authorization", and answers 401 without it;
// with it, the answer the test set for the method and path, else 404.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct AccountAnswer {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool hold = false;  // no answer at all while the server lives
};

struct AccountRequest {
  std::string method, path, origin, accept, cookie, contentType, body, authorization;
};

class AccountServer {
 public:
  // `sessionToken`: what the sign-in cookie carries.
  explicit AccountServer(std::string sessionToken);
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // The PEM file of the CA that issued the server's certificate.
  std::string caFile() const;
  // Answers the method ("GET", "POST") and path from now on; replaces an earlier answer.
  void answer(const std::string& method, const std::string& path, AccountAnswer answer);
  // Every request so far, in order.
  std::vector<AccountRequest> requests() const;
  // Requests of a path so far.
  std::size_t count(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
