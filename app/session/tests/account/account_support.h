// Test support for the account client: the event loop, running a coroutine to
// its end, and a client signed in to the stand-in account server.
#pragma once

#include <standin_account/account_server.h>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/consts.h"
#include "session/glimmerstead_api.h"
#include "support/qt_app.h"
#include "testing/event_loop.h"

namespace account_test {

using app::testing::ensureApp;
using app::testing::LogCapture;

// The outcome of a task: its value, or what it threw.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;

  // The GlimmersteadError it threw, if that is what it threw.
  std::optional<app::models::GlimmersteadError> accountError() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const app::models::GlimmersteadError& e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  }
};

template <typename T>
Outcome<T> run(QCoro::Task<T> task) {
  Outcome<T> outcome;
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    try {
      outcome.value = co_await std::move(task);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    done = true;
  };
  auto running = body();
  if (!app::testing::waitUntil([&] { return done; }, std::chrono::seconds(20)))
    throw std::runtime_error("the task did not finish");
  return outcome;
}

// The keychain behind the runner's channel, as a test sets it: each call is
// logged, and each may fail with the error the test chose.
class FakeCredentials : public app::models::GlimmersteadCredentialStore {
 public:
  QCoro::Task<std::optional<QString>> read() override {
    calls << QStringLiteral("read");
    if (readError) std::rethrow_exception(readError);
    co_return stored;
  }
  QCoro::Task<void> write(QString token) override {
    calls << "write:" + token;
    if (failWrite) throw std::runtime_error("locked");
    stored = token;
    co_return;
  }
  QCoro::Task<void> clear() override {
    calls << QStringLiteral("clear");
    if (failClear) throw std::runtime_error("locked");
    stored.reset();
    co_return;
  }
  QStringList calls;
  std::optional<QString> stored;
  std::exception_ptr readError;
  bool failWrite = false;
  bool failClear = false;
};

// A session token of the server's form.
inline std::string sessionToken() {
  return app::kSessionTokenPrefix.toStdString() + std::string(40, 'T') + "a_-";
}

// The stand-in server and a client that trusts its CA.
struct Account {
  explicit Account(std::chrono::milliseconds timeLimit = std::chrono::seconds(15)) : server(sessionToken()) {
    ensureApp();
    app::models::GlimmersteadApi::Options o;
    o.origin = QString::fromStdString(server.origin());
    o.extraCaFile = QString::fromStdString(server.caFile());
    o.timeLimit = timeLimit;
    api = app::models::GlimmersteadApi::create(o);
  }
  bool signIn() {
    auto r = run(api->request(
        QStringLiteral("/api/login"),
        app::models::GlimmersteadBody{{"email", "tech@example.invalid"}, {"password", "pw"}, {"code", ""}}));
    return r.value.has_value() && api->hasSession();
  }

  standin::AccountServer server;
  std::shared_ptr<app::models::GlimmersteadApi> api;
};

}  // namespace account_test
