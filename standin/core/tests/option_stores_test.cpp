// The option stores through the core: what is written is read back, also by a new
// process on the same files; fixed and built-in settings come from the client fixture;
// common queries and commands answer and post their events.
#include <gmock/gmock.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "wire_json.h"

namespace standin_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that is missing or cannot be opened gives an empty text, so a check for content fails on
// its own without a separate test for existence.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OptionStores : public CoreTest {};

// One round trip: a setter call with the answer it gives, then the getter call and the value it
// must return. The two values differ where the store normalises what was written.
struct Written {
  const char* set;
  json setArgs;
  json setValue;  // what the setter answers
  const char* get;
  json getArgs;
  json expected;
};

// All rows are written before the second round of reads, so no two may share a key in the same
// store. The lang row writes "default" and reads back an empty text. The approve-mode row reads
// through main_get_option_sync what main_set_option wrote.
const Written kWrites[] = {
    {"main_set_option",
     {"whitelist", "10.0.0.1,10.0.0.2"},
     nullptr,
     "main_get_option",
     {"whitelist"},
     "10.0.0.1,10.0.0.2"},
    {"main_set_option",
     {"approve-mode", "click"},
     nullptr,
     "main_get_option_sync",
     {"approve-mode"},
     "click"},
    {"main_set_local_option",
     {"access_token", "t0k"},
     nullptr,
     "main_get_local_option",
     {"access_token"},
     "t0k"},
    {"main_set_local_option", {"lang", "default"}, nullptr, "main_get_local_option", {"lang"}, ""},
    {"set_local_ui_option", {"peer-tab-index", "2"}, nullptr, "get_local_ui_option", {"peer-tab-index"}, "2"},
    {"main_set_peer_option",
     {"123456789", "alias", "Front desk"},
     nullptr,
     "main_get_peer_option",
     {"123456789", "alias"},
     "Front desk"},
    {"main_set_peer_option_sync",
     {"123456789", "glimmerstead-name", "Desk 2"},
     true,
     "main_get_peer_option_sync",
     {"123456789", "glimmerstead-name"},
     "Desk 2"},
    {"main_set_peer_ui_option_sync",
     {"123456789", "wm_RemoteDesktop", R"({"width":800})"},
     nullptr,
     "main_get_peer_ui_option_sync",
     {"123456789", "wm_RemoteDesktop"},
     R"({"width":800})"},
    {"main_set_user_default_option",
     {"view_style", "adaptive"},
     nullptr,
     "main_get_user_default_option",
     {"view_style"},
     "adaptive"},
    {"main_set_user_default_option",
     {"privacy_mode", "Y"},
     nullptr,
     "main_get_user_default_option",
     {"privacy_mode"},
     "Y"},
};

TEST_F(OptionStores, WritesAreReadBackAndOutliveTheProcess) {
  // Filled in table order, so that answer i from the new process belongs to row i of kWrites.
  Calls reads;
  for (const Written& w : kWrites) {
    SCOPED_TRACE(std::string(w.set) + w.setArgs.dump());
    EXPECT_EQ(value(w.set, w.setArgs), w.setValue);
    EXPECT_EQ(value(w.get, w.getArgs), w.expected);
    reads.emplace_back(w.get, w.getArgs);
  }
  restart();
  const std::vector<json> again = inNewProcess(reads);
  // The loop below indexes kWrites by the size of the answers, so a different length has to end
  // the test here.
  ASSERT_EQ(again.size(), std::size(kWrites));
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(value(kWrites[i].get, kWrites[i].getArgs), kWrites[i].expected)
        << "after a restart: " << kWrites[i].get;
    // A reply that starts with a number holds its value in second place, otherwise the value comes
    // first: [0, "click"] is read at index 1 and ["click"] at index 0.
    EXPECT_EQ(again[i][again[i][0].is_number() ? 1 : 0], kWrites[i].expected)
        << "in a new process: " << kWrites[i].get;
  }
  // The main and local options are the files the service reads.
  EXPECT_THAT(fileText(configDir() / "Velmoran2.toml"), HasSubstr("10.0.0.1,10.0.0.2"));
  // Local options go to a file of their own, apart from the main options checked above.
  EXPECT_THAT(fileText(configDir() / "Velmoran_local.toml"), HasSubstr("t0k"));
}

TEST_F(OptionStores, TheEmptyTextIsTheDefaultEverywhere) {
  // A key nobody wrote reads as an empty text and not as an error, even for an unknown peer. Two
  // user defaults show a value in force instead: original for view_style and 100 for
  // trackpad-speed.
  const struct {
    const char* get;
    json args;
    json expected;
  } cases[] = {
      {"main_get_option", {"never-written"}, ""},
      {"main_get_option_sync", {"never-written"}, ""},
      {"main_get_local_option", {"never-written"}, ""},
      {"get_local_ui_option", {"never-written"}, ""},
      {"main_get_peer_option", {"no-such-peer", "alias"}, ""},
      {"main_get_peer_option_sync", {"no-such-peer", "alias"}, ""},
      {"main_get_peer_ui_option_sync", {"no-such-peer", "wm_Main"}, ""},
      {"main_get_user_default_option", {"show_remote_cursor"}, ""},
      {"main_get_user_default_option", {"view_style"}, "original"},  // the core's own value in force
      {"main_get_user_default_option", {"trackpad-speed"}, "100"},
      {"main_get_buildin_option", {"hide-general-settings"}, ""},
      {"main_get_options", json::array(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.get, c.args), c.expected) << c.get << c.args.dump();

  // N is written first so that the empty text has something to remove; without it the read below
  // would pass on an untouched key.
  value("main_set_option", {"enable-audio", "N"});
  value("main_set_option", {"enable-audio", ""});
  EXPECT_EQ(value("main_get_option", {"enable-audio"}), "")
      << "writing the empty text returns a key to its default";
  value("main_set_peer_option", {"42", "alias", "x"});
  value("main_set_peer_option", {"42", "alias", ""});
  EXPECT_EQ(value("main_get_peer_option", {"42", "alias"}), "");
  // Checked last, after all the reads and writes above, any of which could have created the file.
  EXPECT_FALSE(std::filesystem::exists(configDir() / "Velmoran.toml")) << "no identity was made for options";
}

TEST_F(OptionStores, AllMainOptionsAsOneObject) {
  value("main_set_option", {"custom-rendezvous-server", "rs.example:21116"});
  value("main_set_option", {"key", "PUBKEY="});
  // The answer is a text holding one JSON object. Comparing it whole also proves that keys nobody
  // wrote are left out.
  const json all = json::parse(value("main_get_options").get<std::string>());
  EXPECT_EQ(all, (json{{"custom-rendezvous-server", "rs.example:21116"}, {"key", "PUBKEY="}}));
}

TEST_F(OptionStores, EmptyKeysAndPeersAreRefused) {
  // For peer options both the peer id and the option key must be filled, so each is left empty in
  // turn.
  const struct {
    const char* op;
    json args;
  } cases[] = {
      {"main_set_option", {"", "x"}},           {"main_set_local_option", {"", "x"}},
      {"set_local_ui_option", {"", "x"}},       {"main_set_peer_option", {"", "alias", "x"}},
      {"main_set_peer_option", {"1", "", "x"}}, {"main_set_user_default_option", {"", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.op, c.args), "INVALID_ARGUMENT") << c.op << c.args.dump();
  // The synchronous setter is matched on its message, where the calls above are matched on the
  // error code.
  EXPECT_THAT(error("main_set_peer_option_sync", {"", "alias", "x"}), HasSubstr("peer id is empty"));
}

TEST_F(OptionStores, TheClientFixesAndBuildsInSettings) {
  // Default settings apply while nothing was written, and override settings win over whatever is
  // written. The client names view-style with a hyphen, yet the read below finds it as view_style.
  useClient(
      {{"default-settings", {{"hide-powered-by-me", "Y"}, {"theme", "light"}, {"view-style", "adaptive"}}},
       {"override-settings",
        {{"access-mode", "view"}, {"peer-tab-index", "1"}, {"codec-preference", "vp9"}}}});
  // A key counts as fixed when it is among the overrides. One that merely has a client default,
  // such as theme, stays open to the user, as does whitelist, which the client does not mention.
  const struct {
    const char* key;
    bool fixed;
  } fixed[] = {{"access-mode", true}, {"peer-tab-index", true}, {"codec-preference", true},
               {"theme", false},      {"whitelist", false},     {"hide-powered-by-me", false}};
  for (const auto& f : fixed) EXPECT_EQ(value("main_is_option_fixed", {f.key}), f.fixed) << f.key;

  // These three writes each go to a different store, with a value unlike the override: full
  // against view, 3 against 1, av1 against vp9. They are accepted without an error, and the reads
  // below still return the override.
  value("main_set_option", {"access-mode", "full"});
  value("set_local_ui_option", {"peer-tab-index", "3"});
  value("main_set_user_default_option", {"codec-preference", "av1"});
  const struct {
    const char* get;
    const char* key;
    const char* expected;
  } reads[] = {
      {"main_get_option", "access-mode", "view"},  // forced wins over a write
      {"get_local_ui_option", "peer-tab-index", "1"},
      {"main_get_user_default_option", "codec-preference", "vp9"},
      {"main_get_user_default_option", "view_style", "adaptive"},  // the client's default
      {"main_get_local_option", "theme", "light"},
      {"main_get_buildin_option", "hide-powered-by-me", "Y"},
  };
  for (const auto& r : reads) EXPECT_EQ(value(r.get, {r.key}), r.expected) << r.get << " " << r.key;
}

TEST_F(OptionStores, CommonQueries) {
  // Order matters here, as each query for transfer-job-id hands out the next number. Some keys
  // carry their argument after a fixed prefix, as the download URL does.
  const struct {
    std::string key;
    std::string expected;
  } before[] = {
      {"permanent-password-set", "false"},
      {"local-permanent-password-set", "false"},
      {"is-printer-installed", "false"},
      {"transfer-job-id", "1"},
      {"transfer-job-id", "2"},
      {"verified-download-url-https://dl.example/app.dmg", "https://dl.example/app.dmg"},
      {"is-remote-modify-enabled-by-control-permissions", ""},
      {"no-such-key", ""},
  };
  for (const auto& q : before) EXPECT_EQ(value("main_get_common", {q.key}), q.expected) << q.key;
  // A refused address comes back as an ordinary value starting with "error:", not as a failed
  // call.
  EXPECT_THAT(value("main_get_common_sync", {"verified-download-url-file:///etc/passwd"}).get<std::string>(),
              StartsWith("error:"));
  // The synchronous query draws on the same counter: the table took 1 and 2, so this one gets 3.
  EXPECT_EQ(value("main_get_common_sync", {"transfer-job-id"}), "3");

  // Both password flags read false in the table above, so the two checks that follow show that
  // this one call turns them on.
  EXPECT_EQ(value("main_set_permanent_password_with_result", {"s3cret-pass"}), true);
  EXPECT_EQ(value("main_get_common", {"permanent-password-set"}), "true");
  EXPECT_EQ(value("main_get_common_sync", {"local-permanent-password-set"}), "true");
  EXPECT_EQ(value("option_synced"), true);
  EXPECT_EQ(value("main_max_encrypt_len"), 128);
}

TEST_F(OptionStores, DownloadsAreFollowedByIdUntilForgotten) {
  httplib::Server server;
  const std::string payload(200000, 'p');
  server.Get("/release.dmg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/release.dmg";

  value("main_set_common", {"download-new-version", url});
  // Taking the events here also empties the list, so the later call to events() sees just what
  // came after.
  const auto started = events();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["name"], "download-new-version");
  // The id from the event is the handle for everything that follows: it is appended to
  // download-data- for progress and passed alone to cancel.
  const std::string id = started[0]["id"];

  json progress;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Runs until the download finishes, reports an error or ten seconds pass. The comparison after
  // it tells these apart, since it expects finished to be true and error to be null.
  do {
    progress = json::parse(value("main_get_common_sync", {"download-data-" + id}).get<std::string>());
  } while (progress["finished"] != true && progress["error"].is_null() &&
           std::chrono::steady_clock::now() < deadline);
  // Both sizes must equal the 200000 bytes served, so a download cut short would not match.
  EXPECT_EQ(progress, (json{{"total_size", payload.size()},
                            {"downloaded_size", payload.size()},
                            {"finished", true},
                            {"error", nullptr}}));

  // Cancelling works on a finished download too: its entry is forgotten, and asking for the id
  // again gives an error text.
  value("main_set_common", {"cancel-downloader", id});
  EXPECT_EQ(value("main_get_common", {"download-data-" + id}), "error:Downloader not found");

  // This command and the two after it are each meant to fail and to post one event. Their names
  // are compared as a list, so the order of the events counts as well.
  value("main_set_common", {"download-new-version", "ftp://127.0.0.1/x"});
  value("main_set_common", {"update-me", url});
  value("main_set_common", {"install-printer", ""});
  std::vector<std::string> names;
  for (const json& e : events()) {
    names.push_back(e["name"]);
    // Failures come in two shapes: some events carry an error field, others say success is false.
    EXPECT_TRUE(e.contains("error") || e["success"] == false) << e.dump();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"download-new-version", "update-me", "install-printer-res"}));
  // This window was not read before, so it still holds all four: the start of the first download
  // and the three failures.
  EXPECT_EQ(events("cm").size(), 4u) << "every window hears them";
  server.stop();
  serving.join();
}

// The environment of a run that names an update feed, for one test.
class FeedNamed {
 public:
  // The environment belongs to the whole process, so a feed left set would reach the tests that
  // run afterwards.
  FeedNamed(const std::string& release, const std::string& openTool) {
    ::setenv("GLIMMERSTEAD_STANDIN_RELEASE", release.c_str(), 1);
    ::setenv("GLIMMERSTEAD_STANDIN_OPEN", openTool.c_str(), 1);
  }
  // Runs also when a failed ASSERT leaves the test early. The variables are removed, not put back
  // to an earlier value.
  ~FeedNamed() {
    ::unsetenv("GLIMMERSTEAD_STANDIN_RELEASE");
    ::unsetenv("GLIMMERSTEAD_STANDIN_OPEN");
  }
};

TEST_F(OptionStores, AFeedsReleaseIsReportedVerifiedAndItsPackageOpened) {
  httplib::Server server;
  const std::string payload(100000, 'k');
  server.Get("/updates/app.pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = origin + "/updates/app.pkg";
  // The installer: notes the package it was handed, or refuses.
  const std::filesystem::path opened = home() / "opened.txt";
  const std::filesystem::path tool = home() / "open";
  // The script exits with 1 unless its argument is an existing file, and otherwise writes that
  // path to opened.txt. The stream is a temporary, so the file is closed and complete at the end
  // of the statement.
  std::ofstream(tool) << "#!/bin/sh\n[ -f \"$1\" ] || exit 1\necho \"$1\" > '" << opened.string() << "'\n";
  // A file made by ofstream has no execute permission, and without it the tool could not be
  // started.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  FeedNamed feed(url, tool.string());

  value("main_get_software_update_url");
  // The feed's URL is reported in an event, not in the answer to the query. Reading it here clears
  // the list for the checks below.
  EXPECT_EQ(events(), (std::vector<json>{{{"name", "check_software_update_finish"}, {"url", url}}}));
  // An address passes when its scheme, host and port match the feed and a file is named; the path
  // may differ, as other.pkg shows. With "@elsewhere.example" appended the text still begins with
  // the origin, but the part before the @ becomes user information and the host is another one.
  // The bare origin names no file.
  const struct {
    std::string address;
    bool verified;
  } addresses[] = {
      {url, true},
      {origin + "/other.pkg", true},
      {"http://127.0.0.1:1/updates/app.pkg", false},
      {origin + "@elsewhere.example/app.pkg", false},
      {origin, false},
      {"https://dl.example/app.dmg", false},
  };
  for (const auto& a : addresses) {
    // A verified address is returned unchanged; a refused one comes back inside the error text.
    const std::string answer = value("main_get_common", {"verified-download-url-" + a.address});
    if (a.verified)
      EXPECT_EQ(answer, a.address);
    else
      EXPECT_EQ(answer, "error:Not a release of the update feed: " + a.address);
  }

  // Before anything was downloaded the installer has nothing.
  value("main_set_common", {"update-me", url});
  // The URL belongs to the feed, so what is refused here is the missing download and not the
  // address.
  const auto early = events();
  ASSERT_EQ(early.size(), 1u);
  EXPECT_THAT(early[0]["error"].get<std::string>(), HasSubstr("No package was downloaded"));
  value("main_set_common", {"download-new-version", url});
  // at() throws if no event was posted, so the test stops here and does not go on with an empty
  // id.
  const std::string id = events().at(0)["id"];
  json progress;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    progress = json::parse(value("main_get_common_sync", {"download-data-" + id}).get<std::string>());
  } while (progress["finished"] != true && progress["error"].is_null() &&
           std::chrono::steady_clock::now() < deadline);
  // The installer steps below need a complete package, so an unfinished download ends the test
  // here and prints the last progress.
  ASSERT_EQ(progress["finished"], true) << progress.dump();
  // Forgetting the downloader keeps the package for the installer.
  value("main_set_common", {"remove-downloader", id});
  // The same command failed before the download; now it succeeds, and success posts no event.
  value("main_set_common", {"update-me", url});
  EXPECT_THAT(events(), ::testing::IsEmpty()) << "handed over: nothing to tell";
  // echo ends the path with a newline, which is cut off before the path is opened. Comparing the
  // content shows that the installer was handed the downloaded bytes.
  const std::string package = fileText(opened).substr(0, fileText(opened).size() - 1);
  EXPECT_EQ(fileText(package), payload);

  // An installer that fails is told.
  std::ofstream(tool) << "#!/bin/sh\nexit 3\n";
  // Rewriting the script kept its permissions, so it still starts and then ends with status 3. The
  // package is still there, so the error concerns the installer and not a missing download.
  value("main_set_common", {"update-me", url});
  const auto told = events();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0]["error"].get<std::string>(), HasSubstr("The installer did not open"));
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace standin_test
