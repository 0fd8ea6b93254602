// A Host that takes the account server's one-time control tokens as its
// password asks that server whether the token was issued for it and is unused.
#pragma once

#include <string>

namespace standin_core {

struct ControlTokenServer {
  std::string origin;  // empty: no computer takes control tokens
  std::string caFile;  // the certificate authority the server's certificate comes from
};

// True only when the server answered that the token is this peer's and unused
// (the answer uses it up); any failure to ask refuses.
bool claimControlToken(const ControlTokenServer& server, const std::string& token, const std::string& peerId);

}  // namespace standin_core
