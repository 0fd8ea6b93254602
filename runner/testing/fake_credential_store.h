// A credential store in memory, for tests.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <tl/expected.hpp>

#include "credential_store.h"

namespace runner {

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
