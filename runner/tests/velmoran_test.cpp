// The Velmoran program as a child process: it refuses an unknown app, and
// otherwise starts the core and runs the main window's start-up.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "support/qt_app.h"

namespace {

struct Child {
  // The lock and socket of the app's links go here, not among the user's.
  QTemporaryDir runtime;
  QProcess process;
  explicit Child(const QString& app) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GLIMMERSTEAD_APP", app);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(GLIM_VELMORAN_BIN, {});
  }
  ~Child() {
    process.kill();
    process.waitForFinished();
  }
};

TEST(Velmoran, StartsTheMainWindowOfEachApp) {
  runner_test::ensureApp();
  for (const char* app : {"technician", "host", "viewer", "base"}) {
    SCOPED_TRACE(app);
    Child run(app);
    QByteArray output;
    // The limit only stops a hung start-up: a loaded machine may take long to start one.
    const bool started = runner_test::spinUntil(
        [&] {
          output += run.process.readAll();
          return output.contains("_globalFFI init end") || run.process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(25));
    EXPECT_TRUE(started && run.process.state() == QProcess::Running) << output.toStdString();
    EXPECT_TRUE(output.contains("initializing FFI main")) << output.toStdString();
  }
}

TEST(Velmoran, RefusesAnUnknownApp) {
  runner_test::ensureApp();
  Child run("Technician");
  ASSERT_TRUE(run.process.waitForFinished(10000));
  EXPECT_EQ(run.process.exitCode(), 64);
  EXPECT_TRUE(run.process.readAll().contains("GLIMMERSTEAD_APP must be"));
}

}  // namespace
