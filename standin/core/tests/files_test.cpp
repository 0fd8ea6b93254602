// File-transfer sessions: listings on both sides, real files moved both ways with progress and
// overwrite questions, and changes to the simulated computer's files, never outside its folder.
#include <gmock/gmock.h>

#include "simulated.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives file-transfer sessions through the core's wire functions and checks both the events that
// come back and the files left on disk. The fixture builds a computer folder, a local folder and a
// folder outside both in one temporary directory, then opens session 1 on kStream. A test starts a
// job with send, waits for its events with next, answers a question with confirm and then looks at
// the files. Waiting consumes events, so calls must follow the order in which the core reports,
// and whatever is left on the stream at the end fails the test in TearDown.
constexpr const char* kPeer = "300400500";
// Session events arrive on this port. The calls below use small numbers, 1 to 6, for their own
// replies, so Inbox can keep the two apart.
constexpr int64_t kStream = 80;

using SendCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, wire_uint_8_list*, int32_t,
                      bool, bool, bool);
using ConfirmCall = void(int64_t, wire_uint_8_list*, int32_t, int32_t, bool, bool, bool);
using ReadCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*, bool);

// The helpers all address sessionId(1). A test that opens a further session has to make its calls
// through symbol directly.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    Inbox::install();
    remote = dir.path() / "computer";
    local = dir.path() / "local";
    writeFile(remote / "Documents/report.txt", "the remote report");
    writeFile(remote / "Photos/a.jpg", "A");
    writeFile(remote / "Photos/sub/b.jpg", "B");
    // The recursive listing in ChangesToTheComputersFilesAreReportedPerJob expects this dot file
    // by name.
    writeFile(remote / "Photos/.hidden", "H");
    // The folder is a sibling of the computer's, so both the link below and a path climbing with
    // .. from the computer's root would reach it.
    writeFile(dir.path() / "outside/secret.txt", "not for the session");
    fs::create_symlink(dir.path() / "outside", remote / "escape");
    fs::create_directories(local);
    // "files" names the folder filled above, relative to the temporary directory, and "home" is
    // what the empty path lists.
    useFixture(dir, {{"computers", {{{"id", kPeer}, {"files", "computer"}, {"home", "/Documents"}}}}});
    ASSERT_EQ(addSession(1, kPeer, "", "file"), R"(["",true])");
    startSession(kStream, 1, kPeer);
    // Reads past the opening events, so that a test's first wait sees what its own calls cause.
    Inbox::takeUntil(kStream, isEvent("permission"));
  }
  // Each test has to read its stream to the end: a surplus event, such as a second job_done, fails
  // here instead of passing unnoticed.
  void TearDown() override {
    EXPECT_THAT(Inbox::messagesFor(kStream), ::testing::IsEmpty()) << "unexpected events";
  }

  // The flag fromRemote decides which side each path belongs to: when true, from is on the
  // computer and to is local; for an upload it is the other way round.
  static void send(int32_t id, const std::string& from, const std::string& to, bool fromRemote, bool folder) {
    symbol<SendCall>("wire_session_send_files")(1, sessionId(1), id, text(from), text(to), 0, false,
                                                fromRemote, folder);
  }
  // fileNum is the file's place in the job, counted from 0, and upload repeats the job's
  // direction. Replies gather on port 2, where the download test counts them.
  static void confirm(int32_t id, int32_t fileNum, bool overwrite, bool remember, bool upload) {
    symbol<ConfirmCall>("wire_session_set_confirm_override_file")(2, sessionId(1), id, fileNum, overwrite,
                                                                  remember, upload);
  }
  // Drops the events that come before the named one, so a test must ask for events in the order
  // they arrive. If nothing came, the result is a null json.
  static json next(const std::string& name) {
    const auto items = Inbox::takeUntil(kStream, isEvent(name));
    return items.empty() ? json() : eventOf(items.back());
  }
  // Returns one of two shapes. A listing travels as JSON text inside the event's value, so it is
  // parsed a second time and only the listing is returned; a refusal returns the whole job_error
  // event, which callers recognise by its name.
  static json readRemote(const std::string& path) {
    symbol<ReadCall>("wire_session_read_remote_dir")(3, sessionId(1), text(path), false);
    const json e = eventOf(Inbox::takeUntil(kStream, [](const std::string& m) {
                             return eventName(m) == "file_dir" || eventName(m) == "job_error";
                           }).back());
    return e["name"] == "file_dir" ? json::parse(e["value"].get<std::string>()) : e;
  }

  TempDir dir;
  fs::path remote;
  fs::path local;
};

TEST_F(Files, ListingsStayInsideTheComputer) {
  const json home = readRemote("");
  EXPECT_EQ(home["path"], "/Documents") << "the empty path lists the home folder";
  EXPECT_EQ(home["entries"][0]["name"], "report.txt");
  // Entry types in these tests: 4 is a file, 0 a folder, 2 the link to a folder and 3 a drive.
  EXPECT_EQ(home["entries"][0]["entry_type"], 4);
  // The length of "the remote report": 3 + 1 + 6 + 1 + 6 = 17 bytes.
  EXPECT_EQ(home["entries"][0]["size"], 17);

  const json top = readRemote("/");
  std::vector<std::string> names;
  for (const auto& e : top["entries"])
    names.push_back(e["name"].get<std::string>() + ":" + e["entry_type"].dump());
  // The link is listed as an entry of its own, although the loop below shows that no path through
  // it is accepted.
  EXPECT_THAT(names, ElementsAre("Documents:0", "Photos:0", "escape:2"));

  // Each path fails in its own way: the link itself, a file behind it, a climb above the root, a
  // path without the leading slash, and a climb that first enters a real folder (/Photos, then the
  // root, then above it).
  for (const char* path :
       {"/escape", "/escape/secret.txt", "/../outside", "Documents", "/Photos/../../outside"}) {
    const json e = readRemote(path);
    EXPECT_EQ(e["name"], "job_error") << path;
    // The listing call takes no job id, so its error carries 0.
    EXPECT_EQ(e["id"], "0") << path;
  }
  // This name gets an empty listing with id -58 rather than an error. Comparing the dumped text
  // fixes the order of the keys as well.
  const json desktop = readRemote("__glimmerstead_desktop_v1__");
  EXPECT_EQ(desktop.dump(), R"({"id":-58,"path":"","entries":[]})");

  // A local listing is answered on the call's own port, not as an event on the stream. The local
  // folder is still empty here.
  symbol<ReadCall>("wire_session_read_local_dir_sync")(4, sessionId(1), text(local.string()), false);
  EXPECT_THAT(Inbox::messagesFor(4), ElementsAre(HasSubstr(R"("entries":[])")));
}

TEST_F(Files, ADownloadAsksBeforeItOverwrites) {
  writeFile(local / "report.txt", "an older local report");
  const std::string target = (local / "report.txt").string();
  send(7, "/Documents/report.txt", target, true, false);
  json question = next("override_file_confirm");
  // Ids, numbers and flags travel as strings in events, and the exact text is compared, key order
  // included.
  EXPECT_EQ(question.dump(),
            R"({"name":"override_file_confirm","id":"7","file_num":"0",)"
            R"("read_path":"/Documents/report.txt","is_identical":"false","is_upload":"false"})");
  EXPECT_EQ(readFile(target), "an older local report") << "nothing is written before the answer";
  confirm(7, 0, true, false, false);
  EXPECT_EQ(next("job_done")["id"], "7");
  EXPECT_EQ(readFile(target), "the remote report");

  // The same again: the copies are identical now, and skipping keeps the file. A job that
  // skipped every file ends as skipped.
  send(8, "/Documents/report.txt", target, true, false);
  question = next("override_file_confirm");
  EXPECT_EQ(question["is_identical"], "true");
  confirm(8, 0, false, false, false);
  const json skipped = next("job_error");
  EXPECT_EQ(skipped["id"], "8");
  EXPECT_EQ(skipped["err"], "skipped");
  EXPECT_EQ(readFile(target), "the remote report");
  // One reply for each of the two confirm calls, whether the answer was to overwrite or to skip.
  EXPECT_THAT(Inbox::messagesFor(2), ElementsAre("[0,null]", "[0,null]"));
}

TEST_F(Files, AFolderUploadReportsProgressAndRemembersTheAnswer) {
  // Two chunks of 1 MiB and 5 bytes over, 2097157 in all. The progress events below stop at
  // 1048576 and 2097152; the last 5 bytes add none.
  const std::string big(2 * 1024 * 1024 + 5, 'x');
  writeFile(local / "upload/x.txt", "small");
  writeFile(local / "upload/deep/y.bin", big);
  writeFile(local / "upload/z.txt", "last");
  // Only x.txt and z.txt exist on the computer beforehand, so only they can raise a question;
  // y.bin is new.
  writeFile(remote / "Incoming/upload/x.txt", "old x");
  writeFile(remote / "Incoming/upload/z.txt", "old z");

  send(9, (local / "upload").string(), "/Incoming/upload", false, true);
  const json info = json::parse(next("update_folder_files")["info"].get<std::string>());
  EXPECT_EQ(info["num_entries"], 3);
  // The 9 is "small" (5 bytes) plus "last" (4 bytes).
  EXPECT_EQ(info["total_size"], big.size() + 9);

  // deep/y.bin comes first, in chunks; then x.txt asks, and the remembered answer covers z.txt.
  std::vector<std::string> progress;
  // Walks everything up to and including the question and keeps the progress events as
  // file_num@finished_size.
  for (const std::string& m : Inbox::takeUntil(kStream, isEvent("override_file_confirm"))) {
    const json e = eventOf(m);
    if (e["name"] == "job_progress")
      progress.push_back(e["file_num"].get<std::string>() + "@" + e["finished_size"].get<std::string>());
  }
  EXPECT_THAT(progress, ElementsAre("0@1048576", "0@2097152"));
  // File 1 is x.txt. With remember set, z.txt is overwritten without asking; a second question
  // would stay unanswered and job_done would not come.
  confirm(9, 1, true, true, true);
  // The number of the last file: the third of three, counted from 0.
  EXPECT_EQ(next("job_done")["file_num"], "2");
  EXPECT_EQ(readFile(remote / "Incoming/upload/deep/y.bin"), big);
  EXPECT_EQ(readFile(remote / "Incoming/upload/x.txt"), "small");
  EXPECT_EQ(readFile(remote / "Incoming/upload/z.txt"), "last");
  EXPECT_FALSE(fs::exists(remote / "Incoming/upload/deep/y.bin.part"));
}

TEST_F(Files, ACancelledJobLeavesTheTargetAlone) {
  writeFile(local / "a.jpg", "local A");
  send(10, "/Photos/a.jpg", (local / "a.jpg").string(), true, false);
  next("override_file_confirm");
  symbol<void(int64_t, wire_uint_8_list*, int32_t)>("wire_session_cancel_job")(3, sessionId(1), 10);
  confirm(10, 0, true, false, false);  // an answer after the cancel finds no job
  EXPECT_THAT(Inbox::messagesFor(3), ElementsAre("[0,null]"));
  EXPECT_EQ(readFile(local / "a.jpg"), "local A");
  // Counts the entries in the local folder. Just a.jpg may be there, so a partial file left by the
  // cancelled job would fail the test.
  EXPECT_EQ(std::distance(fs::directory_iterator(local), fs::directory_iterator()), 1);

  // A job into a path outside the computer fails at once.
  send(11, (local / "a.jpg").string(), "/escape/a.jpg", false, false);
  const json e = next("job_error");
  EXPECT_EQ(e["id"], "11");
  // The upload would have landed here if the link had been followed.
  EXPECT_FALSE(fs::exists(dir.path() / "outside/a.jpg"));
}

TEST_F(Files, AnUnfinishedJobIsOfferedToTheNextSession) {
  writeFile(local / "b.jpg", "local B");
  send(12, "/Photos/sub/b.jpg", (local / "b.jpg").string(), true, false);
  // The job is left waiting at its question, which keeps it unfinished when the session closes.
  next("override_file_confirm");
  closeSession(3, 1);
  // The next session uses the same stream, so the old session's events have to go first.
  Inbox::take();

  ASSERT_EQ(addSession(2, kPeer, "", "file"), R"(["",true])");
  startSession(kStream, 2, kPeer);
  const json offered = json::parse(next("load_last_job")["value"].get<std::string>());
  EXPECT_EQ(offered.dump(), json({{"id", 12},
                                  {"remote", "/Photos/sub/b.jpg"},
                                  {"to", (local / "b.jpg").string()},
                                  {"show_hidden", false},
                                  {"file_num", 0},
                                  {"is_remote", true},
                                  {"auto_start", false}})
                                .dump());

  // The window registers it under a new id and resumes it; it asks again and finishes.
  using AddCall =
      void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, wire_uint_8_list*, int32_t, bool, bool);
  // The offered paths are passed on unchanged. From here on the job goes by 13, in the calls and
  // in the events; the offer's 12 is not used again.
  symbol<AddCall>("wire_session_add_job")(4, sessionId(2), 13, text(offered["remote"]), text(offered["to"]),
                                          0, false, true);
  symbol<void(int64_t, wire_uint_8_list*, int32_t, bool)>("wire_session_resume_job")(5, sessionId(2), 13,
                                                                                     true);
  EXPECT_EQ(next("override_file_confirm")["id"], "13");
  // Called directly because confirm is tied to session 1.
  symbol<ConfirmCall>("wire_session_set_confirm_override_file")(2, sessionId(2), 13, 0, true, false, false);
  EXPECT_EQ(next("job_done")["id"], "13");
  EXPECT_EQ(readFile(local / "b.jpg"), "B");
  Inbox::take();

  // Offered once only.
  closeSession(6, 2);
  ASSERT_EQ(addSession(3, kPeer, "", "file"), R"(["",true])");
  startSession(kStream, 3, kPeer);
  for (const std::string& m : Inbox::takeUntil(kStream, isEvent("permission")))
    EXPECT_NE(eventName(m), "load_last_job");
}

TEST_F(Files, ChangesToTheComputersFilesAreReportedPerJob) {
  using CreateCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, bool);
  using RenameCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, wire_uint_8_list*, bool);
  using RemoveCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, int32_t, bool);
  // The steps build on each other and must stay in order: create makes /New/Deep, rename turns
  // /New into /Old, and removing the empty folders needs /Old to exist.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* result;  // "job_done" or "job_error"
    // Repeats the file number passed to a remove call, 1 for a.jpg; the calls that take no number
    // report 0.
    const char* fileNum;
  } steps[] = {
      {"create",
       [] { symbol<CreateCall>("wire_session_create_dir")(1, sessionId(1), 20, text("/New/Deep"), true); },
       "job_done", "0"},
      {"rename",
       [] {
         symbol<RenameCall>("wire_session_rename_file")(1, sessionId(1), 21, text("/New"), text("Old"), true);
       },
       "job_done", "0"},
      {"rename out",
       [] {
         // The new name is a bare name within the same folder, like Old above. From /Old, ../x
         // would leave the computer's root.
         symbol<RenameCall>("wire_session_rename_file")(1, sessionId(1), 22, text("/Old"), text("../x"),
                                                        true);
       },
       "job_error", "0"},
      {"remove file",
       [] {
         symbol<RemoveCall>("wire_session_remove_file")(1, sessionId(1), 23, text("/Photos/a.jpg"), 1, true);
       },
       "job_done", "1"},
      {"remove dir as file",
       [] { symbol<RemoveCall>("wire_session_remove_file")(1, sessionId(1), 24, text("/Photos"), 0, true); },
       "job_error", "0"},
      {"remove empty dirs",
       [] {
         // The signature matches CreateCall. /Old holds nothing but the empty Deep, so the whole
         // tree goes.
         symbol<CreateCall>("wire_session_remove_all_empty_dirs")(1, sessionId(1), 25, text("/Old"), true);
       },
       "job_done", "0"},
      {"remove full dir",
       [] {
         // /Photos still holds .hidden and sub/b.jpg, and the listing at the end shows that both
         // survive this failed call.
         symbol<CreateCall>("wire_session_remove_all_empty_dirs")(1, sessionId(1), 26, text("/Photos"), true);
       },
       "job_error", "0"},
      {"remove outside",
       [] {
         symbol<RemoveCall>("wire_session_remove_file")(1, sessionId(1), 27, text("/escape/secret.txt"), 0,
                                                        true);
       },
       "job_error", "0"},
  };
  for (const auto& s : steps) {
    s.call();
    const json e = eventOf(Inbox::takeUntil(kStream, [](const std::string& m) {
                             return eventName(m) == "job_done" || eventName(m) == "job_error";
                           }).back());
    EXPECT_EQ(e["name"], s.result) << s.what;
    EXPECT_EQ(e["file_num"], s.fileNum) << s.what;
  }
  EXPECT_FALSE(fs::exists(remote / "Old"));
  EXPECT_FALSE(fs::exists(remote / "Photos/a.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside/secret.txt"));

  // Every file below a folder to delete, named relative to it, in the answer with the job's id.
  using RemoveReadCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, bool, bool);
  symbol<RemoveReadCall>("wire_session_read_dir_to_remove_recursive")(1, sessionId(1), 28, text("/Photos"),
                                                                      true, true);
  const json e = next("file_dir");
  EXPECT_EQ(e["is_local"], "false");
  const json listing = json::parse(e["value"].get<std::string>());
  // Inside the listing the id is a number, while events carry theirs as text.
  EXPECT_EQ(listing["id"], 28);
  std::vector<std::string> names;
  for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
  // a.jpg is absent because the "remove file" step deleted it.
  EXPECT_THAT(names, ElementsAre(".hidden", "sub/b.jpg"));
  Inbox::messagesFor(1);
}

// A computer shown with Windows paths: its folders C and D are its drives.
class WindowsFiles : public Files {
 protected:
  // Does not call the base SetUp, so the whole sequence is repeated here with another computer.
  // The base TearDown still applies.
  void SetUp() override {
    Inbox::install();
    remote = dir.path() / "computer";
    local = dir.path() / "local";
    writeFile(remote / "C/Users/kim/notes.txt", "kim's notes");
    writeFile(remote / "D/Shared/plan.txt", "plan");
    // A folder that is not named by a drive letter: it must neither show up among the drives nor
    // be reachable by any path tried below.
    writeFile(remote / "lower/not-a-drive.txt", "x");
    fs::create_directories(local);
    useFixture(dir, {{"computers",
                      {{{"id", kPeer},
                        {"platform", "Windows"},
                        {"files", "computer"},
                        {"home", "C:\\Users\\kim"},
                        {"refuse_files", "upload"}}}}});
    ASSERT_EQ(addSession(1, kPeer, "", "file"), R"(["",true])");
    startSession(kStream, 1, kPeer);
    Inbox::takeUntil(kStream, isEvent("permission"));
  }
};

TEST_F(WindowsFiles, DrivesAtTheTopAndEitherSeparator) {
  const json drives = readRemote("/");
  EXPECT_EQ(drives["path"], "/");
  EXPECT_EQ(drives["entries"].size(), 2u);
  EXPECT_EQ(drives["entries"][0]["name"], "C:");
  EXPECT_EQ(drives["entries"][0]["entry_type"], 3);
  EXPECT_EQ(drives["entries"][1]["name"], "D:");

  EXPECT_EQ(readRemote("")["path"], "C:\\Users\\kim") << "the empty path lists the home folder";
  // Backslashes, a lower-case drive with slashes, and a mix with a trailing separator all come
  // back in the one spelling with backslashes.
  for (const char* path : {"C:\\Users\\kim", "c:/Users/kim", "C:\\Users/kim\\"}) {
    const json home = readRemote(path);
    EXPECT_EQ(home["path"], "C:\\Users\\kim") << path;
    ASSERT_EQ(home["entries"].size(), 1u) << path;
    EXPECT_EQ(home["entries"][0]["name"], "notes.txt");
  }
  EXPECT_EQ(readRemote("D:")["path"], "D:\\");
  // The first path climbs from the drive to the folder beside it, the next two name that folder
  // directly, and E: has no folder.
  for (const char* path : {"C:\\..\\lower", "/lower", "lower", "E:\\"})
    EXPECT_EQ(readRemote(path)["name"], "job_error") << path;
}

TEST_F(WindowsFiles, ItRefusesUploadsButSendsItsFiles) {
  writeFile(local / "up.txt", "up");
  send(30, (local / "up.txt").string(), "C:\\Users\\kim\\up.txt", false, false);
  const json refused = next("job_error");
  EXPECT_EQ(refused["id"], "30");
  EXPECT_EQ(refused["err"], "one-way-file-transfer-tip");
  EXPECT_FALSE(fs::exists(remote / "C/Users/kim/up.txt"));

  // Nothing exists at the local target yet, so the download runs through without a question.
  send(31, "C:\\Users\\kim", (local / "kim").string(), true, true);
  next("update_folder_files");
  EXPECT_EQ(next("job_done")["id"], "31");
  EXPECT_EQ(readFile(local / "kim/notes.txt"), "kim's notes");
}

}  // namespace
}  // namespace standin_test
