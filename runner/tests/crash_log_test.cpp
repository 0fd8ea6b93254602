// A crash never passes silently: a helper that sets up the log as Velmoran does
// crashes on purpose, and its backtrace is in the log file after the line it
// wrote before, and on standard error.
#include <gtest/gtest.h>

#include <test_timing/slowdown.h>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString readLog(const QString& home) {
  QDirIterator files(home, {QStringLiteral("*_rCURRENT.log")}, QDir::Files | QDir::Hidden,
                     QDirIterator::Subdirectories);
  if (!files.hasNext()) return {};
  QFile file(files.next());
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(CrashLog, AFatalSignalLeavesTheBacktraceInTheLogAndEndsTheProgramByIt) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess helper;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  helper.setProcessEnvironment(env);
  helper.start(QStringLiteral(GLIM_CRASH_HELPER_BIN), {});
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      glim::testing::scaled(std::chrono::milliseconds(30000)));
  ASSERT_TRUE(helper.waitForFinished(int(limit.count())));
  EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit) << "the signal still ends it";
  EXPECT_EQ(helper.exitCode(), SIGSEGV);

  const QString log = readLog(home.path());
  const qsizetype before = log.indexOf(QStringLiteral("about to crash"));
  const qsizetype fatal = log.indexOf(QStringLiteral("FATAL: signal 11 (SEGV)"));
  ASSERT_GE(before, 0) << log.toStdString();
  ASSERT_GT(fatal, before) << log.toStdString();
  const QString trace = log.mid(fatal);
  EXPECT_TRUE(trace.contains(QStringLiteral("glim_crash_helper_crashes_here")))
      << "named: " << trace.toStdString();
  EXPECT_TRUE(trace.contains(QStringLiteral("end of backtrace")));
  const QString err = QString::fromUtf8(helper.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("FATAL: signal 11"))) << err.toStdString();
}

}  // namespace
