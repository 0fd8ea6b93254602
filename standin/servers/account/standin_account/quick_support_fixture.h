// The account fixture's QuickSupport: customers' numbers that are approved
// after a few polls, unavailable or rate-limited; requests polled, cancelled
// and connected to a simulated computer with two displays; and the connection
// states recovery reads, ended when a test closes the customer's side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "standin_account/account_fixture.h"

namespace standin {

// The fixture's numbers, as typed (the app sends them without the "-").
inline constexpr char kQuickSupportApproved[] = "12345678";     // approved at the 2nd poll, ready at the 3rd
inline constexpr char kQuickSupportUnavailable[] = "11112222";  // 404 CODE_UNAVAILABLE
inline constexpr char kQuickSupportRateLimited[] = "99990000";  // 429 RATE_LIMITED
inline constexpr char kQuickSupportMalformed[] = "22223333";    // a request id of another form
// The customer's computer a connection opens (the stand-in core's two-display computer).
inline constexpr char kQuickSupportTarget[] = "123456789";

class QuickSupportFixture {
 public:
  // `token(prefix, length)` and `hex(length)` as the fixture makes its tokens.
  QuickSupportFixture(std::function<std::string(const std::string&, int)> token,
                      std::function<std::string(int)> hex);

  // Answers a path below /api/quick-support/, none for any other.
  std::optional<FixtureAnswer> handle(bool post, const std::string& path, const std::string& body);
  // The customer closed QuickSupport (or the server ended it): every open connection ends.
  void endConnections(const std::string& reason);

 private:
  struct Request {
    int polls = 0;
    bool cancelled = false;
    bool connected = false;
  };
  std::string uuid();

  std::function<std::string(const std::string&, int)> token_;
  std::function<std::string(int)> hex_;
  std::map<std::string, Request> requests_;
  std::map<std::string, std::string> connections_;  // id to the reason it ended, "" while open
};

}  // namespace standin
