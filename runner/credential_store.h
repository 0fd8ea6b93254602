// Where the technician app keeps its saved sign-in token.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <tl/expected.hpp>

namespace runner {

// A failure of the store, with the keychain status number the UI program
// reads: -25308 and -25291 mean locked or not available yet.
struct StoreError {
  int status = 0;
  QString message;
};

inline constexpr int kKeychainLocked = -25308;
inline constexpr int kKeychainNotAvailable = -25291;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when no token is stored.
  virtual QCoro::Task<tl::expected<std::optional<QString>, StoreError>> read() = 0;
  virtual QCoro::Task<tl::expected<void, StoreError>> write(QString token) = 0;
  // Clearing a store that holds nothing succeeds.
  virtual QCoro::Task<tl::expected<void, StoreError>> clear() = 0;
};

}  // namespace runner
