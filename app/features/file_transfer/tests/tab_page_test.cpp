// The file-transfer window's tabs: one per peer, and what closing the window
// asks with one tab and with three.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QPushButton>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/tests/support.h"
#include "features/file_transfer/view/file_manager_page.h"
#include "features/file_transfer/view/file_manager_tab_page.h"
#include "kit/tab_controller.h"
#include "kit/widgets/overlay.h"
#include "session/session_hooks.h"
#include "testing/event_loop.h"

namespace tab_page_test {

using namespace app::views;
using Json = nlohmann::json;

constexpr const char* kA = "400500801";
constexpr const char* kB = "400500802";
constexpr const char* kC = "400500803";

// The note at the end of a connection, answered as the test says.
class NoteUi : public app::models::SessionUi {
 public:
  explicit NoteUi(std::shared_ptr<int> asked, bool cancel) : m_asked(std::move(asked)), m_cancel(cancel) {}
  // True means the user cancelled, which keeps the tab open. The counter is shared with the
  // fixture, so it can be read after the page that owns this object has gone.
  QCoro::Task<bool> connEndNote(QString, QString, QString) override {
    ++*m_asked;
    co_return m_cancel;
  }

 private:
  std::shared_ptr<int> m_asked;
  bool m_cancel;
};

class Tabs : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(ft_test::useComputers(
        dir, Json::array({ft_test::computer(kA), ft_test::computer(kB), ft_test::computer(kC)})));
    ASSERT_TRUE(window.initialised);
    host.resize(1200, 700);
    host.show();
    window.ctx.dialogManager().setOverlayHost(&host);
  }
  // The tabs use the window's context and the host widget, so they go while both still exist.
  void TearDown() override { tabs.reset(); }

  // The factory offers a session UI but no dialog manager, so the note is answered here in code
  // while the closing question still appears in the window's own dialogs.
  void make(const char* first, bool cancelNote = false) {
    PageDialogsFactory factory = [this, cancelNote](app::models::FFI&, QWidget*) {
      return PageDialogs{std::make_unique<NoteUi>(notes, cancelNote), nullptr};
    };
    tabs = std::make_unique<FileManagerTabPage>(window.ctx, QJsonObject{{"windowId", 3}, {"id", first}},
                                                factory, &host);
  }
  // Waits for a dialog to come up, then clicks the button with this text in the newest one. False
  // means that no dialog came or that it has no such button.
  bool answerCloseQuestion(const QString& label) {
    app::common::OverlayDialogManager& d = window.ctx.dialogManager();
    if (!runner_test::spinUntil([&] { return !d.tags().isEmpty(); })) return false;
    for (auto* b : d.dialogOf(d.tags().last())->findChildren<QPushButton*>())
      if (b->text() == label) {
        b->click();
        return true;
      }
    return false;
  }

  QTemporaryDir dir;
  ft_test::Window window;
  QWidget host;
  std::shared_ptr<int> notes = std::make_shared<int>(0);
  std::unique_ptr<FileManagerTabPage> tabs;
};

TEST_F(Tabs, APeerHasOneTabAndASecondCallSelectsIt) {
  make(kA);
  tabs->addTab(QJsonObject{{"id", kB}});
  ASSERT_EQ(tabs->controller().keys(), QStringList({kA, kB}));
  FileManagerPage* first = tabs->page(kA);
  // The open tab wins: the call selects it, and its dropped files are let go rather than handed to
  // the running session.
  tabs->addTab(QJsonObject{{"id", kA}, {"initialDroppedFiles", QJsonArray{"/etc/hostname"}}});
  EXPECT_EQ(tabs->controller().keys(), QStringList({kA, kB}));
  EXPECT_EQ(tabs->controller().selected(), 0);
  EXPECT_EQ(tabs->page(kA), first) << "the open tab keeps its session";
  EXPECT_FALSE(first->model().initialDroppedFiles) << "the second call's files are not used";
}

TEST_F(Tabs, ClosingOneTabAsksForItsNoteAndACancelKeepsIt) {
  make(kA, true);
  auto kept = ft_test::launch(tabs->handleWindowCloseButton());
  ASSERT_TRUE(ft_test::settle(kept));
  // A task that ended with an error has no value, and that does not equal false, so this also
  // fails if closing threw.
  EXPECT_EQ(kept->value, false);
  EXPECT_EQ(*notes, 1);
  EXPECT_EQ(tabs->controller().length(), 1);
}

TEST_F(Tabs, ClosingThreeTabsAsksUnlessTurnedOff) {
  struct Case {
    std::optional<const char*> option;
    const char* answer;
    bool closes;
  } cases[] = {{"N", nullptr, true}, {std::nullopt, "Cancel", false}, {std::nullopt, "OK", true}};
  for (const Case& c : cases) {
    // Set in every round, so the "N" of the first case does not carry over into the next two.
    runner_test::finished(
        window.ctx.bind().mainSetLocalOption("enable-confirm-closing-tabs", c.option ? *c.option : ""));
    make(kA);
    tabs->addTab(QJsonObject{{"id", kB}});
    tabs->addTab(QJsonObject{{"id", kC}});
    // Launched rather than awaited: the task waits for the answer that the next step clicks.
    auto closing = ft_test::launch(tabs->handleWindowCloseButton());
    if (c.answer) {
      ASSERT_TRUE(answerCloseQuestion(c.answer)) << c.answer;
    }
    ASSERT_TRUE(ft_test::settle(closing));
    EXPECT_EQ(closing->value, c.closes) << c.option.value_or("unset") << " " << (c.answer ? c.answer : "");
    EXPECT_EQ(tabs->controller().length(), c.closes ? 0 : 3);
    EXPECT_EQ(*notes, 0) << "several tabs close without their notes";
    // The next round opens the same three peers, so this round's pages go first.
    tabs.reset();
  }
}

}  // namespace tab_page_test
