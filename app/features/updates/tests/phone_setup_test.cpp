// Phone setup against a stand-in agent that reads its request from standard
// input and answers per action from files, in turn; real child processes, a
// fake clock for the 3 s status polls.
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>

#include "features/updates/model/phone_setup.h"
#include "features/updates/view/phone_setup_dialog.h"
#include "updates_support.h"

namespace updates_test {
namespace {

using app::updates::PhoneSetupState;

// answers/<action>.<n> for its n-th run, else answers/<action>; a file
// hold-<action> keeps it waiting until the test removes it.
const QByteArray kPhoneAgent = R"(d=${0%/*}
req=$(cat)
echo "$req" >> "$d/requests.log"
action=${req#*\"action\":\"}
action=${action%%\"*}
n=0
[ -f "$d/$action.n" ] && read n < "$d/$action.n"
n=$((n + 1))
echo $n > "$d/$action.n"
while [ -f "$d/hold-$action" ]; do sleep 0.02; done
echo "$req" >> "$d/ended.log"
if [ -f "$d/answers/$action.$n" ]; then exec cat "$d/answers/$action.$n"; fi
if [ -f "$d/answers/$action" ]; then exec cat "$d/answers/$action"; fi
exit 1
)";

// A square symbol of n rows with n characters each, '1' for dark. Whether n is an allowed size is
// left to the caller: 21 is, 20 is not.
QStringList qr(int n, QChar fill = '1') {
  return QStringList(n, QString(n, fill));
}

class PhoneSetup : public UpdateWindow {
 public:
  void SetUp() override {
    UpdateWindow::SetUp();
    writeScript(agent(), kPhoneAgent);
  }
  QString agent() const { return dir.path() + "/ostlerwick-agent"; }
  void say(const QString& action, const QJsonObject& answer) {
    writeFile(dir.path() + "/answers/" + action, QJsonDocument(answer).toJson(QJsonDocument::Compact));
  }
  // The agent logs the request before it looks for this file, so a test can wait for the request
  // to arrive and know that the call is still running.
  void hold(const QString& action) { writeFile(dir.path() + "/hold-" + action, ""); }
  void letGo(const QString& action) { QFile::remove(dir.path() + "/hold-" + action); }
  // The requests the agent had, in order, as compact JSON without "action" first.
  std::vector<QJsonObject> requests(const char* log = "requests.log") const {
    std::vector<QJsonObject> out;
    // Each request takes one line of the log; the empty piece after the last newline is skipped.
    for (const QByteArray& l : readFile(dir.path() + "/" + log).split('\n'))
      if (!l.isEmpty()) out.push_back(QJsonDocument::fromJson(l).object());
    return out;
  }
  QStringList actions(const char* log = "requests.log") const {
    QStringList out;
    for (const QJsonObject& r : requests(log)) out << r.value("action").toString();
    return out;
  }
  // The copy function records the text and reads copyWorks when called, so a test can make copying
  // fail after the state exists.
  std::unique_ptr<PhoneSetupState> make() {
    auto s = std::make_unique<PhoneSetupState>(*ctx, agent(), [this](const QString& t) {
      copied << t;
      return copyWorks;
    });
    // The state is also the receiver, so the connection ends with it, while the count lives on in
    // the fixture.
    QObject::connect(s.get(), &PhoneSetupState::finished, s.get(), [this] { ++finishedCount; });
    return s;
  }
  bool idle(PhoneSetupState& s) {
    return waitUntil([&] { return !s.busy(); }, 20s);
  }

  QTemporaryDir dir;
  QStringList copied;
  bool copyWorks = true;
  int finishedCount = 0;
};

TEST_F(PhoneSetup, FromStartToComplete) {
  say("host-pair-start",
      {{"phase", "pending"}, {"qr", QJsonArray::fromStringList(qr(21))}, {"pairCode", "4821"}});
  say("host-pair-status", {{"phase", "approved"}, {"groupName", "Front desk"}, {"pcName", "mac-mini"}});
  say("host-pair-finish", {{"phase", "finishing"}});
  // The first status run gets `approved`, the second this `complete`. The finish call between them
  // has its own counter and does not shift the numbers.
  writeFile(dir.path() + "/answers/host-pair-status.2", R"({"phase":"complete"})");
  auto s = make();
  s->start();
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "pending");
  EXPECT_EQ(s->qrRows().size(), 21);
  s->copyCode();
  EXPECT_EQ(copied, QStringList{"4821"});

  // Status is polled every 3 s on the fake clock, so each such step brings exactly the next
  // answer.
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "approved");
  // Merged: the status had no code; the proposal fills the empty name.
  EXPECT_EQ(s->pairCode(), "4821");
  EXPECT_EQ(s->group(), "Front desk");
  EXPECT_EQ(s->name(), "mac-mini");
  s->setName(QStringLiteral("  Reception  "));
  s->finish();
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "finishing");
  clock->advance(3s);
  ASSERT_TRUE(waitUntil([&] { return finishedCount == 1; }));
  // The clock stands still between approval and finish, so no extra status run can slip in
  // between.
  EXPECT_EQ(actions(),
            (QStringList{"host-pair-start", "host-pair-status", "host-pair-finish", "host-pair-status"}));
  // Request 2 is the finish; the spaces typed around the name are trimmed before it is sent.
  EXPECT_EQ(requests()[2].value("name").toString(), "Reception");
  // Complete closes without a cancel.
  s.reset();
  // Gives a cancel the chance to start before the requests are counted; there are still four.
  tick();
  EXPECT_EQ(actions().size(), 4);
}

// The first use only asks about the invitation, with approve false, and the second confirms it
// with approve true. An edit takes the phase back to `pending`, so the next use asks again.
TEST_F(PhoneSetup, AnInvitationIsCheckedThenUsedAndAnEditResetsIt) {
  say("host-pair-start", {{"phase", "pending"}});
  say("host-pair-invitation", {{"phase", "invitation"}, {"groupName", "Lab"}});
  auto s = make();
  s->start();
  ASSERT_TRUE(idle(*s));
  s->toggleInvitation();
  s->setInvitation(QStringLiteral(" inv-1 "));
  s->useInvitation();
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "invitation");
  EXPECT_EQ(s->group(), "Lab");
  s->useInvitation();
  ASSERT_TRUE(idle(*s));
  // The edit sends nothing itself; it only drops the checked state. That is why four requests are
  // expected below: the start and three uses.
  s->setInvitation(QStringLiteral("inv-2"));
  EXPECT_EQ(s->phase(), "pending");
  s->useInvitation();
  ASSERT_TRUE(idle(*s));
  const auto r = requests();
  // Stops the test on a wrong count, as the lines below index into the list.
  ASSERT_EQ(r.size(), 4u);
  for (int i : {1, 2, 3}) EXPECT_EQ(r[i].value("action").toString(), "host-pair-invitation");
  EXPECT_EQ(r[1].value("invitation").toString(), "inv-1");
  EXPECT_EQ(r[1].value("approve"), QJsonValue(false));
  EXPECT_EQ(r[2].value("approve"), QJsonValue(true));
  EXPECT_EQ(r[3].value("invitation").toString(), "inv-2");
  EXPECT_EQ(r[3].value("approve"), QJsonValue(false));
}

// The start fills the empty name with "Front Mac". The first status proposes "Other", which must
// not replace the typed name; the second says `retry`, and its "mac-mini" does replace it.
TEST_F(PhoneSetup, ANameTypedIsKeptUnlessRetryProposesOne) {
  say("host-pair-start", {{"phase", "approved"}, {"friendlyName", "Front Mac"}});
  say("host-pair-status", {{"phase", "approved"}, {"friendlyName", "Other"}});
  writeFile(dir.path() + "/answers/host-pair-status.2", R"({"phase":"retry","pcName":"mac-mini"})");
  auto s = make();
  s->start();
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->name(), "Front Mac");
  s->setName(QStringLiteral("Typed"));
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->name(), "Typed");
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "retry");
  EXPECT_EQ(s->name(), "mac-mini");
  // Retry is not polled.
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  // Three steps of 3 s follow the start, but the last one falls in `retry` and runs nothing, which
  // leaves two.
  EXPECT_EQ(actions().count("host-pair-status"), 2);
}

TEST_F(PhoneSetup, ClosingDuringACallCancelsAfterItAndAReopenedDialogWaits) {
  say("host-pair-start", {{"phase", "pending"}});
  say("host-pair-status", {{"phase", "pending"}});
  say("host-pair-cancel", {});
  auto first = make();
  first->start();
  ASSERT_TRUE(idle(*first));
  // Set before the clock moves, so the poll it causes stays in the agent until letGo().
  hold("host-pair-status");
  clock->advance(3s);
  ASSERT_TRUE(waitUntil([&] { return actions().count("host-pair-status") == 1; }));
  first->close();
  // The dialog's side is finished at once, although the status call still runs and the cancel has
  // not begun.
  EXPECT_EQ(finishedCount, 1);
  // Opened again at once: its start waits for the cancel, which waits for the status.
  auto second = make();
  // The two states are separate objects, yet their calls must keep one order, or the late cancel
  // of the first would end the pairing the second has just started.
  second->start();
  tick();
  EXPECT_EQ(actions(), (QStringList{"host-pair-start", "host-pair-status"}));
  letGo("host-pair-status");
  // Waits on ended.log, since that log is written after the hold: it shows that the held status
  // got through before the cancel and the new start.
  ASSERT_TRUE(waitUntil([&] { return actions("ended.log").size() == 4; }));
  EXPECT_EQ(actions("ended.log"),
            (QStringList{"host-pair-start", "host-pair-status", "host-pair-cancel", "host-pair-start"}));
  ASSERT_TRUE(idle(*second));
  EXPECT_EQ(second->phase(), "pending");
}

// A failed poll must not throw away a pairing under way: phase and code stay, and only the error
// text appears.
TEST_F(PhoneSetup, AFailedCallKeepsThePhaseAndShowsTheFixedText) {
  say("host-pair-start", {{"phase", "pending"}, {"pairCode", "1"}});
  auto s = make();
  s->start();
  ASSERT_TRUE(idle(*s));
  // No status answer: the agent exits 1.
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "pending");
  EXPECT_EQ(s->error(), PhoneSetupState::kCallFailed);
  // The code is still there to copy; the refused copy then puts its own message in place of the
  // failed call's.
  copyWorks = false;
  s->copyCode();
  EXPECT_EQ(s->error(), "Could not copy the code. Select it and copy manually.");
}

TEST_F(PhoneSetup, TheDialogShowsTheRequestAndOnlyItsButtonsCloseIt) {
  say("host-pair-start",
      {{"phase", "pending"}, {"qr", QJsonArray::fromStringList(qr(21))}, {"pairCode", "4821"}});
  say("host-pair-cancel", {});
  // The coroutine refers to closed and program by reference, so both have to outlive it; the test
  // waits for closed before it ends.
  bool closed = false;
  const QString program = agent();
  ctx->scope().start(
      [&]() -> QCoro::Task<void> {
        auto showing = app::updates::showPhoneSetup(*ctx, program);
        co_await std::move(showing);
        closed = true;
      },
      "Test", "phone setup");
  // No wait is needed before this: the coroutine runs up to its first suspension inside start(),
  // and the dialog is up by then.
  QWidget* dialog = ctx->dialogManager().dialogOf(QString::fromLatin1(app::updates::kPhoneSetupTag));
  ASSERT_TRUE(dialog);
  auto* code = dialog->findChild<QLabel*>(QStringLiteral("pairCode"));
  ASSERT_TRUE(waitUntil([&] { return code->text() == "Matching code: 4821" && code->isVisibleTo(dialog); }));
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("phoneSetupTitle"))->text(),
            "Set up Glimmerstead Host");
  // Finishing needs an approval, and the request is still `pending`.
  EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("phoneSetupFinish"))->isEnabled());
  EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("phoneSetupCancel"))->text(), "Cancel");
  // Escape has to leave the dialog open; tick() lets a wrong close take effect before closed is
  // checked.
  QTest::keyClick(dialog, Qt::Key_Escape);
  tick();
  EXPECT_FALSE(closed);
  dialog->findChild<QPushButton*>(QStringLiteral("phoneSetupCancel"))->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // The cancel is an agent run of its own and may end after the dialog has closed, so it is waited
  // for separately, while dir and the script still exist.
  ASSERT_TRUE(waitUntil([&] { return actions("ended.log").contains("host-pair-cancel"); }));
}

// The stand-in agent of `make run`: paired once someone approves, then enrolled.
TEST_F(PhoneSetup, TheStandInAgentPairsOnceApprovedAndEnrols) {
  // QFile::copy does not overwrite, so the script from SetUp has to go first.
  QFile::remove(agent());
  ASSERT_TRUE(QFile::copy(QStringLiteral(GLIM_STANDIN_AGENT), agent()));
  // The agent keeps its state in this file beside itself; at the end the test reads the enrolment
  // and name back from it.
  writeFile(dir.path() + "/host-state.json", R"({"version":"3.2.1"})");
  auto s = make();
  s->start();
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "pending");
  EXPECT_TRUE(app::updates::validQrRows(s->qrRows()));
  EXPECT_EQ(s->pairCode(), "482 913");
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "pending");
  // The file's presence is the approval and it may be empty. Until it exists, the agent keeps
  // answering `pending`.
  writeFile(dir.path() + "/phone-approved", "");
  clock->advance(3s);
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "approved");
  EXPECT_EQ(s->group(), "Front desk");
  s->setName(QStringLiteral("Reception"));
  s->finish();
  ASSERT_TRUE(idle(*s));
  EXPECT_EQ(s->phase(), "finishing");
  clock->advance(3s);
  ASSERT_TRUE(waitUntil([&] { return finishedCount == 1; }));
  const QJsonObject status = QJsonDocument::fromJson(readFile(dir.path() + "/host-state.json")).object();
  EXPECT_EQ(status.value("enrolled"), QJsonValue(true));
  EXPECT_EQ(status.value("name").toString(), "Reception");
}

// What one run takes: at most 16384 characters of one JSON object.
TEST_F(PhoneSetup, AnswersUpToTheLimitAreTaken) {
  // head has 26 characters and tail 2, so 16356 of padding make exactly 16384, and one more is
  // refused.
  const QByteArray head = R"({"phase":"pending","pad":")", tail = R"("})";
  // The third case swaps one 'x' for a two-byte character: 16385 bytes but 16384 characters, so it
  // is taken. The others fail for their form: a byte that is not UTF-8, an array where an object
  // is needed, and no output at all.
  const struct {
    QByteArray output;
    bool taken;
  } cases[] = {
      {head + QByteArray(16384 - head.size() - tail.size(), 'x') + tail, true},
      {head + QByteArray(16385 - head.size() - tail.size(), 'x') + tail, false},
      // Two-byte characters count once each.
      {head + QByteArray(16384 - head.size() - tail.size(), 'x').replace(0, 1, "\xc3\xa9") + tail, true},
      {head + "\xff" + tail, false},
      {"[1]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    writeFile(dir.path() + "/answers/host-pair-status", c.output);
    bool done = false, failed = false;
    const QJsonObject status{{"action", "host-pair-status"}};
    const QString program = agent();
    // runPhoneSetup reports a refused answer by throwing, so the exception is caught inside the
    // coroutine and turned into a flag the test can read.
    ctx->scope().start(
        [&]() -> QCoro::Task<void> {
          try {
            auto run = app::updates::runPhoneSetup(*clock, program, status);
            co_await std::move(run);
          } catch (const std::exception&) {
            failed = true;
          }
          done = true;
        },
        "Test", "run");
    // The coroutine refers to locals of this loop pass, so the pass must not end before it is
    // done.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(!failed, c.taken) << c.output.size();
  }
}

TEST_F(PhoneSetup, QrRowsPaintOnlyAValidSymbol) {
  // Only children are drawn, without the window background, so pixels the widget does not paint
  // stay transparent. Alpha 0 therefore means "not painted" in the checks below.
  auto paint = [](const QStringList& rows) {
    app::updates::PhoneQRCode code;
    code.resize(264, 264);
    code.setRows(rows);
    QImage image(264, 264, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    code.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  // 21 rows: 29 modules of 9, a square 261 wide, 1 px in from the box.
  QStringList rows = qr(21, '0');
  // Just the top left module is dark, which fixes both the offset and the module size. The 29
  // modules are the 21 of the symbol and a quiet border of 4 on each side; 264 / 29 gives 9 whole
  // pixels, and 264 - 261 leaves 3, of which 1 goes before the square.
  rows[0][0] = '1';
  const QImage image = paint(rows);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
  // The square starts at 1 and is 261 wide, so 261 is its last pixel and 263 lies outside.
  EXPECT_EQ(image.pixelColor(261, 261), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(263, 263).alpha(), 0);
  // The border takes 4 x 9 = 36 pixels, so the dark module covers offsets 36 to 44 from the
  // square's edge, and 45 is the next, light one.
  EXPECT_EQ(image.pixelColor(1 + 36, 1 + 36), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(1 + 44, 1 + 44), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(1 + 45, 1 + 45), QColor(Qt::white));

  QStringList badRow = qr(21);
  badRow[3] = QString(20, '1');
  QStringList badChar = qr(25);
  badChar[2][2] = '2';
  // 20 and 23 are not 21 plus a multiple of 4. 85 is, as 21 + 16 x 4, so it is refused for being
  // too large. The last two have a good size but one short row or one character other than 0 and
  // 1.
  for (const QStringList& blank : {qr(20), qr(23), qr(85), badRow, badChar}) {
    const QImage none = paint(blank);
    // The middle of the box would be painted for a drawn symbol, dark or light, so alpha 0 there
    // shows that nothing was drawn.
    EXPECT_EQ(none.pixelColor(132, 132).alpha(), 0) << blank.size();
  }
}

}  // namespace
}  // namespace updates_test
