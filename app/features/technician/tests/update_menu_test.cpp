// The Help menu's "Check for Updates…" that the page asks the runner for: its
// choice runs a foreground check while the page shows, and nothing otherwise.
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "technician_support.h"
#include "viewer_menu_channel.h"

namespace technician_test {
namespace {

using Asked = std::pair<bool, bool>;  // background, startup

// Writes down the two flags of each call and checks nothing, so the test can tell a start-up check
// from one asked for in the menu.
class RecordingCheck : public app::session::UpdateCheck {
 public:
  // The log is the fixture's own vector, held by reference, so entries remain after the check
  // object itself is gone.
  explicit RecordingCheck(std::vector<Asked>& log) : m_log(log) {}
  void check(bool background, bool startup) override { m_log.emplace_back(background, startup); }

 private:
  std::vector<Asked>& m_log;
};

// Wires the menu channel and the recording factory before a page opens; both lambdas capture the
// fixture, so it has to outlive their use by the host.
class UpdateMenu : public TechnicianPage {
 protected:
  UpdateMenu() {
    menu = std::make_unique<runner::ViewerMenuChannel>(*host);
    host->serveChannel(QString::fromLatin1(runner::kViewerMenuChannel),
                       [this](const QString& m, const QVariant& a, int c) { return menu->handle(m, a, c); });
    ctx->container().put(std::make_shared<app::session::UpdateChecks>(app::session::UpdateChecks{
        [this](app::WindowContext&) { return std::make_unique<RecordingCheck>(checks); }}));
    host->frame(0)->show();
  }
  QList<QAction*> items() const {
    QList<QAction*> found;
    for (QAction* a : host->frame(0)->menuBar()->actions())
      if (a->menu())
        for (QAction* item : a->menu()->actions())
          if (item->objectName() == QLatin1String("checkForUpdates")) found << item;
    return found;
  }

  std::unique_ptr<runner::ViewerMenuChannel> menu;
  std::vector<Asked> checks;
};

TEST_F(UpdateMenu, TheItemChecksInTheForegroundWhileThePageShows) {
  open();
  ASSERT_TRUE(waitUntil([&] { return items().size() == 1; }));
  clock->advance(0ms);
  ASSERT_TRUE(waitUntil([&] { return !checks.empty(); }));
  EXPECT_EQ(checks, std::vector<Asked>{Asked(false, true)}) << "the start-up check after the first frame";

  items().first()->trigger();
  ASSERT_TRUE(waitUntil([&] { return checks.size() == 2; }));
  EXPECT_EQ(checks.back(), Asked(false, false));

  page->hide();
  items().first()->trigger();
  // Absence cannot be waited for, so pending events run first; a check started by the hidden page
  // would be counted by then.
  runner_test::drain();
  EXPECT_EQ(checks.size(), 2u) << "not while the page is hidden";

  // A second page asks again; the menu keeps one item.
  delete page;
  page = nullptr;
  open();
  runner_test::drain();
  EXPECT_EQ(items().size(), 1);
  // Taken after the drain, so whatever the reopened page recorded on its own is left out and the
  // one new entry belongs to the trigger.
  const size_t before = checks.size();
  items().first()->trigger();
  ASSERT_TRUE(waitUntil([&] { return checks.size() == before + 1; }));
  EXPECT_EQ(checks.back(), Asked(false, false));
}

}  // namespace
}  // namespace technician_test
