// The window's client of the runner's host channel: what each method sends and
// what its answers mean.
#include <gtest/gtest.h>

#include <window_port/channels.h>

#include "core/platform_channel.h"
#include "support/qt_app.h"
#include "window_host.h"

namespace {

TEST(HostChannel, SendsItsMethodsAsTheRunnerReadsThem) {
  runner_test::ensureApp();
  QList<QVariantList> received;
  // What the host answers to bumpMouse. It stays invalid until it is set to true below, which
  // plays a runner that gives no answer.
  QVariant bump;
  runner::WindowHost host([](runner::WindowPort&, const QStringList&) { return std::shared_ptr<void>(); });
  host.serveChannel(
      QString::fromLatin1(runner::kHostChannel),
      [&](const QString& method, const QVariant& arg, int caller) -> QCoro::Task<runner::Reply> {
        received << QVariantList{method, arg, caller};
        co_return method == QLatin1String("bumpMouse") ? bump : QVariant();
      });
  runner::WindowPort& port = host.openMainWindow({});
  app::utils::VelmoranPlatformChannel channel(&port);

  ASSERT_TRUE(runner_test::await(channel.changeSystemWindowTheme(app::models::SystemWindowTheme::dark)));
  // The trailing 0 is the caller number the host reports for this port.
  EXPECT_EQ(received.last(), (QVariantList{"setWindowTheme", QVariantMap{{"themeName", "dark"}}, 0}));
  auto moved = runner_test::await(channel.bumpMouse(4, 5));
  // Three layers are unwrapped in turn: whether the wait finished, whether the call succeeded, and
  // the bool it answered.
  ASSERT_TRUE(moved && *moved);
  EXPECT_FALSE(**moved) << "no answer is no move";
  bump = true;
  EXPECT_TRUE(**runner_test::await(channel.bumpMouse(4, 5)));
  ASSERT_TRUE(runner_test::await(channel.terminate()));
  EXPECT_EQ(received.last()[0], "terminate");
  // terminate has no argument, which arrives as an invalid QVariant and not as an empty map.
  EXPECT_FALSE(received.last()[1].isValid());

  // Without a runner every call fails; nothing is dropped silently.
  app::utils::VelmoranPlatformChannel alone(nullptr);
  auto failed = runner_test::await(alone.bumpMouse(1, 1));
  // The call has to finish and carry an error; one that never finished would fail here.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->has_value());
}

}  // namespace
