// The saved sign-in in the system's keychain, reached through the runner's
// credentials channel: the UI program never touches the keychain itself.
#pragma once

#include "session/glimmerstead_api.h"

namespace runner {
class WindowPort;
}

namespace app::models {

class GlimmersteadSystemCredentials : public GlimmersteadCredentialStore {
 public:
  // Without a port every call fails as the runner would without the channel.
  explicit GlimmersteadSystemCredentials(runner::WindowPort* port) : m_port(port) {}

  QCoro::Task<std::optional<QString>> read() override;
  // A token not of the stored form fails with "Invalid sign-in." and no call.
  QCoro::Task<void> write(QString token) override;
  QCoro::Task<void> clear() override;

 private:
  QCoro::Task<QVariant> invoke(QString method, QVariant arg);
  runner::WindowPort* m_port;
};

}  // namespace app::models
