// The credential store on the system's secret service, through QtKeychain.
#pragma once

#include "credential_store.h"

namespace runner {

class KeychainStore final : public CredentialStore {
 public:
  // The item is found by `service` (the technician bundle id) and `account`.
  KeychainStore(QString service, QString account);

  QCoro::Task<tl::expected<std::optional<QString>, StoreError>> read() override;
  QCoro::Task<tl::expected<void, StoreError>> write(QString token) override;
  QCoro::Task<tl::expected<void, StoreError>> clear() override;

 private:
  QString service_;
  QString account_;
};

}  // namespace runner
