// "com.tavrelsecurity.glimmerstead/credentials", served in the technician app:
// read, write and clear the saved sign-in token.
#pragma once

#include "credential_store.h"
#include "window_port/window_port.h"

namespace runner {

class CredentialsChannel {
 public:
  explicit CredentialsChannel(CredentialStore& store) : store_(store) {}

  QCoro::Task<Reply> handle(QString method, QVariant arg, int caller);

 private:
  CredentialStore& store_;
};

}  // namespace runner
