// The main window's answers to File Transfer and file drops from a remote
// window, with the technician signed in on the account stand-in: every refusal
// as a table, and the success that opens a window with the grant's key and
// password. The windows themselves are recorded, not opened.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "core/consts.h"
#include "features/technician/model/glimmerstead_file_transfer.h"
#include "features/technician/tests/technician_support.h"
#include "session/glimmerstead_api.h"

namespace technician_test {
namespace {

using app::technician::FileTransferWindows;

// Calls the coroutine behind the File Transfer button and the one behind a file drop, and compares
// the whole map they answer with. Both are handed callbacks that note what they were asked to open
// in a shared list and then answer with success or with the refusal the test has set. An empty
// list thus means the request was turned down before a window was asked for. The set-up signs in
// before it takes the API client and writes the files that the drop tests name.
const QString kRelay = "/r@" + app::kServiceHost + ":21216";
const QString kFrontDesk = "418203557" + kRelay;  // one Host of the fixture's fleet

struct Opened {
  QString kind, target, password;
  QStringList paths;
};

class FileTransferHandlers : public TechnicianPage {
 protected:
  void SetUp() override {
    open();
    ASSERT_TRUE(signIn());
    api = ctx->glimmersteadCurrentApi();
    ASSERT_TRUE(api);
    QDir(home.path()).mkpath("drop/a");
    QDir(home.path()).mkpath("drop/b");
    // Two folders are needed because report.txt and Report.TXT would be one file on a
    // case-insensitive file system, the macOS default. Each QFile closes, and so flushes, at the
    // end of its turn.
    for (const char* name : {"drop/a/report.txt", "drop/b/Report.TXT", "drop/b/notes.txt"}) {
      QFile f(home.path() + "/" + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
  }
  FileTransferWindows windows() {
    FileTransferWindows w;
    w.fileTransfer = [this](QString target, QString password) -> QCoro::Task<runner::Reply> {
      opened.push_back({"transfer", target, password, {}});
      // Both branches name runner::Reply, since the error and the QVariant have no common type for
      // the conditional. The call is recorded first, so a refused opening is in the list too.
      co_return refusal ? runner::Reply(tl::unexpected(*refusal)) : runner::Reply(QVariant(true));
    };
    w.fileDrop = [this](QString target, QString password, QStringList paths) -> QCoro::Task<runner::Reply> {
      opened.push_back({"drop", target, password, paths});
      co_return refusal ? runner::Reply(tl::unexpected(*refusal)) : runner::Reply(QVariant(true));
    };
    return w;
  }
  // The task is waited for within the same expression, so the request reference and the temporary
  // windows() stay alive until it ends. A null client stands for a technician who is signed out.
  QVariantMap transfer(std::shared_ptr<app::models::GlimmersteadApi> client, const QVariant& request) {
    return run(app::technician::glimmersteadOpenFileTransfer(std::move(client), request, windows()));
  }
  QVariantMap drop(std::shared_ptr<app::models::GlimmersteadApi> client, const QVariant& request) {
    return run(app::technician::glimmersteadOpenFileDrop(std::move(client), request, windows()));
  }
  // Waits up to 20 seconds for the task to fill the optional. ASSERT macros need a void function,
  // so a timeout is noted with EXPECT and the "no answer" map is returned, which matches none of
  // the expected answers.
  QVariantMap run(QCoro::Task<QVariantMap> task) {
    std::optional<QVariantMap> out;
    auto wait = [&]() -> QCoro::Task<void> { out = co_await std::move(task); };
    auto waiting = wait();
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 20s));
    return out.value_or(QVariantMap{{"message", "no answer"}});
  }
  QString file(const char* name) const { return home.path() + "/" + name; }
  // Makes one peer ID match two records. Both callers do this after their table has run, since the
  // rows there count on the fixture's own fleet.
  void listFrontDeskTwice() {
    QJsonObject device{{"id", "dev-front-desk"}, {"velmoranId", "418203557"}};
    server.answer(
        "GET", "/api/devices",
        {200, QJsonDocument(QJsonObject{{"devices", QJsonArray{device, device}}}).toJson().toStdString()});
  }
  static QVariantMap message(const char* text) { return {{"message", QString::fromUtf8(text)}}; }

  std::shared_ptr<app::models::GlimmersteadApi> api;
  std::vector<Opened> opened;
  // Unset means the window callbacks succeed. A value set here stays in force for the later calls
  // of the same test.
  std::optional<runner::ChannelError> refusal;
};

TEST_F(FileTransferHandlers, RefusalsOfTheToolbarsFileTransferOpenNothing) {
  struct Case {
    const char* name;
    bool signedIn;
    QVariant request;
    QVariantMap answer;
  };
  // The texts tell two stages apart. A peer that is no text, has too short an ID or names another
  // relay host is refused as malformed; 999999999 is well formed but matches no computer, which
  // gives the longer answer.
  const std::vector<Case> cases = {
      {"signed out", false, QVariantMap{{"peer", kFrontDesk}},
       message("Sign in to Viewer again to transfer files.")},
      {"no map", true, QVariant(kFrontDesk), message("Open this computer from the computer list.")},
      {"peer no text", true, QVariantMap{{"peer", 418203557}},
       message("Open this computer from the computer list.")},
      {"bad peer", true, QVariantMap{{"peer", "41820/r@" + app::kServiceHost + ":21216"}},
       message("Open this computer from the computer list.")},
      {"other host", true, QVariantMap{{"peer", "418203557/r@elsewhere.test:21216"}},
       message("Open this computer from the computer list.")},
      {"no fleet match", true, QVariantMap{{"peer", "999999999" + kRelay}},
       message(
           "File Transfer is unavailable for this connection. Open it from the computer list, or use copy "
           "and paste within the desktop session.")},
      // The paused Build box: the server's own text.
      {"server error", true, QVariantMap{{"peer", "740019263" + kRelay}},
       message("Remote access is paused for this computer.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer(c.signedIn ? api : nullptr, c.request), c.answer);
  }
  // Two matches for one ID are refused with the same text as no match, so neither record is
  // picked.
  listFrontDeskTwice();
  EXPECT_EQ(
      transfer(api, QVariantMap{{"peer", kFrontDesk}}),
      message("File Transfer is unavailable for this connection. Open it from the computer list, or use "
              "copy and paste within the desktop session."));
  EXPECT_TRUE(opened.empty());
}

TEST_F(FileTransferHandlers, FileTransferOpensTheGrantsTargetWithItsPassword) {
  // The peer arrives with a key of its own. The pattern below wants eight hex digits right after
  // "?key=", so "old" carried over into the target would fail.
  EXPECT_EQ(transfer(api, QVariantMap{{"peer", kFrontDesk + "?key=old"}}), (QVariantMap{{"opened", true}}));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, "transfer");
  // The relay part is escaped because its dots would otherwise match any character, and the
  // anchors leave no room for text before or after.
  const QRegularExpression target("^418203557" + QRegularExpression::escape(kRelay) +
                                  R"(\?key=[0-9a-f]{8}~gsr_[A-Za-z0-9_-]{43}$)");
  EXPECT_TRUE(target.match(opened[0].target).hasMatch()) << opened[0].target.toStdString();
  EXPECT_TRUE(QRegularExpression(R"(^gsc_[A-Za-z0-9_-]{43}$)").match(opened[0].password).hasMatch());
  bool askedForFiles = false;
  // A later connect request overwrites the result of an earlier one, so the last one decides. The
  // body is compared as exact text.
  for (const standin::AccountRequest& r : server.requests())
    if (r.path == "/api/devices/dev-front-desk/connect") askedForFiles = r.body == R"({"mode":"files"})";
  EXPECT_TRUE(askedForFiles);

  // This Mac's own Host: the opener's refusal is what the technician reads.
  refusal = runner::ChannelError{
      "local_host", "This is your computer. Use a Viewer on another computer to control it.", {}};
  EXPECT_EQ(transfer(api, QVariantMap{{"peer", kFrontDesk}}),
            message("This is your computer. Use a Viewer on another computer to control it."));
  // The error code decides what is shown: local_host above passes its own message through, while
  // the text "gone" of this code gives way to a general sentence.
  refusal = runner::ChannelError{"window_gone", "gone", {}};
  EXPECT_EQ(transfer(api, QVariantMap{{"peer", kFrontDesk}}),
            message("Could not open File Transfer. Try again from the computer list."));
}

TEST_F(FileTransferHandlers, RefusedDropsOpenNothing) {
  struct Case {
    const char* name;
    QVariant request;
    QVariantMap answer;
  };
  const QString folder = file("drop/a");
  // Where the request is a map, a row spoils one part and leaves the rest valid, so the answer can
  // be traced to one check. A single number among the paths spoils the whole list, and report.txt
  // clashes with Report.TXT although they lie in different folders.
  const std::vector<Case> cases = {
      {"no map", QVariant(QStringList{file("drop/a/report.txt")}),
       message("The dropped files could not be opened.")},
      {"no paths", QVariantMap{{"peer", kFrontDesk}}, message("The dropped files could not be opened.")},
      {"paths no list", QVariantMap{{"peer", kFrontDesk}, {"paths", file("drop/a/report.txt")}},
       message("The dropped files could not be opened.")},
      {"a path no text",
       QVariantMap{{"peer", kFrontDesk}, {"paths", QVariantList{file("drop/a/report.txt"), 7}}},
       message("The dropped files could not be opened.")},
      {"bad peer", QVariantMap{{"peer", "not a peer"}, {"paths", QVariantList{file("drop/a/report.txt")}}},
       message("Open this computer from the computer list.")},
      {"no files", QVariantMap{{"peer", kFrontDesk}, {"paths", QVariantList{}}},
       message("No files were dropped.")},
      {"folder", QVariantMap{{"peer", kFrontDesk}, {"paths", QVariantList{folder}}},
       message("Drop individual files. Use File Transfer to copy folders.")},
      {"names differ in case",
       QVariantMap{{"peer", kFrontDesk},
                   {"paths", QVariantList{file("drop/a/report.txt"), file("drop/b/Report.TXT")}}},
       message("Some files have the same name. Rename them or copy them separately.")},
      {"relative path", QVariantMap{{"peer", kFrontDesk}, {"paths", QVariantList{"drop/a/report.txt"}}},
       message("Drop files from your computer.")},
      {"no fleet match",
       QVariantMap{{"peer", "999999999" + kRelay}, {"paths", QVariantList{file("drop/b/notes.txt")}}},
       message("Access to this computer is no longer available.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drop(api, c.request), c.answer);
  }
  EXPECT_EQ(
      drop(nullptr, QVariantMap{{"peer", kFrontDesk}, {"paths", QVariantList{file("drop/b/notes.txt")}}}),
      message("Sign in to Viewer again to transfer files."));
  listFrontDeskTwice();
  EXPECT_EQ(drop(api, QVariantMap{{"peer", kFrontDesk}, {"paths", QVariantList{file("drop/b/notes.txt")}}}),
            message("Access to this computer is no longer available."));
  EXPECT_TRUE(opened.empty());
  // Most of the rows name this computer, and none of them got as far as asking the server for a
  // grant. A check moved behind the connect request would show up here.
  EXPECT_EQ(count("/api/devices/dev-front-desk/connect"), 0u);
}

TEST_F(FileTransferHandlers, ADropOpensTheFileDropWindowWithEachFileOnce) {
  // The same path twice is not a name clash: notes, report, notes becomes notes, report, in the
  // order of first appearance.
  const QVariantList paths{file("drop/b/notes.txt"), file("drop/a/report.txt"), file("drop/b/notes.txt")};
  EXPECT_EQ(drop(api, QVariantMap{{"peer", kFrontDesk}, {"paths", paths}}), (QVariantMap{{"opened", true}}));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, "drop");
  EXPECT_TRUE(opened[0].target.startsWith(kFrontDesk + "?key=")) << opened[0].target.toStdString();
  EXPECT_TRUE(opened[0].password.startsWith("gsc_"));
  EXPECT_EQ(opened[0].paths, (QStringList{file("drop/b/notes.txt"), file("drop/a/report.txt")}));
}

}  // namespace
}  // namespace technician_test
