// The UI diagnostics log on a hand-moved clock in a temporary folder: repeats
// held back for 30 s, the 32 remembered records, the cut at 524288 bytes, the
// inventory lines it takes, writes dropped past four, the process's hooks, and
// two processes appending to one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "core/call_scope.h"
#include "core/ui_diagnostics.h"
#include "testing/event_loop.h"

namespace {

using app::GlimmersteadUiDiagnostics;

// The message hook skips warnings whose category starts with "app.", so one category here plays
// Qt's part and the other the program's own.
Q_LOGGING_CATEGORY(lcQtLike, "qt.widgets.test")
Q_LOGGING_CATEGORY(lcOwn, "app.test")

QStringList linesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  // Each record ends in a newline, so "a\nb\n" splits into three pieces, the last one empty.
  // Dropping it makes the list size equal the number of records.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

class UiDiagnostics : public ::testing::Test {
 protected:
  UiDiagnostics() { app::testing::ensureApp(); }
  std::unique_ptr<GlimmersteadUiDiagnostics> writer() {
    // The clock reads the fixture's time at each call, so advance() also moves it for a writer
    // that already exists. The writer must not outlive the fixture.
    return std::make_unique<GlimmersteadUiDiagnostics>(path, [this] { return now; });
  }
  void advance(qint64 ms) { now = now.addMSecs(ms); }
  QStringList lines() const { return linesOf(path); }

  // Declared before path, whose initialiser uses it; the folder and the log in it are deleted when
  // the test ends.
  QTemporaryDir dir;
  // The folder does not exist yet: the writer makes it.
  QString path = dir.path() + "/support/viewer-ui-errors.log";
  QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(UiDiagnostics, TheSameErrorEveryFrameGivesOneLinePer30Seconds) {
  auto w = writer();
  auto fire = [&] {
    w->error("framework", "QtWarningMsg", QString("QWidget::repaint: Recursive repaint detected"),
             std::nullopt);
    // Waiting after each record keeps the queue empty, so a missing line can only come from the
    // repeat rule and not from the limit on pending writes.
    w->flush();
  };
  fire();
  for (int frame = 0; frame < 20; ++frame) {
    // Integer division gives 16 ms a frame, so the 20 frames end 320 ms after the first record.
    advance(1000 / 60);
    fire();
  }
  // Moves on by 29999 - 320 = 29679 ms, to 29999 ms after the first record: the last moment at
  // which the repeat is held back.
  advance(29999 - 20 * (1000 / 60));
  fire();
  // Now exactly 30000 ms have passed and the record is written again, which gives the second line.
  advance(1);
  fire();
  const QStringList got = lines();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(
      got[0],
      R"({"time":"2026-01-01T12:00:00.000Z","event":"ui_error","origin":"framework","kind":"QtWarningMsg",)"
      R"("category":"build_reentrancy","frames":[]})");
  EXPECT_TRUE(got[1].startsWith(R"({"time":"2026-01-01T12:00:30.000Z","event":"ui_error")"));
}

TEST_F(UiDiagnostics, The33rdRecordEvictsTheOldestWhichMayReturnAtOnce) {
  auto w = writer();
  // The status makes each record distinct, since repeats are recognised by the fields without the
  // time.
  auto delayed = [&](int status) {
    w->inventory(QString("GS_INVENTORY event=delayed duration_ms=1 http_status=%1").arg(status));
    w->flush();
  };
  // Statuses 500 to 532. The clock stands still, so nothing is forgotten through age; the 33rd
  // pushes out 500 because 32 are already remembered.
  for (int i = 0; i < 33; ++i) delayed(500 + i);
  ASSERT_EQ(lines().size(), 33);
  // Writing 500 again pushes out 501 in turn, so the oldest record still remembered is 502.
  delayed(500);  // evicted by the 33rd: written again
  EXPECT_EQ(lines().size(), 34);
  delayed(502);  // still remembered
  EXPECT_EQ(lines().size(), 34);
  EXPECT_TRUE(lines().last().endsWith(R"("event":"inventory_delayed","duration_ms":1,"http_status":500})"));
}

TEST_F(UiDiagnostics, ALineThatWouldPassTheLimitEmptiesTheFileFirst) {
  const QString record = R"("event":"inventory_delayed","duration_ms":12,"http_status":429})";
  // The size of the whole line as the writer makes it, with 1 for its newline.
  const qint64 lineBytes = QString(R"({"time":"2026-01-01T12:00:00.000Z",)" + record).toUtf8().size() + 1;
  // The total is what the file would measure after the append. At exactly 524288 bytes the filler
  // line stays and there are two lines; at 524289 the file is emptied first and only the new line
  // is left.
  struct Case {
    qint64 total;
    int linesAfter;
  } cases[] = {{GlimmersteadUiDiagnostics::kMaxBytes, 2}, {GlimmersteadUiDiagnostics::kMaxBytes + 1, 1}};
  for (const Case& c : cases) {
    QDir().mkpath(dir.path() + "/support");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One filler line of total - lineBytes bytes, its newline included, so that the append brings
    // the file to exactly the total.
    f.write(QByteArray(c.total - lineBytes - 1, 'x') + '\n');
    f.close();
    auto w = writer();
    w->inventory(QString("GS_INVENTORY event=delayed duration_ms=12 http_status=429"));
    w->flush();
    const QStringList got = lines();
    ASSERT_EQ(got.size(), c.linesAfter) << c.total;
    EXPECT_TRUE(got.last().endsWith(record));
    EXPECT_LE(QFileInfo(path).size(), GlimmersteadUiDiagnostics::kMaxBytes);
  }
}

TEST_F(UiDiagnostics, InventoryLinesItTakesAndThoseItIgnores) {
  // The refused rows each break one part of the pattern: a trailing space or newline, an unknown
  // field, 13 digits, digits outside 0-9, an unknown event, no field at all, or text before the
  // marker. In the row that gives online twice, the later value wins but keeps the first one's
  // place.
  struct Case {
    std::optional<QString> message;
    QString line;  // empty: ignored
  } cases[] = {
      {"GS_INVENTORY event=delayed duration_ms=12 http_status=429",
       R"("event":"inventory_delayed","duration_ms":12,"http_status":429})"},
      {"GS_INVENTORY event=status_expiry online=3 checking=1 total=8 age_ms=-15000",
       R"("event":"inventory_status_expiry","online":3,"checking":1,"total":8,"age_ms":-15000})"},
      {"GS_INVENTORY event=recovered duration_ms=5 online=2 total=4 online=999999999999",
       R"("event":"inventory_recovered","duration_ms":5,"online":999999999999,"total":4})"},
      {"GS_INVENTORY event=delayed duration_ms=12 http_status=429 ", {}},
      {"GS_INVENTORY event=delayed duration_ms=12 http_status=429\n", {}},
      {"GS_INVENTORY event=delayed duration_ms=12 status=429", {}},
      {"GS_INVENTORY event=delayed duration_ms=1234567890123", {}},
      {QString::fromUtf8("GS_INVENTORY event=delayed http_status=\u0664\u0662\u0669"), {}},
      {"GS_INVENTORY event=started total=1", {}},
      {"GS_INVENTORY event=delayed", {}},
      {"[Technician] GS_INVENTORY event=delayed duration_ms=1", {}},
      {std::nullopt, {}},
  };
  // The cases share one file, so this is the total of lines so far; an ignored message must leave
  // it unchanged.
  int expected = 0;
  for (const Case& c : cases) {
    auto w = writer();
    w->inventory(c.message);
    w->flush();
    if (!c.line.isEmpty()) ++expected;
    const QStringList got = lines();
    ASSERT_EQ(got.size(), expected) << c.message.value_or("(none)").toStdString();
    if (!c.line.isEmpty()) {
      EXPECT_EQ(got.last(), R"({"time":")" + now.toString(Qt::ISODateWithMs) + R"(",)" + c.line);
    }
    advance(GlimmersteadUiDiagnostics::kRepeatMs);
  }
}

TEST_F(UiDiagnostics, KindsCategoriesAndSafeFrames) {
  // A kind is kept only if it is 1 to 64 letters, digits or underscores, so the 65 letters and the
  // template name both become "other".
  struct Kind {
    QString given, recorded;
  } kinds[] = {{"GlimmersteadError", "GlimmersteadError"},
               {"_Map<String, dynamic>", "other"},
               {"", "other"},
               {QString(65, 'a'), "other"},
               {"QtCriticalMsg", "QtCriticalMsg"}};
  for (const Kind& k : kinds) {
    // A fresh writer remembers nothing, so the kinds that end as the same "other" record are not
    // held back as repeats.
    auto w = writer();
    w->error("async", k.given, std::nullopt, std::nullopt);
    w->flush();
    EXPECT_TRUE(lines().last().contains(R"("kind":")" + k.recorded + R"(","category":"unclassified")"))
        << k.given.toStdString();
    advance(GlimmersteadUiDiagnostics::kRepeatMs);
  }
  // The namespace is cut from std::runtime_error, while the angle brackets of the vector's type
  // make it "other".
  EXPECT_EQ(GlimmersteadUiDiagnostics::kindOf(typeid(std::runtime_error)), "runtime_error");
  EXPECT_EQ(GlimmersteadUiDiagnostics::kindOf(typeid(std::vector<int>)), "other");

  // The first text fits two rules, and the earlier one in the writer's table decides. The geometry
  // rule wants its text at the very start, so the same words after "warning: " stay unclassified.
  struct Category {
    std::optional<QString> text;
    const char* category;
  } categories[] = {
      {"QObject::connect: No such signal Foo::bar() and Binding loop detected", "reactive_builder"},
      {"QObject::connect: No such slot Page::gone()", "missing_state"},
      {"QObject::connect(QTimer, Unknown): invalid nullptr parameter", "disposed_state"},
      {"QWidget::repaint: Recursive repaint detected", "build_reentrancy"},
      {"QWidget::setLayout: Attempting to set QLayout \"\" on QWidget \"\", which already has a layout",
       "duplicate_key"},
      {"QWidget::setGeometry: Unable to set geometry 10x10", "layout_overflow"},
      {"warning: QWidget::setGeometry: Unable to set geometry", "unclassified"},
      {"anything else", "unclassified"},
      {std::nullopt, "unclassified"},
  };
  for (const Category& c : categories)
    EXPECT_EQ(GlimmersteadUiDiagnostics::errorCategory(c.text), c.category)
        << c.text.value_or("(none)").toStdString();

  EXPECT_TRUE(GlimmersteadUiDiagnostics::safeFrames(std::nullopt).isEmpty());
  // The first frame is outside the folders that are kept, and the second has no line and column
  // after its file name.
  EXPECT_TRUE(GlimmersteadUiDiagnostics::safeFrames(QString("#0 0x7f3 in libc.so.6 (libc/abort.c:12:3)\n"
                                                            "#1 user said (app/page.cpp) hello"))
                  .isEmpty());
  const QStringList frames = GlimmersteadUiDiagnostics::safeFrames(QString(
      "#0 Page::build (app/features/technician/view/page.cpp:120:7) secret text\n"
      "#1 other (boost/asio/io.hpp:1:1)\n#2 QWidget::event (qtbase/src/widgets/qwidget.cpp:9012:12)"));
  EXPECT_EQ(frames, QStringList({"app/features/technician/view/page.cpp:120:7",
                                 "qtbase/src/widgets/qwidget.cpp:9012:12"}));
  QString deep;
  // Each frame carries its own number as the line, so the last of the 24 kept shows that the cut
  // drops the end of the stack.
  for (int i = 0; i < 30; ++i) deep += QString("#%1 f (runner/main.cpp:%1:1)\n").arg(i + 1);
  const QStringList cut = GlimmersteadUiDiagnostics::safeFrames(deep);
  ASSERT_EQ(cut.size(), 24);
  EXPECT_EQ(cut.last(), "runner/main.cpp:24:1");
}

TEST_F(UiDiagnostics, AFifthQueuedWriteIsDropped) {
  QDir().mkpath(dir.path() + "/support");
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file, not to the process, so the worker's own open of the same
  // path waits on this one just as another process would.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another process holds the log
  auto w = writer();
  for (int i = 0; i < 5; ++i) w->inventory(QString("GS_INVENTORY event=delayed http_status=%1").arg(i));
  // The worker may already have taken the first line and be waiting for the file lock; that line
  // still counts until its write is over. Statuses 0 to 3 therefore fill the limit and 4 is
  // dropped.
  EXPECT_EQ(w->pending(), 4);  // recording did not wait on the lock
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // Only after the unlock, since flush() has no time limit and would wait for as long as the lock
  // is held.
  w->flush();
  const QStringList got = lines();
  ASSERT_EQ(got.size(), 4);
  EXPECT_TRUE(got.last().endsWith(R"("http_status":3})"));
}

TEST_F(UiDiagnostics, TheProcessHooksFeedTheWriterWhileItLives) {
  {
    // Shared, because the hooks keep only a weak reference: this is the owner whose end stops the
    // recording.
    std::shared_ptr<GlimmersteadUiDiagnostics> w = writer();
    app::installGlimmersteadUiDiagnosticHandlers(w);
    qCWarning(lcQtLike) << "QWidget::repaint: Recursive repaint detected";
    // A warning in an "app." category must not reach the log, whereas the debug line after it
    // does, as inventory.
    qCWarning(lcOwn) << "[Technician] a line of our own";
    qCDebug(lcOwn).noquote() << "GS_INVENTORY event=delayed duration_ms=0 http_status=500";
    app::models::CallScope scope;
    bool ran = false;
    // The task throws before it suspends, so it has run by the time start() returns, and the
    // failure reaches the writer through the scope's hook.
    scope.start(
        [&]() -> QCoro::Task<void> {
          ran = true;
          throw std::runtime_error("secret server text");
          co_return;
        },
        "Test", "failing");
    EXPECT_TRUE(ran);
    w->flush();
  }
  // The hooks are still installed, but their weak reference is empty now, so the message only goes
  // on to the previous handler.
  qCWarning(lcQtLike) << "QWidget::repaint: Recursive repaint detected, with no writer";
  const QStringList got = lines();
  ASSERT_EQ(got.size(), 3);
  EXPECT_TRUE(got[0].contains(R"("origin":"framework","kind":"QtWarningMsg","category":"build_reentrancy")"));
  EXPECT_TRUE(got[1].endsWith(R"("event":"inventory_delayed","duration_ms":0,"http_status":500})"));
  EXPECT_TRUE(got[2].contains(R"("origin":"async","kind":"runtime_error","category":"unclassified")"));
  // The exception's text serves only to choose a category and must not appear in any line.
  EXPECT_FALSE(got.join("\n").contains("secret"));
}

// One of the two processes of the test below; does nothing on its own.
TEST(UiDiagnosticsChild, AppendsItsRecords) {
  const char* file = std::getenv("GLIM_DIAG_CHILD_FILE");
  const char* tag = std::getenv("GLIM_DIAG_CHILD_TAG");
  if (!file || !tag) GTEST_SKIP() << "run by TwoProcessesAppendingNeverInterleave";
  app::testing::ensureApp();
  GlimmersteadUiDiagnostics w(QString::fromLocal8Bit(file), [] { return QDateTime::currentDateTimeUtc(); });
  // Long frames make each line over 5 KB, which gives two writers a real chance to mix. With the
  // tag the path is at most 207 characters, within the 256 a frame may have.
  const QString path = QString(tag) + "/" + QString(200, QLatin1Char('p'));
  for (int i = 0; i < 150; ++i) {
    QString stack;
    for (int f = 0; f < 24; ++f) stack += QString("#%1 x (app/%2.cpp:%3:%1)\n").arg(f).arg(path).arg(i);
    // The loop counter is the line number in every frame, so each record is new and none is held
    // back as a repeat.
    w.error("async", "runtime_error", std::nullopt, stack);
    w.flush();
  }
}

TEST_F(UiDiagnostics, TwoProcessesAppendingNeverInterleave) {
  std::vector<std::unique_ptr<QProcess>> children;
  for (const char* tag : {"first", "second"}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GLIM_DIAG_CHILD_FILE", path);
    env.insert("GLIM_DIAG_CHILD_TAG", tag);
    p->setProcessEnvironment(env);
    // Runs this same test program again, limited to the child test, which finds its file and tag
    // in the environment.
    p->start(QCoreApplication::applicationFilePath(),
             {"--gtest_filter=UiDiagnosticsChild.AppendsItsRecords"});
    children.push_back(std::move(p));
  }
  // Waiting begins only after both have been started, so that their appends can overlap.
  for (auto& p : children) {
    ASSERT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray all = f.readAll();
  // Each process wrote about 1 MB: the file was cut on the way.
  EXPECT_LE(all.size(), GlimmersteadUiDiagnostics::kMaxBytes);
  ASSERT_TRUE(all.endsWith('\n'));
  // Without its last newline the text splits into whole lines and no empty piece.
  const QList<QByteArray> got = all.chopped(1).split('\n');
  ASSERT_GT(got.size(), 10);
  for (const QByteArray& line : got) {
    // The false turns a parse error into a discarded value rather than an exception, so a torn
    // line fails the check below and its start is shown.
    const nlohmann::json j = nlohmann::json::parse(line.toStdString(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << line.left(80).toStdString();
    ASSERT_EQ(j["frames"].size(), 24u);
    // Ten characters are enough to tell the writers apart: "app/first/" and "app/second". Frames
    // of both in one record would mean that two lines had mixed.
    const std::string first = j["frames"][0].get<std::string>().substr(0, 10);
    for (const auto& frame : j["frames"]) EXPECT_EQ(frame.get<std::string>().substr(0, 10), first);
  }
}

}  // namespace
