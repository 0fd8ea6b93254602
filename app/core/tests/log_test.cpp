// The UI's lines in the program's rotating log file: their level, target and
// source, Qt's rules per category, and a handler that holds with no file open.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"

namespace {

Q_LOGGING_CATEGORY(lcLoud, "app.testing.loud")
Q_LOGGING_CATEGORY(lcQuiet, "app.testing.quiet")
// The file's level rules hold this target to warnings.
Q_LOGGING_CATEGORY(lcMuted, "app.testing.muted")

struct Passed {
  QtMsgType type;
  QString category;
  QString text;
};

std::vector<Passed>& passed() {
  static std::vector<Passed> lines;
  return lines;
}

void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  passed().push_back({type, QString::fromLatin1(context.category), text});
}

// The handler in front of a recorder, as it stands in front of a test's log
// capture or of standard error; what was installed before comes back after.
class HandlerInFront {
 public:
  HandlerInFront() {
    passed().clear();
    m_before = qInstallMessageHandler(record);
    app::installLogHandler();
  }
  ~HandlerInFront() { qInstallMessageHandler(m_before); }
  HandlerInFront(const HandlerInFront&) = delete;
  HandlerInFront& operator=(const HandlerInFront&) = delete;

 private:
  QtMessageHandler m_before;
};

void logAt(QtMsgType type, const QLoggingCategory& category, const QString& text) {
  switch (type) {
    case QtDebugMsg:
      qCDebug(category).noquote() << text;
      break;
    case QtInfoMsg:
      qCInfo(category).noquote() << text;
      break;
    case QtWarningMsg:
      qCWarning(category).noquote() << text;
      break;
    default:
      qCCritical(category).noquote() << text;
      break;
  }
}

// Text that a format would read as directives.
const QString kOutsideText = QStringLiteral("peer %s%n {} {0} %1");

// Runs before the file is opened: the handler has nowhere to write yet.
TEST(LogHandlerWithoutFile, PassesEveryLineOnUnchanged) {
  HandlerInFront handler;
  const QtMsgType types[] = {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg};
  for (const QtMsgType type : types) logAt(type, lcLoud(), "[Loud] " + kOutsideText + "\nnext");
  qDebug().noquote() << "[Plain]" << kOutsideText;

  ASSERT_EQ(passed().size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(passed()[i].type, types[i]);
    EXPECT_EQ(passed()[i].category, "app.testing.loud");
    EXPECT_EQ(passed()[i].text, "[Loud] " + kOutsideText + "\nnext");
  }
  EXPECT_EQ(passed()[4].category, "default");
  EXPECT_EQ(passed()[4].text, "[Plain] " + kOutsideText);
}

TEST(LogTarget, IsTheCategoryWithModuleSeparators) {
  EXPECT_EQ(app::logTarget("app.remote_desktop"), "app::remote_desktop");
  EXPECT_EQ(app::logTarget("qt.qpa.xcb"), "qt::qpa::xcb");
  EXPECT_EQ(app::logTarget("default"), "default");
}

// One log file for the whole suite: the program opens it once per process.
class LogFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home->isValid());
    if (const char* value = std::getenv("HOME")) savedHome = value;
    ::setenv("HOME", home->path().toLocal8Bit().constData(), 1);
    ::setenv("VUMO_LOG", "debug,app::testing::muted=warn", 1);
    opened = app::openLogFile("ui");
  }
  static void TearDownTestSuite() {
    if (savedHome) {
      ::setenv("HOME", savedHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    ::unsetenv("VUMO_LOG");
    home.reset();
  }
  void SetUp() override { ASSERT_TRUE(opened) << "the log file did not open"; }

  // The file's lines, read as they are now.
  static QStringList fileLines() {
    QDirIterator files(home->path(), {"*_rCURRENT.log"}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext()) return {};
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  static QStringList fileLinesWith(const QString& text) { return fileLines().filter(text); }

  HandlerInFront handler;
  static inline std::unique_ptr<QTemporaryDir> home;
  static inline std::optional<std::string> savedHome;
  static inline bool opened = false;
};

TEST_F(LogFile, LineCarriesItsLevelSourceAndTextAsItStands) {
  struct Case {
    QtMsgType type;
    const char* level;
  };
  const Case cases[] = {
      {QtDebugMsg, "DEBUG"}, {QtInfoMsg, "INFO"}, {QtWarningMsg, "WARN"}, {QtCriticalMsg, "ERROR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const QString text = QStringLiteral("[Loud] %1 line, ").arg(c.level) + kOutsideText;
    logAt(c.type, lcLoud(), text);
    const QStringList lines = fileLinesWith(text);
    ASSERT_EQ(lines.size(), 1) << fileLines().join('\n').toStdString();
    const QRegularExpression layout(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] %1 )"
                       R"(\[app/core/tests/log_test\.cpp:\d+\] )")
            .arg(c.level) +
        QRegularExpression::escape(text) + "$");
    EXPECT_TRUE(layout.match(lines.front()).hasMatch()) << lines.front().toStdString();
  }
}

TEST_F(LogFile, LineBreakInTheTextStaysInsideItsRecord) {
  qCWarning(lcLoud).noquote() << "[Loud] name:"
                              << "first\n[2025-01-01 00:00:00.000000 +00:00] ERROR forged";
  const QStringList lines = fileLinesWith("[Loud] name:");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(
      lines.front().endsWith(R"([Loud] name: first\n[2025-01-01 00:00:00.000000 +00:00] ERROR forged)"))
      << lines.front().toStdString();
  EXPECT_EQ(fileLinesWith("ERROR forged").size(), 1);
  // What is passed on keeps the text as it was logged.
  ASSERT_FALSE(passed().empty());
  EXPECT_TRUE(passed().back().text.contains("first\n[2025"));
}

TEST_F(LogFile, LevelRulesOfTheFileReadTheCategoryAsTarget) {
  qCDebug(lcMuted) << "muted debug";
  qCWarning(lcMuted) << "muted warning";
  qCDebug(lcLoud) << "loud debug beside muted";
  EXPECT_TRUE(fileLinesWith("muted debug").isEmpty());
  EXPECT_EQ(fileLinesWith("muted warning").size(), 1);
  EXPECT_EQ(fileLinesWith("loud debug beside muted").size(), 1);
  // What the file leaves out is still passed on.
  EXPECT_EQ(passed().size(), 3u);
}

TEST_F(LogFile, QtRulesSwitchACategorysDebugLines) {
  QLoggingCategory::setFilterRules(QStringLiteral("app.testing.quiet.debug=false"));
  qCDebug(lcQuiet) << "quiet debug while off";
  qCWarning(lcQuiet) << "quiet warning while off";
  qCDebug(lcLoud) << "loud debug while quiet is off";
  QLoggingCategory::setFilterRules(QString());
  qCDebug(lcQuiet) << "quiet debug when on again";

  EXPECT_TRUE(fileLinesWith("quiet debug while off").isEmpty());
  EXPECT_EQ(fileLinesWith("quiet warning while off").size(), 1);
  EXPECT_EQ(fileLinesWith("loud debug while quiet is off").size(), 1);
  EXPECT_EQ(fileLinesWith("quiet debug when on again").size(), 1);
}

}  // namespace
