// The file-transfer page and its panes as the user meets them, offscreen on
// the stand-in's computers: rows, filter, crumbs, the tools that need a
// selection, Rename by version and kind, the dialogs, drops and the job list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>

#include "features/file_transfer/model/file_model.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/model/selected_items.h"
#include "features/file_transfer/tests/support.h"
#include "features/file_transfer/view/file_manager_page.h"
#include "features/file_transfer/view/file_manager_view.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "testing/event_loop.h"

namespace page_view_test {

using namespace app::models;
using namespace app::views;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// These ids tie the computers declared in SetUp to the pages the tests open, so both places must
// use the same constant.
constexpr const char* kPeer = "400500701";
constexpr const char* kWindowsPeer = "400500702";
constexpr const char* kOldPeer = "400500703";

// Gives each test a real page over two temporary folder trees, one for the local side and one for
// the peer. Tests act through the panes and then check the files on disk or what the widgets show.
class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    remoteRoot = dir.path() + "/remote";
    localRoot = dir.path() + "/local";
    // Three names hold "abc" in different case and position for the filter test, and the fourth
    // holds markup to prove that names are shown literally.
    ft_test::writeFile(remoteRoot + "/abc.txt", "1");
    ft_test::writeFile(remoteRoot + "/xABCx.txt", "22");
    ft_test::writeFile(remoteRoot + "/zabcz.log", "333");
    ft_test::writeFile(remoteRoot + "/<b>bold<b>.txt", "4");
    ft_test::writeFile(remoteRoot + "/folder/inner.txt", "5");
    ft_test::writeFile(localRoot + "/mine.txt", "local");
    ft_test::writeFile(dir.path() + "/win/C/Users/u/x.txt", "x");
    QDir(dir.path()).mkpath("win/D/data");
    // The peers differ in what the tests turn on: the platform, which decides path rules and
    // drives, and the version, where 1.3.2 offers Rename and 1.2.9 does not.
    ASSERT_TRUE(ft_test::useComputers(
        dir, Json::array({ft_test::computer(kPeer, {{"version", "1.3.2"}, {"hostname", "<i>studio</i>"}}),
                          ft_test::computer(kWindowsPeer, {{"files", "win"},
                                                           {"platform", "Windows"},
                                                           {"home", "C:\\Users\\u"},
                                                           {"version", "1.3.2"}}),
                          ft_test::computer(kOldPeer, {{"version", "1.2.9"}})})));
    app::testing::configureCore({{"main_get_home_dir", {{"value", localRoot.toStdString()}}}});
    ASSERT_TRUE(window.initialised);
  }
  // The page is a child widget of the host but is also owned by its own pointer. It has to go
  // first: a host destroyed earlier would delete it as a child, and the pointer would delete it
  // again.
  void TearDown() override {
    page.reset();
    host.reset();
  }

  // The page of `peer`, shown, once both panes list their first folder.
  void open(const char* peer, const QString& remoteStart = "/") {
    // Replacing the host destroys the previous one with its children, so a test that opens a
    // second page must reset the first page beforehand.
    host = std::make_unique<QWidget>();
    host->resize(1300, 700);
    FileManagerPageOptions o;
    o.id = peer;
    page.reset(new FileManagerPage(window.ctx, o, host.get()));
    // The host has no layout, so the page does not take its size by itself.
    page->resize(host->size());
    host->show();
    // Both panes may start where an earlier session of the peer left them.
    ASSERT_TRUE(pumpUntil([&] {
      return !page->model().localController().directory().path.isEmpty() &&
             page->ffi()->ffiModel->peerInfo->isSet.value();
    }));
    // Brings both panes to known folders, so that tests do not depend on where they happened to
    // start.
    ASSERT_TRUE(open(page->model().localController(), localRoot));
    if (remoteStart != page->model().remoteController().directory().path) {
      ASSERT_TRUE(open(page->model().remoteController(), remoteStart));
    }
  }
  // True only if the open finished and reported success; a refused folder and one that never
  // answers both give false.
  bool open(FileController& pane, const QString& path) {
    auto opened = ft_test::launch(pane.openDirectory(path));
    return pumpUntil([&] { return opened->done(); }) && opened->value == true;
  }
  // Moves real time and the test clock together, as the work waits on both: real events need up to
  // 15 ms a round, and timers fire only when the clock is advanced. 400 rounds allow about 6 s of
  // real waiting and 40 s on the clock.
  bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (runner_test::spinUntil(done, 15ms)) return true;
      window.clock->advance(100ms);
    }
    // Asks once more, since the last advance may have been the one that completed the work.
    return done();
  }
  static QStringList names(const QList<EntryPtr>& rows) {
    QStringList out;
    for (const auto& e : rows) out << e->name;
    return out;
  }
  // The index counts shown rows, after filter and sort, so it goes stale when either changes. It
  // is -1 when no row has that name.
  static int rowOf(FileManagerView& pane, const QString& name) {
    const QList<EntryPtr> rows = pane.shownRows();
    for (int i = 0; i < rows.size(); ++i)
      if (rows[i]->name == name) return i;
    return -1;
  }
  QAbstractButton* button(FileManagerView& pane, const char* name) {
    return pane.findChild<QAbstractButton*>(QString::fromLatin1(name));
  }
  // The button of the open dialog `tag` with the label `text`.
  QPushButton* dialogButton(const QString& tag, const QString& text) {
    QWidget* dialog = page->dialogs().dialogOf(tag);
    if (!dialog) return nullptr;
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  QTemporaryDir dir;
  QString remoteRoot, localRoot;
  // Declared before host and page, so it is destroyed after them: the page works with this
  // window's context.
  ft_test::Window window;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<FileManagerPage> page;
};

TEST_F(Page, TheFilterKeepsMatchingNamesAndNamesShowAsPlainText) {
  open(kPeer);
  FileManagerView& pane = page->remotePane();
  EXPECT_TRUE(page->dialogs().tags().isEmpty()) << "the connecting notice goes once the peer is known";
  // The four files and the one folder at the top of the peer's tree; inner.txt lies deeper and is
  // not listed.
  ASSERT_EQ(pane.shownRows().size(), 5);
  const int bold = rowOf(pane, "<b>bold<b>.txt");
  ASSERT_GE(bold, 0) << names(pane.shownRows()).join(",").toStdString();
  // The list's model has the same row order as shownRows, so an index from one is valid in the
  // other.
  const QModelIndex cell = pane.list()->model()->index(bold, 0);
  EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), "<b>bold<b>.txt");
  EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains("&lt;b&gt;bold&lt;b&gt;.txt"))
      << "a tooltip would read markup: the name is escaped";

  // The Search button depends on the state: from the crumbs it opens the field with the current
  // filter text, and from the open field it clears the filter and returns to the crumbs.
  pane.pressSearchButton();
  EXPECT_EQ(pane.locationStatus(), LocationStatus::fileSearchBar);
  auto* field = pane.findChild<QLineEdit*>("locationField");
  field->setFocus();
  QTest::keyClicks(field, "abc");
  // "xABCx.txt" is left out because the match respects case, while "zabcz.log" shows that it may
  // fall anywhere in the name.
  EXPECT_EQ(names(pane.shownRows()), QStringList({"abc.txt", "zabcz.log"})) << "case matters";

  pane.toggleLocationStatus();
  EXPECT_EQ(pane.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(pane.shownRows().size(), 2) << "back to crumbs, still filtered";
  pane.pressSearchButton();
  EXPECT_EQ(field->text(), "abc") << "Search shows the same text again";
  pane.pressSearchButton();
  EXPECT_EQ(pane.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(pane.shownRows().size(), 5) << "Clear restores every row";
}

TEST_F(Page, ToolsNeedASelectionBeyondDrivesAndAWindowsRootIsThisPc) {
  open(kWindowsPeer);
  FileManagerView& pane = page->remotePane();
  // The platform is learned from the peer. Until it is known the pane would read paths by the
  // other rules, so the test waits before it opens the root.
  ASSERT_TRUE(pumpUntil([&] { return page->model().remoteController().options().isWindows; }));
  ASSERT_TRUE(open(page->model().remoteController(), "/"));
  EXPECT_EQ(pane.crumbTexts(), QStringList({"This PC"}));
  EXPECT_EQ(names(pane.shownRows()), QStringList({"C:", "D:"}));
  QAbstractButton* remove = button(pane, "delete");
  QAbstractButton* receive = button(pane, "transfer");
  EXPECT_FALSE(remove->isEnabled());
  pane.openMoreMenu();
  // Selects through the model, as selectAll accepts drives. The two rows must then look alike, and
  // yet the tools stay off, because drives alone do not make a valid selection.
  page->model().remoteController().selectedItems().selectAll(pane.shownRows());
  EXPECT_EQ(pane.list()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(),
            pane.list()->model()->index(1, 0).data(Qt::BackgroundRole).value<QColor>());
  EXPECT_FALSE(remove->isEnabled()) << "only drives selected";
  EXPECT_FALSE(receive->isEnabled());
  EXPECT_TRUE(pane.contextMenuItems(0).isEmpty()) << "a drive offers no Rename";

  ASSERT_TRUE(open(page->model().remoteController(), "D:\\"));
  EXPECT_EQ(pane.crumbTexts(), QStringList({"D:\\"}));
  // A folder inside a drive is an ordinary entry, so this one click is enough to turn both tools
  // on.
  pane.clickRow(rowOf(pane, "data"));
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_TRUE(receive->isEnabled());
  // The remote side being Windows does not affect the local crumbs: a leading "/" and then one
  // crumb for each part of the path.
  EXPECT_EQ(page->localPane().crumbTexts(), QStringList({"/"}) + localRoot.split('/', Qt::SkipEmptyParts))
      << "a non-Windows side shows the crumbs of its path";
}

TEST_F(Page, RenameIsOfferedByVersionAndKind) {
  struct Case {
    const char* peer;
    const char* name;
    bool offered;
  } cases[] = {{kPeer, "abc.txt", true}, {kPeer, "folder", true}, {kOldPeer, "abc.txt", false}};
  for (const Case& c : cases) {
    open(c.peer);
    // The offer depends on the peer's version, so asking before it arrives would test the unknown
    // state instead.
    ASSERT_TRUE(pumpUntil([&] { return !page->ffi()->ffiModel->peerInfo->version.isEmpty(); }));
    FileManagerView& pane = page->remotePane();
    EXPECT_EQ(pane.contextMenuItems(rowOf(pane, c.name)).size(), c.offered ? 1 : 0)
        << c.peer << " " << c.name;
    EXPECT_EQ(page->localPane().contextMenuItems(rowOf(page->localPane(), "mine.txt")).size(),
              c.offered ? 1 : 0)
        << "the local pane follows the peer's version too";
    // Needed before the next open, which replaces the host this page is a child of.
    page.reset();
  }
}

TEST_F(Page, ClicksSelectAndADoubleClickOpens) {
  open(kPeer);
  FileManagerView& pane = page->remotePane();
  SelectedItems& selection = page->model().remoteController().selectedItems();
  pane.clickRow(rowOf(pane, "abc.txt"));
  // With Ctrl the click adds to the selection; the plain click on the folder below starts a new
  // one.
  pane.clickRow(rowOf(pane, "zabcz.log"), Qt::ControlModifier);
  EXPECT_EQ(names(selection.items.value()), QStringList({"abc.txt", "zabcz.log"}));
  // Two clicks in a row on the same row count as a double click, with no need for a mouse event.
  // The folder opens and the selection is emptied with it.
  pane.clickRow(rowOf(pane, "folder"));
  pane.clickRow(rowOf(pane, "folder"));
  ASSERT_TRUE(pumpUntil([&] { return page->model().remoteController().directory().path == "/folder"; }));
  EXPECT_TRUE(selection.items.value().isEmpty());
  EXPECT_EQ(names(pane.shownRows()), QStringList({"inner.txt"}));
}

TEST_F(Page, CreateFolderShowsItsErrorAndCreatesAGoodName) {
  open(kPeer);
  FileManagerView& pane = page->remotePane();
  // The action stays pending until its dialog closes, so it is launched and held here while the
  // test works the dialog.
  auto shown = ft_test::launch(pane.createFolder());
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->dialogs().existing("file-create-folder"); }));
  auto* field = page->dialogs().dialogOf("file-create-folder")->findChild<QLineEdit*>();
  // A separator and the parent-folder name are both refused. The dialog stays open with its error,
  // so the same field can be used for the next try.
  for (const char* bad : {"a/b", ".."}) {
    field->setText(bad);
    dialogButton("file-create-folder", "Ok")->click();
    auto* error = page->dialogs().dialogOf("file-create-folder")->findChild<app::common::DialogTextField*>();
    ASSERT_TRUE(error->errorText()) << bad;
    EXPECT_EQ(*error->errorText(), "Invalid folder name");
  }
  field->setText("made");
  dialogButton("file-create-folder", "Ok")->click();
  ASSERT_TRUE(ft_test::settle(shown));
  // The closing of the dialog does not mean that the folder exists yet; the peer makes it in its
  // own time.
  ASSERT_TRUE(pumpUntil([&] { return QFileInfo(remoteRoot + "/made").isDir(); }));
}

TEST_F(Page, RenameRenamesOnTheRemoteComputer) {
  open(kPeer);
  FileManagerView& pane = page->remotePane();
  auto shown = ft_test::launch(pane.renameAction(pane.shownRows()[rowOf(pane, "abc.txt")]));
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->dialogs().existing("file-rename"); }));
  auto* field = page->dialogs().dialogOf("file-rename")->findChild<QLineEdit*>();
  // A file of that name is already in the folder, so this name is refused and the dialog stays
  // open.
  field->setText("xABCx.txt");
  dialogButton("file-rename", "OK")->click();
  // Dialog and field are looked up afresh each round and checked for null, so the wait holds even
  // while either is absent.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    auto* f = page->dialogs().dialogOf("file-rename");
    auto* text = f ? f->findChild<app::common::DialogTextField*>() : nullptr;
    return text && text->errorText().has_value();
  }));
  field->setText("renamed.txt");
  dialogButton("file-rename", "OK")->click();
  ASSERT_TRUE(ft_test::settle(shown));
  ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(remoteRoot + "/renamed.txt"); }));
  // The old name must be gone as well, which tells a rename from a copy.
  EXPECT_FALSE(QFileInfo::exists(remoteRoot + "/abc.txt"));
}

TEST_F(Page, DropsOnTheRemotePaneReachTheComputerAndTheJobListFollows) {
  open(kPeer);
  JobList& jobs = page->jobList();
  ASSERT_NE(jobs.findChild<QLabel*>("noJobs"), nullptr);
  EXPECT_EQ(jobs.findChild<QLabel*>("noJobs")->text(), "No transfers in progress");

  ft_test::writeFile(localRoot + "/dropped.txt", "dropped");
  // The second argument says whether the drop fell on the local pane; there it must create no job.
  page->handleDragDone({localRoot + "/dropped.txt"}, true);
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  EXPECT_TRUE(page->jobController().jobTable().isEmpty()) << "the local pane takes no drop";

  page->handleDragDone({localRoot + "/dropped.txt"}, false);
  ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(remoteRoot + "/dropped.txt"); }));
  // The file can exist before the job is reported as finished, so the status is waited for
  // separately. The label is found again each round, because it exists only once the job has a
  // card.
  ASSERT_TRUE(pumpUntil([&] {
    auto* status = jobs.findChild<QLabel*>("jobStatus");
    return status && status->text().startsWith("Finished");
  }));
  EXPECT_EQ(jobs.cardCount(), 1);
  EXPECT_EQ(jobs.findChild<QWidget*>("jobProgress"), nullptr) << "a finished transfer shows no bar";
  EXPECT_EQ(jobs.findChild<QLabel*>("jobName")->toolTip().contains("dropped.txt"), true);

  // A restored job waits paused with its Resume.
  const QJsonObject last{{"remote", "/abc.txt"},
                         {"to", localRoot + "/abc.txt"},
                         {"show_hidden", false},
                         {"file_num", 0},
                         {"is_remote", true}};
  auto loaded = ft_test::launch(page->jobController().loadLastJob(
      QJsonObject{{"value", QString::fromUtf8(QJsonDocument(last).toJson(QJsonDocument::Compact))}}));
  ASSERT_TRUE(runner_test::spinUntil([&] { return jobs.findChild<QPushButton*>("jobResume") != nullptr; }));
  // The finished drop keeps its card beside the restored job.
  EXPECT_EQ(jobs.cardCount(), 2);
  jobs.findChild<QPushButton*>("jobDelete")->click();
  // The table shrinks within the click itself, while the card goes later in the event loop. That
  // is why the table is checked directly and the cards are waited for.
  EXPECT_EQ(page->jobController().jobTable().size(), 1) << "the row goes at once";
  ASSERT_TRUE(runner_test::spinUntil([&] { return jobs.cardCount() == 1; }));
}

TEST_F(Page, TheRemovalQuestionComesFromTheDeleteButton) {
  open(kPeer);
  FileManagerView& pane = page->remotePane();
  // The selection has to come first, since the delete button is disabled without one.
  pane.clickRow(rowOf(pane, "abc.txt"));
  button(pane, "delete")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->dialogs().existing("file-remove-question"); }));
  EXPECT_EQ(page->dialogs().dialogOf("file-remove-question")->findChild<QCheckBox*>(), nullptr)
      << "a file is asked about without the box";
  dialogButton("file-remove-question", "OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return !QFileInfo::exists(remoteRoot + "/abc.txt"); }));
  // The removed file must also leave the selection, or the tools would stay enabled for something
  // that is gone.
  ASSERT_TRUE(
      pumpUntil([&] { return page->model().remoteController().selectedItems().items.value().isEmpty(); }));
}

TEST_F(Page, TheTechnicianFaceNamesEachComputerAsPlainText) {
  // Sets the variable before the page is built and removes it in the destructor, so it is also
  // cleared when an ASSERT ends the test early and no later test runs under this name.
  struct TechnicianFace {
    TechnicianFace() { qputenv("GLIMMERSTEAD_APP_NAME", "GlimmersteadTechnician"); }
    ~TechnicianFace() { qunsetenv("GLIMMERSTEAD_APP_NAME"); }
  } face;
  // Builds the page by hand instead of calling open, which waits until the peer is known; the
  // first name line can only be seen before that.
  host = std::make_unique<QWidget>();
  FileManagerPageOptions o;
  o.id = kPeer;
  page.reset(new FileManagerPage(window.ctx, o, host.get()));
  EXPECT_EQ(page->remotePane().nameLine(), "Connecting…") << "no stored name and no host name yet";
  EXPECT_EQ(page->localPane().nameLine(), QSysInfo::machineHostName());
  EXPECT_NE(page->findChild<QPushButton*>("closeSession"), nullptr);
  // Once the peer has answered, its host name replaces the notice.
  ASSERT_TRUE(pumpUntil([&] { return page->remotePane().nameLine() != "Connecting…"; }));
  auto* line = page->remotePane().findChild<QLabel*>("computerName");
  EXPECT_EQ(line->text(), "<i>studio</i>");
  // The host name contains tags. The text must equal it unchanged and the format must be plain:
  // with automatic detection the label would show it in italics and hide the tags.
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
}

}  // namespace page_view_test
