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

// In memory, with a failure that every call meets while it is set.
class FakeCredentialStore final : public CredentialStore {
 public:
  std::optional<QString> item;
  std::optional<StoreError> failure;

  QCoro::Task<tl::expected<std::optional<QString>, StoreError>> read() override {
    if (failure) co_return tl::unexpected(*failure);
    // A copy: co_return would move from a named value of another type.
    std::optional<QString> copy = item;
    co_return copy;
  }
  QCoro::Task<tl::expected<void, StoreError>> write(QString token) override {
    if (failure) co_return tl::unexpected(*failure);
    item = token;
    co_return tl::expected<void, StoreError>{};
  }
  QCoro::Task<tl::expected<void, StoreError>> clear() override {
    if (failure) co_return tl::unexpected(*failure);
    item.reset();
    co_return tl::expected<void, StoreError>{};
  }
};

}  // namespace runner
