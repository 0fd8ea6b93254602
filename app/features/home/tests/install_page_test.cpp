// The install window's page: the options the core offers, the printer check
// with its time limit, the path chooser, and the calls that install.
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "features/home/view/install_page.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::desktop::InstallPageBody;
using namespace std::chrono_literals;

// Runs the install page in a test window against a core with scripted replies, and checks both
// what the page shows and what it asks of the core. A test sets the replies with answer(), builds
// the page with its first body() call, lets the replies in with tick(), and reads the requests
// back through calls(). Replies must be set before that first call, because later calls return the
// same page. Tests with several cases tear the window down, set it up again and clear m_body, so
// that the next body() builds a new page.
class InstallPage : public HomeWindow {
 protected:
  InstallPageBody& body() {
    if (!m_body) {
      m_body = new InstallPageBody(*ctx, content.get());
      m_body->resize(800, 560);
      m_body->show();
    }
    return *m_body;
  }
  // A null argument leaves its key out, which is a different case from "0". The options travel as
  // JSON text inside the reply, hence the dump(). The "true" for main_get_common lets a printer
  // check pass, so a printer set to "1" stays checked.
  static json options(const char* start, const char* desktop, const char* printer) {
    json o = json::object();
    if (start) o["STARTMENUSHORTCUTS"] = start;
    if (desktop) o["DESKTOPSHORTCUTS"] = desktop;
    if (printer) o["PRINTER"] = printer;
    return {{"install_install_options", o.dump()}, {"main_get_common", "true"}};
  }
  // Owned by content as its Qt parent. After a new SetUp() this must be null, or body() would
  // return the previous window's page.
  InstallPageBody* m_body = nullptr;
};

TEST_F(InstallPage, OptionsComeFromTheCoreAndAcceptingPassesThem) {
  const struct Row {
    json answers;
    bool start, desktop, printer;
    // Each chosen option adds its name with a space in front, so all off gives an empty string.
    // With no keys at all, the shortcuts count as on and the printer as off.
    const char* sent;
  } rows[] = {
      {options("0", "1", "0"), false, true, false, " desktopicon"},
      {options(nullptr, nullptr, nullptr), true, true, false, " startmenu desktopicon"},
      {options("0", "0", "1"), false, false, true, " printer"},
      {options("0", "0", "0"), false, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    TearDown();
    SetUp();
    m_body = nullptr;
    answer(row.answers);
    body();
    tick();
    int printerChecks = 0;
    // main_get_common serves more than one key, so only the printer's requests are counted; each
    // match adds 1.
    for (const json& c : calls("main_get_common")) printerChecks += c["key"] == "is-printer-installed";
    EXPECT_EQ(printerChecks, row.printer ? 1 : 0) << "the printer is checked only when on";
    EXPECT_EQ(body().startMenu()->isChecked(), row.start);
    EXPECT_EQ(body().desktopIcon()->isChecked(), row.desktop);
    EXPECT_EQ(body().printer()->isChecked(), row.printer);
    EXPECT_FALSE(body().progress()->isVisible());
    ASSERT_TRUE(body().installButton()->isEnabled());

    QTest::mouseClick(body().installButton(), Qt::LeftButton);
    tick();
    ASSERT_EQ(calls("install_install_me").size(), 1u);
    EXPECT_EQ(calls("install_install_me")[0]["options"], row.sent);
    EXPECT_EQ(calls("install_install_me")[0]["path"], body().pathField()->text().toStdString());
    // Installing: everything is disabled, Cancel too, and the bar runs.
    EXPECT_TRUE(body().progress()->isVisible());
    EXPECT_FALSE(body().cancelButton()->isEnabled());
    EXPECT_FALSE(body().desktopIcon()->isEnabled());
    EXPECT_FALSE(body().changePathButton()->isEnabled());
  }
}

TEST_F(InstallPage, ThePrinterCheckHoldsThePageForAtMostFiveSeconds) {
  const struct Row {
    const char* answer;
    bool checked;
  } rows[] = {{"true", true}, {"false", false}, {"maybe", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    TearDown();
    SetUp();
    m_body = nullptr;
    answer({{"install_install_options", R"({"PRINTER":"1"})"}, {"main_get_common", row.answer}});
    // No tick() yet, so the page is seen while the printer's answer is still outstanding.
    body();
    // While it checks, only Cancel works.
    EXPECT_TRUE(body().progress()->isVisible());
    EXPECT_FALSE(body().installButton()->isEnabled());
    EXPECT_FALSE(body().printer()->isEnabled());
    EXPECT_TRUE(body().cancelButton()->isEnabled());
    // The start menu key is missing, so its box begins checked; a click that got through would
    // clear it.
    QTest::mouseClick(body().startMenu(), Qt::LeftButton);
    EXPECT_TRUE(body().startMenu()->isChecked());
    tick();
    EXPECT_EQ(body().printer()->isChecked(), row.checked);
    EXPECT_TRUE(body().installButton()->isEnabled());
    EXPECT_FALSE(body().progress()->isVisible());
    EXPECT_EQ(clock->pending(), 0) << "the time limit is off";
  }

  // No answer within five seconds: the printer is left out, and a late answer changes nothing.
  TearDown();
  SetUp();
  m_body = nullptr;
  answer({{"install_install_options", R"({"PRINTER":"1"})"}, {"main_get_common", "true"}});
  body();
  // Moves only the clock, so the limit runs out before the waiting "true" is let in by the tick()
  // below.
  clock->advance(5s);
  EXPECT_FALSE(body().printer()->isChecked());
  EXPECT_TRUE(body().installButton()->isEnabled());
  tick();
  EXPECT_FALSE(body().printer()->isChecked());
}

TEST_F(InstallPage, TheChosenFolderTakesTheAppName) {
  answer({{"main_get_app_name", "GlimmersteadViewer"}});
  QString offered;
  QString chosen = "/Applications";
  // Captures by reference, so clearing `chosen` later makes the same chooser return an empty path,
  // as a dismissed one does.
  body().chooseFolder = [&](QString start) -> QCoro::Task<QString> {
    offered = start;
    co_return chosen;
  };
  const QString before = body().pathField()->text();
  QTest::mouseClick(body().changePathButton(), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return body().pathField()->text() != before; }));
  EXPECT_EQ(offered, before);
  EXPECT_EQ(body().pathField()->text(), "/Applications/GlimmersteadViewer");

  chosen.clear();
  QTest::mouseClick(body().changePathButton(), Qt::LeftButton);
  tick();
  EXPECT_EQ(body().pathField()->text(), "/Applications/GlimmersteadViewer")
      << "a dismissed chooser changes nothing";
}

TEST_F(InstallPage, RunWithoutInstallIsOfferedOnlyWhenTheCoreDoesNotShowItItself) {
  ASSERT_NE(body().runWithoutInstallButton(), nullptr);
  QTest::mouseClick(body().runWithoutInstallButton(), Qt::LeftButton);
  tick();
  EXPECT_EQ(calls("install_run_without_install").size(), 1u);
  EXPECT_TRUE(calls("install_install_me").empty());

  TearDown();
  SetUp();
  m_body = nullptr;
  // With this answer the button is not created at all, so the accessor returns null.
  answer({{"install_show_run_without_install", true}});
  EXPECT_EQ(body().runWithoutInstallButton(), nullptr);
}

}  // namespace
}  // namespace home_test
