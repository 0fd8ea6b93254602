// A sign-out and a restore whose owner goes while the credential store still
// works: the frames unwind as cancelled, and no failure handling runs for a
// gone window.
#include <gtest/gtest.h>

#include "core/call_scope.h"
#include "session/glimmerstead_api.h"
#include "testing/fake_clock.h"

namespace account_test {
namespace cancelled {

using namespace std::chrono_literals;

// A store that waits, as a locked keychain does, on the frame's own scopes.
class SlowStore : public app::models::GlimmersteadCredentialStore {
 public:
  explicit SlowStore(app::models::Clock& clock) : m_clock(clock) {}
  QCoro::Task<std::optional<QString>> read() override {
    co_await app::models::Sleep(m_clock, 1h);
    co_return std::nullopt;
  }
  QCoro::Task<void> write(QString) override { co_return; }
  QCoro::Task<void> clear() override { co_await app::models::Sleep(m_clock, 1h); }

 private:
  app::models::Clock& m_clock;
};

TEST(CancelledCredentials, EndWithoutTheFailureHandlers) {
  app::models::FakeClock clock;
  app::models::GlimmersteadApi::Options options;
  options.credentials = std::make_shared<SlowStore>(clock);
  auto api = app::models::GlimmersteadApi::create(options);
  std::vector<std::string> ran;
  {
    app::models::CallScope scope(clock);
    scope.start(
        [&]() -> QCoro::Task<void> {
          try {
            co_await api->forget();
            ran.push_back("after the sign-out");
          } catch (const std::exception& e) {
            ran.push_back(std::string("sign-out error: ") + e.what());
          }
        },
        "Test", "sign-out");
    scope.start(
        [&]() -> QCoro::Task<void> {
          try {
            co_await api->restore();
            ran.push_back("after the restore");
          } catch (const std::exception& e) {
            ran.push_back(std::string("restore error: ") + e.what());
          }
        },
        "Test", "restore");
    ASSERT_EQ(scope.waiting(), 2);
  }
  EXPECT_EQ(ran, std::vector<std::string>{});
  clock.advance(2h);
  EXPECT_EQ(ran, std::vector<std::string>{});
}

}  // namespace cancelled
}  // namespace account_test
