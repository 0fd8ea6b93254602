// The dialogs a session shows on the core's request: the incoming print job
// and the screenshot, end to end through the session's event stream.
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "features/remote_desktop/view/print_job_dialog.h"
#include "features/remote_desktop/view/screenshot_dialog.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

namespace session_test {
namespace {

using namespace app::desktop::widgets;
using json = nlohmann::json;

// Each test starts with three printers, the last one the application's own, and with the print
// options empty, so that the dialog opens on its defaults. The route is installed after the base
// SetUp(), which provides the session and the dialogs it needs.
class PrintJob : public SessionWidgets {
 protected:
  void SetUp() override {
    SessionWidgets::SetUp();
    // The application's printer is built from appName(), the name the list has to filter by.
    printers({"Office", "Label writer", app::common::appName(window.ctx) + " Printer"});
    // The spelling "incomming" is part of the stored key and has to stay the same wherever it is
    // used.
    for (const char* key : {"printer-selected-name", "printer-incomming-job-action",
                            "allow-printer-dialog-save", "allow-printer-auto-print"})
      EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption(key, "")));
    installPrinterRequestRoute(*session.ffi, *dialogs);
  }
  // The core answers with a string that itself holds JSON, so the list is dumped once into the
  // value and once more with the whole configuration.
  void printers(const QStringList& names) {
    json list = json::array();
    for (const QString& n : names) list.push_back(n.toStdString());
    ASSERT_TRUE(standin_configure(
        json{{"answers", {{"main_get_printer_names", {{"value", list.dump()}}}}}}.dump().c_str()));
  }
  // A job arrives; answers its dialog's body.
  PrintJobChoice* job(int id = 7) {
    session.event({{"name", "printer_request"}, {"id", id}, {"path", "/tmp/job.pdf"}});
    QWidget* d = onlyDialog();
    // Null when no dialog opened or when it has no print job body; callers assert on it.
    return d ? d->findChild<PrintJobChoice*>() : nullptr;
  }
  // The log covers the whole test so far, so later steps look at back() and not at a fixed index.
  std::vector<json> answers() { return calls("session_printer_response"); }
  QString local(const char* key) { return bind().mainGetLocalOption(key); }
};

TEST_F(PrintJob, ListsThePrintersButOurOwnAndKeepsThreeToEightRows) {
  PrintJobChoice* choice = job();
  ASSERT_TRUE(choice);
  QStringList rows;
  for (auto* row : choice->findChildren<QLabel*>("printerRow")) rows << row->text();
  EXPECT_EQ(rows, (QStringList{"Office", "Label writer"}));
  EXPECT_EQ(choice->findChild<QScrollArea*>()->height(), 90);
  // Closed before the next job, because job() relies on there being a single dialog.
  dialogs->dismissAll();

  // A row is 30 high: none or one printer still gets 3 x 30 = 90, five get 150, and ten are cut to
  // 8 x 30 = 240.
  const struct {
    int printers;
    int height;
  } sizes[] = {{0, 90}, {1, 90}, {5, 150}, {10, 240}};
  for (const auto& s : sizes) {
    QStringList names;
    for (int i = 0; i < s.printers; ++i) names << QStringLiteral("P%1").arg(i);
    printers(names);
    PrintJobChoice* c = job();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->listHeight(), s.height) << s.printers;
    dialogs->dismissAll();
  }
  // A list that is no list shows no printers.
  ASSERT_TRUE(standin_configure(R"({"answers":{"main_get_printer_names":{"value":"{oops"}}})"));
  // The configuration is valid JSON, but the printer value inside it is "{oops", which does not
  // parse; the result is an empty list and no failure.
  EXPECT_TRUE(getPrinterNames(window.ctx).isEmpty());
}

TEST_F(PrintJob, OkSendsTheChoiceAndStoresItOnlyWhenAsked) {
  // A chosen printer, both boxes clear: sent, nothing stored.
  PrintJobChoice* c = job(7);
  ASSERT_TRUE(c);
  // Without the application's own printer, rows[1] is "Label writer".
  auto rows = c->findChildren<QLabel*>("printerRow");
  QTest::mouseClick(rows[1], Qt::LeftButton);
  EXPECT_TRUE(c->chosenPrinter().isEmpty()) << "rows take clicks only while the choice is \"selected\"";
  QTest::mouseClick(c->findChild<QRadioButton*>("selectedPrinter"), Qt::LeftButton);
  QTest::mouseClick(rows[1], Qt::LeftButton);
  QTest::mouseClick(button(onlyDialog(), "OK"), Qt::LeftButton);
  runner_test::drain();
  ASSERT_EQ(answers().size(), 1u);
  // The session id goes out without braces, and id and path come back just as the event brought
  // them.
  EXPECT_EQ(answers()[0], (json{{"sessionId", sid().toString(QUuid::WithoutBraces).toStdString()},
                                {"id", 7},
                                {"path", "/tmp/job.pdf"},
                                {"printerName", "Label writer"}}));
  EXPECT_EQ(local("printer-selected-name"), "");
  EXPECT_TRUE(dialogs->tags().isEmpty());

  // The default printer with "save settings": an empty name and action are stored.
  EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("printer-selected-name", "Office")));
  // Both options are stored before the job arrives, since the dialog takes its starting choice
  // from them.
  EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("printer-incomming-job-action", "selected")));
  c = job(8);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->choice(), "selected");
  QTest::mouseClick(c->findChild<QRadioButton*>("defaultPrinter"), Qt::LeftButton);
  QTest::mouseClick(c->findChild<QCheckBox*>("saveSettings"), Qt::LeftButton);
  runner_test::drain();
  EXPECT_EQ(local("allow-printer-dialog-save"), "Y") << "stored as soon as it changes";
  // Return does the same as the OK button.
  QTest::keyClick(onlyDialog(), Qt::Key_Return);
  runner_test::drain();
  // An empty printer name stands for the default printer. Storing it also replaces the "Office"
  // set above, so the next dialog would not start on a named printer.
  EXPECT_EQ(answers().back()["printerName"], "");
  EXPECT_EQ(local("printer-selected-name"), "");
  EXPECT_EQ(local("printer-incomming-job-action"), "");
  EXPECT_EQ(local("allow-printer-auto-print"), "");

  // "Don't show again" stores the choice and turns on automatic printing.
  c = job(9);
  ASSERT_TRUE(c);
  c->setChoice("selected");
  c->choosePrinter("Office");
  c->setDontShowAgain(true);
  QTest::mouseClick(button(onlyDialog(), "OK"), Qt::LeftButton);
  runner_test::drain();
  EXPECT_EQ(local("printer-selected-name"), "Office");
  EXPECT_EQ(local("printer-incomming-job-action"), "selected");
  EXPECT_EQ(local("allow-printer-auto-print"), "Y");
}

TEST_F(PrintJob, CancelSendsNothingAndStoresDismissOnlyWhenAsked) {
  PrintJobChoice* c = job();
  ASSERT_TRUE(c);
  // Escape counts as Cancel; with the box clear, it leaves the stored action as it was.
  QTest::keyClick(onlyDialog(), Qt::Key_Escape);
  runner_test::drain();
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(local("printer-incomming-job-action"), "");

  c = job();
  ASSERT_TRUE(c);
  c->setDontShowAgain(true);
  QTest::mouseClick(button(onlyDialog(), "Cancel"), Qt::LeftButton);
  runner_test::drain();
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(local("printer-incomming-job-action"), "dismiss");

  // A stored "dismiss" still opens the dialog, on the default printer.
  c = job();
  ASSERT_TRUE(c);
  // An empty choice means the default printer. "dismiss" is a valid stored action but no choice
  // within the dialog.
  EXPECT_EQ(c->choice(), "");
  EXPECT_TRUE(c->findChild<QRadioButton*>("defaultPrinter")->isChecked());
}

TEST_F(PrintJob, StoredSettingsOutsideTheirSetsOrAGonePrinterReadAsTheDefault) {
  const QStringList two{"Office", "Label writer"};
  // Stored values are rewritten just where the action is "selected" and the printer is gone: the
  // action becomes empty and the name the first printer, "Office", or empty when there is none.
  // With other actions a gone name is kept. Unknown actions, including "Selected" with a capital,
  // read as empty while the store keeps them.
  const struct {
    const char* action;
    QStringList printers;
    const char* name;
    const char *action_out, *name_out;
    bool rewritten;
  } rows[] = {
      {"dismiss", two, "Office", "dismiss", "Office", false},
      {"", two, "Gone", "", "Gone", false},
      {"selected", two, "Label writer", "selected", "Label writer", false},
      {"selected", two, "Gone", "", "Office", true},
      {"selected", {}, "Gone", "", "", true},
      {"print", two, "Gone", "", "Gone", false},
      {"Selected", two, "Gone", "", "Gone", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.action) + "/" + row.name + "/" + std::to_string(row.printers.size()));
    printers(row.printers);
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("printer-incomming-job-action", row.action)));
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("printer-selected-name", row.name)));
    // Counted after the two settings above, so the difference covers load() alone. A rewrite makes
    // two calls, one for the action and one for the name.
    const auto before = calls("main_set_local_option").size();
    const PrinterOptions o = PrinterOptions::load(window.ctx);
    EXPECT_EQ(o.action, row.action_out);
    EXPECT_EQ(o.printerName, row.name_out);
    EXPECT_EQ(o.printerNames, row.printers);
    runner_test::drain();
    EXPECT_EQ(calls("main_set_local_option").size() - before, row.rewritten ? 2u : 0u);
    EXPECT_EQ(local("printer-incomming-job-action"), row.rewritten ? "" : row.action);
    EXPECT_EQ(local("printer-selected-name"), row.rewritten ? row.name_out : row.name);
  }
}

// A screenshot travels from takeScreenshot() to the core, back as a session event, and through the
// installed route to the dialog. The file panel is replaced by panel(), which records what it was
// asked and answers with chosen.
class Screenshot : public SessionWidgets {
 protected:
  void SetUp() override {
    SessionWidgets::SetUp();
    ASSERT_TRUE(dir.isValid());
    installScreenshotRoute(*session.ffi, *dialogs, [this](QString title, QString name) {
      return panel(std::move(title), std::move(name));
    });
  }
  QCoro::Task<std::optional<QString>> panel(QString title, QString name) {
    asked << title + "|" + name;
    // A copy: the answer is moved out of what is returned.
    std::optional<QString> answer = chosen;
    co_return answer;
  }
  // The dialog is found by this exact tag, so a change to its type, title or text has to be made
  // here too.
  const QString tag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";
  QWidget* take() {
    takeScreenshot(*session.ffi, *dialogs);
    // The dialog appears once the core's answer has come back through the event stream, so it is
    // waited for.
    EXPECT_TRUE(runner_test::spinUntil([&] { return dialogs->existing(tag); }));
    return dialog(tag);
  }
  QStringList actions() {
    QStringList out;
    for (const auto& c : calls("session_handle_screenshot")) out << QString::fromStdString(c["action"]);
    return out;
  }

  QTemporaryDir dir;
  // The path the panel will answer; without a value the panel counts as cancelled. It has to be
  // set before "Save as..." is clicked.
  std::optional<QString> chosen;
  QStringList asked;
};

TEST_F(Screenshot, SavedAsARealPngWhereTheUserChose) {
  QWidget* d = take();
  ASSERT_TRUE(d);
  EXPECT_FALSE(session.ffi->ffiModel->screenshotTimer()) << "the answer clears the pending mark";
  EXPECT_EQ(buttonTexts(d), (QStringList{"Save as...", "Copy to clipboard", "Cancel"}));

  chosen = dir.filePath("remote.png");
  QTest::mouseClick(button(d, "Save as..."), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return QFile::exists(*chosen); }));
  runner_test::drain();
  // The name depends on the time, which the test's clock holds still, so it can be worked out
  // after the save.
  const QString expectedName = screenshotFileName(window.clock->now().toMSecsSinceEpoch());
  EXPECT_EQ(asked, QStringList{"Save as...|" + expectedName});
  // Read as PNG whatever the file is called; data in another format would give a null image of
  // size 0x0. The size is that of the first display.
  QImage image(*chosen, "PNG");
  EXPECT_EQ(image.size(), QSize(1920, 1080));
  EXPECT_TRUE(dialogs->tags().isEmpty()) << "nothing is shown on success";

  // A save the core refuses is reported; a cancelled panel discards the image.
  chosen = dir.filePath("missing/folder/remote.png");
  // The folder in the path does not exist, so the file cannot be written there.
  QTest::mouseClick(button(take(), "Save as..."), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return dialogs->tags().size() == 1; }));
  EXPECT_TRUE(dialogs->tags().first().contains("custom-nook-nocancel-hasclose-error-Take screenshot"));
  chosen.reset();
  QTest::mouseClick(button(take(), "Save as..."), Qt::LeftButton);
  // One call for each of the three screenshots: saved, refused and discarded. A cancelled panel
  // sends "2", the same action as the Cancel button.
  EXPECT_TRUE(runner_test::spinUntil([&] { return actions().size() == 3; }));
  EXPECT_EQ(actions().last(), "2");
}

TEST_F(Screenshot, CopyAndCancelTellTheCoreAndClose) {
  QTest::mouseClick(button(take(), "Copy to clipboard"), Qt::LeftButton);
  runner_test::drain();
  QTest::mouseClick(button(take(), "Cancel"), Qt::LeftButton);
  runner_test::drain();
  EXPECT_EQ(actions(), (QStringList{"1", "2"}));
  EXPECT_TRUE(dialogs->tags().isEmpty());
}

TEST_F(Screenshot, TheCommandWaitsForTheAnswerAndRefusesAllDisplays) {
  // The core has not answered yet: a second press asks nothing.
  ASSERT_TRUE(standin_configure(R"({"answers":{"session_take_screenshot":{"value":null}}})"));
  takeScreenshot(*session.ffi, *dialogs);
  takeScreenshot(*session.ffi, *dialogs);
  runner_test::drain();
  // The first request is still marked as pending, so the second press goes no further than that
  // mark.
  EXPECT_EQ(calls("session_take_screenshot").size(), 1u);
  // After 30 s without an answer it may be asked again.
  window.clock->advance(std::chrono::seconds(30));
  takeScreenshot(*session.ffi, *dialogs);
  runner_test::drain();
  EXPECT_EQ(calls("session_take_screenshot").size(), 2u);

  // An error from the core, and all displays at once.
  session.event({{"name", "screenshot"}, {"msg", "No such display"}});
  // An error counts as an answer: it clears the pending mark although no image came.
  EXPECT_FALSE(session.ffi->ffiModel->screenshotTimer());
  EXPECT_TRUE(dialogs->tags().first().contains("No such display"));
  // -1 stands for all displays at once. The request is refused before the core is asked, so the
  // count below stays at 2.
  session.ffi->ffiModel->peerInfo->currentDisplay = -1;
  takeScreenshot(*session.ffi, *dialogs);
  EXPECT_TRUE(dialogs->tags().first().contains("screenshot-merged-screen-not-supported-tip"));
  EXPECT_EQ(calls("session_take_screenshot").size(), 2u);
}

TEST(ScreenshotName, WholeSecondsSince1970) {
  // Milliseconds are cut off, not rounded: 1700000000900 ms gives 1700000000 s although 900 ms are
  // left over.
  EXPECT_EQ(screenshotFileName(1700000000900), "screenshot_1700000000.png");
}

}  // namespace
}  // namespace session_test
