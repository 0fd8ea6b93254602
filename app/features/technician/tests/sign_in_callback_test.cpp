// The loopback sign-in callback over real sockets: which requests it refuses
// without being used up, the one it accepts and its answer, and its wait.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include "core/consts.h"
#include "features/technician/model/glimmerstead_sign_in_callback.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"

namespace {

using app::technician::GlimmersteadSignInCallback;
using namespace std::chrono_literals;

// Runs the callback listener on a loopback port and speaks raw HTTP to it, to settle which request
// yields a sign-in code. The get and valid helpers build an acceptable request that a test then
// spoils in one place, and send returns the answer in parts. A listener accepts nothing before
// expectState, takes one request, and passes its code to whoever awaits result(). The wait runs on
// a fake clock, so limits of minutes pass at once.
const QString kState = QString(64, 'a').replace(10, 6, QStringLiteral("0f9e8d"));
// Forty letters and three more characters make 43 after the prefix, with both _ and - among them;
// a code one character shorter is refused below.
const QString kBrowserCode = app::kCallbackCodePrefix + QString(40, 'B') + QStringLiteral("x_-");
const QString kEmailCode = app::kEmailCodePrefix + QString(40, 'E') + QStringLiteral("y-_");

struct Reply {
  QByteArray status, head, body;
};

// What a browser's request gets back: a raw request, so the test chooses every byte.
Reply send(int port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  QByteArray all;
  bool sent = false;
  app::testing::waitUntil([&] {
    if (!sent && socket.state() == QAbstractSocket::ConnectedState) {
      socket.write(request);
      sent = true;
    }
    // Read before the state is tested, so the last bytes are kept when the server closes. That
    // close ends the loop, and no length header has to be parsed.
    all += socket.readAll();
    return sent && socket.state() == QAbstractSocket::UnconnectedState;
  });
  const qsizetype end = all.indexOf("\r\n\r\n");
  return {all.left(all.indexOf("\r\n")), all.left(end), end < 0 ? QByteArray() : all.mid(end + 4)};
}

// An empty host or path stands for the right one, so a test names only the part it wants wrong.
QByteArray get(int port, const QString& query, const QByteArray& host = {}, const QByteArray& path = {}) {
  const QByteArray h = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
  return "GET " + (path.isEmpty() ? QByteArray("/glimmerstead/callback") : path) + "?" + query.toUtf8() +
         " HTTP/1.1\r\nHost: " + h + "\r\nUser-Agent: test\r\n\r\n";
}

QString valid(const QString& code = kBrowserCode) {
  return "state=" + kState + "&code=" + code;
}

TEST(SignInCallback, RefusesEveryForeignRequestWithoutBeingUsedUp) {
  app::testing::ensureApp();
  app::models::FakeClock clock;
  auto callback = GlimmersteadSignInCallback::bind(clock);
  const int port = callback->port();
  // Valid, but before the state is known.
  EXPECT_EQ(send(port, get(port, valid())).status, "HTTP/1.1 400 Bad Request");
  callback->expectState(kState);
  struct Case {
    const char* name;
    QByteArray request;
  };
  // Each row breaks a rule of its own, so a failure points to that rule. The endless head has no
  // line end at all and must be refused without waiting for one.
  const std::vector<Case> refused = {
      {"localhost as host", get(port, valid(), "localhost:" + QByteArray::number(port))},
      {"another port", get(port, valid(), "127.0.0.1:1")},
      {"another path", get(port, valid(), {}, "/glimmerstead/callback/")},
      {"state twice", get(port, valid() + "&state=" + kState)},
      {"a third key", get(port, valid() + "&x=1")},
      {"code twice, no state", get(port, "code=" + kBrowserCode + "&code=" + kBrowserCode)},
      {"another state", get(port, "state=" + QString(64, 'b') + "&code=" + kBrowserCode)},
      {"an e-mail code", get(port, valid(kEmailCode))},
      {"a short code", get(port, valid(kBrowserCode.chopped(1)))},
      {"not a GET", QByteArray(get(port, valid())).replace(0, 3, "PUT")},
      {"an endless head", "GET /glimmerstead/callback?" + QByteArray(20000, 'a')},
  };
  for (const Case& c : refused) {
    const Reply r = send(port, c.request);
    EXPECT_EQ(r.status, "HTTP/1.1 400 Bad Request") << c.name;
    EXPECT_EQ(r.body, "This sign-in request is invalid. Start again in Glimmerstead.") << c.name;
  }

  // The very request that was refused before the state was set now passes on the same listener.
  const Reply accepted = send(port, get(port, valid()));
  EXPECT_EQ(accepted.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(accepted.body, "Sign-in verified. Return to Glimmerstead. You can close this tab.");
  for (const char* header : {"Content-Type: text/plain; charset=utf-8", "Cache-Control: no-store",
                             "Referrer-Policy: no-referrer", "X-Content-Type-Options: nosniff"})
    EXPECT_TRUE(accepted.head.contains(header)) << header;
  // Only once.
  EXPECT_EQ(send(port, get(port, valid())).status, "HTTP/1.1 400 Bad Request");

  // The outer optional tells whether the wait has ended, the inner one is its answer, which is
  // empty after a close.
  std::optional<std::optional<QString>> result;
  auto wait = [&]() -> QCoro::Task<void> { result = co_await callback->result(); };
  // Nobody was waiting when the code came in, so the listener must have kept it until now.
  auto waiting = wait();
  ASSERT_TRUE(app::testing::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, kBrowserCode);
}

TEST(SignInCallback, AnEmailCallbackTakesOnlyTheEmailCode) {
  app::testing::ensureApp();
  app::models::FakeClock clock;
  auto callback = GlimmersteadSignInCallback::bind(clock, true);
  callback->expectState(kState);
  EXPECT_EQ(send(callback->port(), get(callback->port(), valid())).status, "HTTP/1.1 400 Bad Request");
  // The refused browser code has not used up the listener.
  EXPECT_EQ(send(callback->port(), get(callback->port(), valid(kEmailCode))).status, "HTTP/1.1 200 OK");
}

TEST(SignInCallback, TheStateIsSixtyFourLowerCaseHexDigitsSetOnce) {
  app::testing::ensureApp();
  app::models::FakeClock clock;
  auto callback = GlimmersteadSignInCallback::bind(clock);
  // Upper case, 63 digits, 65 digits, and a letter outside the hex range.
  for (const QString& bad : {kState.toUpper(), kState.chopped(1), kState + "0", QString(64, 'g')})
    EXPECT_THROW(callback->expectState(bad), std::invalid_argument) << bad.toStdString();
  callback->expectState(kState);
  // This state is well formed; it is refused because one has already been set.
  EXPECT_THROW(callback->expectState(QString(64, 'c')), std::invalid_argument);
}

TEST(SignInCallback, TheWaitEndsWithNothingOnCloseAndFailsAfterItsLimit) {
  app::testing::ensureApp();
  struct Case {
    bool email;
    std::chrono::minutes limit;
  };
  for (const Case& c : {Case{false, 5min}, Case{true, 10min}}) {
    app::models::FakeClock clock;
    auto callback = GlimmersteadSignInCallback::bind(clock, c.email);
    clock.advance(1h);  // counted from the moment the result is asked for
    bool timedOut = false, done = false;
    auto wait = [&]() -> QCoro::Task<void> {
      try {
        co_await callback->result();
      } catch (const app::technician::SignInTimeout&) {
        timedOut = true;
      }
      // Set on both ways out, so a wait that ended without the exception would show as done but
      // not timed out.
      done = true;
    };
    auto waiting = wait();
    // One millisecond short of the limit the wait must still be open; the next advance reaches the
    // limit exactly.
    clock.advance(c.limit - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done) << c.email;
    clock.advance(1ms);
    ASSERT_TRUE(app::testing::waitUntil([&] { return done; })) << c.email;
    EXPECT_TRUE(timedOut) << c.email;
  }

  app::models::FakeClock clock;
  auto callback = GlimmersteadSignInCallback::bind(clock);
  const int port = callback->port();
  std::optional<std::optional<QString>> result;
  auto wait = [&]() -> QCoro::Task<void> { result = co_await callback->result(); };
  auto waiting = wait();
  callback->close();
  // Closing ends a running wait with an empty answer, not with the timeout exception.
  ASSERT_TRUE(app::testing::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::nullopt);
  // Nobody listens any more.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  // A refused connection falls back to the unconnected state; an accepted one would stay connected
  // and let this wait run out.
  EXPECT_TRUE(app::testing::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
}

}  // namespace
