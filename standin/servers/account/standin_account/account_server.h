// The account server as the technician app meets it, on 127.0.0.1 over HTTPS
// with a test CA of its own, in one of two modes.
//
// Scripted: POST /api/login signs in: it sets the session cookie of the token
// the test chose. Every other path wants that cookie, or the token as a bearer
// token in "Authorization", and answers 401 without it; with it, the answer
// the test set for the method and path, else 404.
//
// Fixture: the server's own accounts, sessions and fleet (AccountFixture), on
// its own clock, which a test may set. An answer the test set for a method and
// path still wins, so a test can send a 429 or a 401 in between.
//
// In both, a test may hold the requests of a method and path until it
// releases them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  // A body made as it goes out, in place of `body`: `streamLength` bytes
  // announced, the connection cut after `streamCut` of them, and nothing more
  // after `streamStall` of them until releaseStream(). Byte i of it is i % 251.
  std::optional<std::int64_t> streamLength;
  // `body` sent in chunks, without a length.
  bool streamChunked = false;
  std::optional<std::int64_t> streamCut;
  std::optional<std::int64_t> streamStall;
};

struct AccountRequest {
  std::string method, path, origin, accept, cookie, contentType, body, authorization;
  // The path and query as sent, still encoded.
  std::string target;
};

struct FixtureMode {
  // The server clock's start in milliseconds since the epoch; none: the real
  // clock, running.
  std::optional<std::int64_t> time;
};

class AccountServer {
 public:
  // `sessionToken`: what the sign-in cookie carries.
  explicit AccountServer(std::string sessionToken);
  explicit AccountServer(FixtureMode mode);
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
  // Drops a scripted answer, so the fixture answers again.
  void unanswer(const std::string& method, const std::string& path);
  // Requests of the method and path wait from now on, until released.
  void hold(const std::string& method, const std::string& path);
  void release(const std::string& method, const std::string& path);
  // Streams that stalled go on.
  void releaseStream();

  // Fixture mode: the server's clock, and stopping it at a time.
  std::int64_t time() const;
  void setTime(std::int64_t millisecondsSinceEpoch);
  // The link of the last sign-in e-mail, as a browser would open it.
  std::string lastEmailLink() const;
  // Fixture mode: a Host registers with the invitation `id` under the name;
  // false when the invitation is not pending.
  bool installHostInvite(const std::string& id, const std::string& computerName);
  // Fixture mode: opens the DDNS provider's authorization link as a browser
  // would (its path and query on this server); the HTTP status of the page.
  int openDdnsAuthorization(const std::string& url);
  // Fixture mode: the host put into DDNS authorization links.
  void setDdnsHost(const std::string& host);
  // Fixture mode: the UDP port helpers send their wake packets to (9 unless set).
  void setWakeHelperPort(int port);
  // Fixture mode: the customer closes QuickSupport; its open connections end for `reason`.
  void endQuickSupport(const std::string& reason = "quicksupport_customer_closed");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
