// The service executable end to end: launched as launchd would (with a
// temporary system root, its configuration in a temporary home), writing its
// property lists, refusing to start over a planted socket folder, and serving
// the app's side of the channel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <macos_signing/keys.h>
#include <nlohmann/json.hpp>

#include <libvelmoran/platform/macos/plists.h>
#include <libvelmoran/platform/macos/testing/test_root.h>

// Each test works in a fresh temporary root that stands in for the system's folders and the user's
// home, and hands it to the programs it starts through their environment. Short-lived programs go
// through run, which collects their output and exit status. A service that has to stay up goes
// through spawn, and its pid is kept in running_ so that TearDown ends it. Because a running
// service works at its own pace, tests wait for a log line or a successful answer before they
// check the files it leaves under the root.
extern char** environ;

namespace libvelmoran::platform::macos {
namespace {

namespace fs = std::filesystem;
using libvelmoran::testing::mode_of;
using libvelmoran::testing::PeerProcess;
using libvelmoran::testing::read_text;
using libvelmoran::testing::TempRoot;
using libvelmoran::testing::write_text;

// The status stays -1 for a program ended by a signal, which no exit code can equal because those
// run from 0 to 255.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads until end of file and closes the descriptor, so the caller must not use it again. End of
// file comes only when no process holds the write end any more, which is why spawn closes the
// parent's copies.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

class Service : public ::testing::Test {
 protected:
  // The folders start out empty, and tests rely on that when they check that nothing was written
  // or remove one with fs::remove.
  void SetUp() override {
    fs::create_directories(root_("/Library/LaunchDaemons"));
    fs::create_directories(root_("/Library/LaunchAgents"));
    fs::create_directories(root_("/home"));
  }
  void TearDown() override {
    // SIGKILL also ends a stopped process, and waitpid then reaps it. The list may only hold
    // children that nobody has reaped yet, since a reaped pid can be given to another process.
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The child gets just these variables and nothing from the test runner's own environment, so a
  // developer's HOME or settings can't change a result.
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"GLIM_TEST_ROOT=" + root_.path().string(),
                                    "HOME=" + root_("/home").string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    return env;
  }

  // Starts args[0], which must be a path because posix_spawn does not search PATH, and returns
  // without waiting. The caller has to reap the pid.
  pid_t spawn(const std::vector<std::string>& args, int* out_fd = nullptr, int* err_fd = nullptr) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copies that dup2 makes
    // at 1 and 2 lose the flag, so those are what the program keeps.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The pointers in envp refer to these strings, so the vector needs a name that keeps it alive
    // until posix_spawn has returned.
    const auto env = environment();
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno. The check is an EXPECT
    // because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // A read end that was asked for now belongs to the caller, who must close it; one that was not
    // is closed here.
    if (out_fd)
      *out_fd = out[0];
    else
      ::close(out[0]);
    if (err_fd)
      *err_fd = err[0];
    else
      ::close(err[0]);
    return pid;
  }

  // For programs that end by themselves. The output is read before waitpid, because a child that
  // has filled a pipe blocks until somebody reads and would never exit.
  Outcome run(const std::vector<std::string>& args) {
    Outcome o;
    int out, err;
    const pid_t pid = spawn(args, &out, &err);
    o.out = drain(out);
    o.err = drain(err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
  }

  // A copy of the service in an app bundle, as installed.
  std::string install(const std::string& app, const std::string& custom_json = "",
                      const std::string& bundle_id = "") {
    const fs::path contents = root_("/Applications/" + app + ".app/Contents");
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    fs::copy_file(GLIM_SERVICE_BIN, contents / "MacOS/service", fs::copy_options::overwrite_existing);
    // The signature comes first and the JSON it covers follows directly, both encoded together as
    // one base64 text. The key pair is derived from a fixed seed, so each run signs with the same
    // key.
    if (!custom_json.empty()) {
      const auto key = macos_signing::KeyPair::FromSeedText("glimmerstead-test-custom-client-key");
      write_text(contents / "Resources/custom.txt",
                 macos_signing::Base64(key.Sign(custom_json) + custom_json) + "\n");
    }
    if (!bundle_id.empty()) {
      write_text(contents / "Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                 "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                     bundle_id + "</string>\n</dict>\n</plist>\n");
    }
    return (contents / "MacOS/service").string();
  }

  // Every line the service logged so far.
  std::string service_log() const {
    std::string log;
    // The log folder does not exist until the service has written to it. With an error code the
    // iterator is then simply at its end and the log reads as empty, where the throwing form would
    // abort the wait.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_("/home/Library/Logs"), ec))
      if (entry.is_regular_file()) log += read_text(entry.path());
    return log;
  }

  // Waits until the service's log holds the text; false after ten seconds.
  bool logged(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Every round reads the whole log again, and the text is looked for before the clock, so a
    // line that is already there counts at once.
    while (service_log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 10);
    }
    return true;
  }

  TempRoot root_;
  // Children still to be killed and reaped by TearDown; a test that ends one itself must take it
  // out.
  std::vector<pid_t> running_;
  // Added to the environment of programs spawned after it is set; those already running keep what
  // they had.
  std::vector<std::string> extra_env_;
};

TEST_F(Service, WritesThePropertyListsOfTheStockApp) {
  const Outcome o = run({GLIM_SERVICE_BIN, "--write-plists", "ignored"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  const fs::path daemon = root_("/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist");
  const fs::path agent = root_("/Library/LaunchAgents/com.tulvane.Velmoran_server.plist");
  // The lists are compared byte for byte, so a change in whitespace or key order fails too.
  EXPECT_EQ(read_text(daemon), read_text(fs::path(GLIM_TEST_DATA) / "daemon.plist"));
  EXPECT_EQ(read_text(agent), read_text(fs::path(GLIM_TEST_DATA) / "agent.plist"));
  EXPECT_EQ(mode_of(daemon), 0644u);
  EXPECT_EQ(mode_of(agent), 0644u);
}

TEST_F(Service, BrandedAppGetsItsNamesWithCapitalsOnlyWhereTheyBelong) {
  const std::string service = install("Acme", R"({"app-name": "Acme"})", "com.example.acme");
  const Outcome o = run({service, "--write-plists"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string daemon = read_text(root_("/Library/LaunchDaemons/com.tulvane.Acme_service.plist"));
  const std::string agent = read_text(root_("/Library/LaunchAgents/com.tulvane.Acme_server.plist"));
  for (const char* expected :
       {"<string>com.tulvane.Acme_service</string>", "<string>com.example.acme</string>",
        "<string>/Applications/Acme.app/Contents/MacOS/service</string>",
        "<string>/var/log/acme_service.err</string>", "<string>/var/log/acme_service.out</string>"}) {
    EXPECT_NE(daemon.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(agent.find("<string>/Applications/Acme.app/Contents/MacOS/Acme</string>"), std::string::npos);
  // Leaving out the first letter catches both Velmoran and velmoran.
  EXPECT_EQ(daemon.find("elmoran"), std::string::npos);
  EXPECT_EQ(agent.find("elmoran"), std::string::npos);
}

TEST_F(Service, AFailedWriteExitsWithStatusOneAndWritesNothingAfterIt) {
  // With its folder gone the first write fails. The agents' folder is still there and could be
  // written, so finding it empty shows that the program stopped at the first failure.
  fs::remove(root_("/Library/LaunchDaemons"));
  const Outcome o = run({GLIM_SERVICE_BIN, "--write-plists"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Failed to write plists: No such file or directory\n");
  EXPECT_TRUE(fs::is_empty(root_("/Library/LaunchAgents")));
}

TEST_F(Service, ALeftoverTemporaryFileFailsOnceAndIsRemoved) {
  const std::string target = root_("/Library/LaunchDaemons/x.plist").string();
  // This must match the temporary name write_file_atomically builds. The function runs inside the
  // test process here, so the pid in the name is the test's own.
  const std::string temp = target + ".tmp." + std::to_string(::getpid());
  write_text(temp, "left over");
  // The existing temporary file makes the first call fail, but that call also clears it away, so
  // the same call succeeds the second time.
  EXPECT_FALSE(write_file_atomically(target, "data"));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(write_file_atomically(target, "data"));
  EXPECT_EQ(read_text(target), "data");
  EXPECT_FALSE(fs::exists(temp));
}

// A planted socket folder stops the service; the option only counts as the
// exact second argument, so these all start the service (and fail the same way).
TEST_F(Service, APlantedSocketFolderFailsTheStartWithANonZeroStatus) {
  fs::create_directories(root_("/elsewhere"));
  fs::create_directory_symlink(root_("/elsewhere"), root_("/tmp/Velmoran-service"));
  const std::vector<std::vector<std::string>> starts = {
      {GLIM_SERVICE_BIN}, {GLIM_SERVICE_BIN, "--WRITE-PLISTS"}, {GLIM_SERVICE_BIN, "x", "--write-plists"}};
  for (const auto& args : starts) {
    const Outcome o = run(args);
    // The argument count, 1, 2 or 3, tells which start failed.
    EXPECT_EQ(o.status, 1) << args.size();
  }
  // No property list means neither variant was taken for the option, and an empty target means
  // nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(root_("/Library/LaunchDaemons")));
  EXPECT_TRUE(fs::is_empty(root_("/elsewhere")));
  std::string log;
  for (const auto& entry : fs::recursive_directory_iterator(root_("/home/Library/Logs")))
    if (entry.is_regular_file()) log += read_text(entry.path());
  EXPECT_NE(
      log.find("Failed to start ipc_service: failed to open ipc parent dir (no-follow): postfix=_service"),
      std::string::npos)
      << log;
}

TEST_F(Service, TheAppBesideTheServiceSynchronisesTheConfiguration) {
  const std::string service = install("Velmoran");
  const fs::path macos = fs::path(service).parent_path();
  // The client tool takes the app's file name beside the service, which is what makes it count as
  // the app.
  fs::copy_file(GLIM_CLIENT_TOOL_BIN, macos / "Velmoran");
  fs::create_directories(root_("/stranger"));
  fs::copy_file(GLIM_CLIENT_TOOL_BIN, root_("/stranger/Velmoran"));
  running_.push_back(spawn({service}));

  const std::string socket = root_("/tmp/Velmoran-service/ipc_service").string();
  const std::string question = R"({"t":"SyncConfig","c":null})";
  Outcome answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The tool exits with 1 while it can't connect, so this repeats until the service listens. The
  // poll has no descriptors: it sleeps 20 ms and returns 0, which makes it the pause between
  // tries.
  do {
    answer = run({(macos / "Velmoran").string(), socket, question});
  } while (answer.status != 0 && std::chrono::steady_clock::now() < deadline && ::poll(nullptr, 0, 20) == 0);
  ASSERT_EQ(answer.status, 0) << answer.err;
  auto records = nlohmann::json::parse(answer.out);
  ASSERT_EQ(records["t"], "SyncConfig");
  ASSERT_TRUE(records["c"].is_array());

  // The app pushes its own identity, key pair and all.
  std::vector<uint8_t> public_key(crypto_sign_ed25519_PUBLICKEYBYTES),
      secret(crypto_sign_ed25519_SECRETKEYBYTES);
  // sodium_init returns 1 when the library is already initialised and -1 on failure, so anything
  // from 0 up will do.
  ASSERT_GE(sodium_init(), 0);
  crypto_sign_ed25519_keypair(public_key.data(), secret.data());
  // The pair is an array of two byte arrays, the secret key first. The rest of the records goes
  // back as the service sent it.
  records["c"][0]["key_pair"] = {secret, public_key};
  records["c"][0]["salt"] = "salted-end-to-end";
  const Outcome ack = run({(macos / "Velmoran").string(), socket, records.dump()});
  EXPECT_EQ(ack.out, "{\"t\":\"SyncConfig\",\"c\":null}\n");
  const fs::path identity = root_("/home/Library/Preferences/com.tulvane.Velmoran/Velmoran.toml");
  EXPECT_NE(read_text(identity).find("salted-end-to-end"), std::string::npos);

  // The same program anywhere else is not the app, and gets nothing.
  const Outcome stranger = run({root_("/stranger/Velmoran").string(), socket, question});
  // The tool also exits with 0 when the connection is closed, so only its output tells a refusal
  // from an answer.
  EXPECT_EQ(stranger.out, "<closed>\n");
}

// A frame as the app writes it: a four-byte header, then the payload.
std::string frame_of(const std::string& payload) {
  // The low two bits hold the header's size less one. The 27 bytes of the SyncConfig question give
  // 27 * 4 + 3 = 111, sent as 6f 00 00 00 on a little-endian machine.
  const uint32_t header = static_cast<uint32_t>(payload.size() << 2) | 3u;
  return std::string(reinterpret_cast<const char*>(&header), 4) + payload;
}

// A program of the console user connects, hands the connection to a child of
// its own and then becomes the app, so the process that connected is the app
// when the service looks. The child's requests are not the app's: the service
// reads none of them, answers nothing and writes nothing.
TEST_F(Service, ARequestFromAProcessThatIsNotTheAppIsRefusedWhoeverConnected) {
  const std::string service = install("Velmoran");
  const fs::path app = fs::path(service).parent_path() / "Velmoran";
  fs::copy_file(GLIM_CLIENT_TOOL_BIN, app);
  root_.set_console_user(4242);
  const pid_t server = spawn({service});
  running_.push_back(server);
  const std::string socket = root_("/tmp/Velmoran-service/ipc_service").string();
  const std::string question = R"({"t":"SyncConfig","c":null})";
  Outcome answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    answer = run({app.string(), socket, question});
  } while (answer.status != 0 && std::chrono::steady_clock::now() < deadline && ::poll(nullptr, 0, 20) == 0);
  ASSERT_EQ(answer.status, 0) << answer.err;
  auto records = nlohmann::json::parse(answer.out);
  records["c"][0]["salt"] = "borrowed-identity";
  const fs::path identity = root_("/home/Library/Preferences/com.tulvane.Velmoran/Velmoran.toml");
  // Taken after the service has answered the real app, as the state that the refused requests must
  // leave alone.
  const std::string before = read_text(identity);

  // One request would read the configuration and the other would change it, so both directions are
  // tried.
  for (const std::string& request : {question, records.dump()}) {
    // The service looks at the connection only once the connecting process is the app.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    PeerProcess borrower(socket,
                         {.uid = 4242, .exec = app.string(), .args = {"--hold"}, .child_writes = true});
    // The kernel queues the connection on the listening socket even while the service is stopped.
    // The result is asserted only after SIGCONT, so a failure here doesn't leave the service
    // suspended.
    const bool connected = borrower.wait_connected();
    ASSERT_EQ(::kill(server, SIGCONT), 0);
    ASSERT_TRUE(connected);
    // Confirms the setup: without it, an empty answer could just mean that the connecting process
    // had not become the app.
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(borrower.pid()) + "/exe"), app);
    EXPECT_EQ(borrower.exchange(frame_of(request)), "") << request;
  }
  EXPECT_EQ(read_text(identity), before);
  // The app itself is still served.
  EXPECT_EQ(run({app.string(), socket, question}).status, 0);
}

}  // namespace
}  // namespace libvelmoran::platform::macos

namespace libvelmoran::platform::macos {
namespace {

// The fake launchctl keeps its jobs under the root and refuses what launchd refuses.
TEST_F(Service, TheWrittenDaemonLoadsOnceThroughTheFakeLaunchctl) {
  ASSERT_EQ(run({GLIM_SERVICE_BIN, "--write-plists"}).status, 0);
  const std::string launchctl = std::string(GLIM_FAKE_TOOLS_DIR) + "/launchctl";
  // Given without the temporary root, since the fake launchctl looks it up there itself; the chmod
  // below needs the full path.
  const std::string plist = "/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist";
  const std::string label = "system/com.tulvane.Velmoran_service";
  // The order matters, as each step meets the state the earlier ones left: bootstrap gives 37
  // because load came first, and the second bootout gives 3 because the first removed the job.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } steps[] = {
      {{launchctl, "print", label}, 113, "Could not find service"},
      {{launchctl, "load", "-w", plist}, 0, ""},
      {{launchctl, "print", label}, 0, "path = " + plist},
      {{launchctl, "bootstrap", "system", plist}, 37, "Operation already in progress"},
      {{launchctl, "bootout", label}, 0, ""},
      {{launchctl, "bootout", label}, 3, "No such process"},
      {{launchctl, "print", "gui/501"}, 113, "Could not find domain"},
      {{launchctl, "load", "/Library/LaunchDaemons/missing.plist"}, 5, "No such file or directory"},
  };
  for (const auto& step : steps) {
    const Outcome o = run(step.args);
    EXPECT_EQ(o.status, step.status) << step.args[1];
    EXPECT_NE((o.out + o.err).find(step.says), std::string::npos) << step.args[1] << ": " << o.out << o.err;
  }
  ::chmod(root_(plist).c_str(), 0666);
  // The list is now writable by everyone, and the same file that loaded before is refused.
  const Outcome dubious = run({launchctl, "load", plist});
  EXPECT_EQ(dubious.status, 5);
  EXPECT_NE(dubious.err.find("Dubious ownership"), std::string::npos);
}

}  // namespace
}  // namespace libvelmoran::platform::macos

namespace libvelmoran::platform::macos {
namespace {

// The service starts its updater on its own thread and schedule (every wait a
// ten-thousandth as long here), and each cycle asks the settings whether it may
// update: off, it goes no further; on, it asks the version API.
TEST_F(Service, TheUpdaterRunsOnItsOwnScheduleAsTheSettingsSay) {
  const std::string service = install("Velmoran");
  fs::create_directories(root_("/var/run"));
  fs::create_directories(root_("/var/root"));
  // A failed install whose time lies ahead (a clock set back) holds the first check off 1800 s.
  write_text(root_("/var/root/.velmoranupdate_failed"), "");
  // Both times are set an hour ahead; utimensat takes the access time first and the modification
  // time second.
  const timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, root_("/var/root/.velmoranupdate_failed").c_str(), later, 0), 0);
  // Nobody at the screen: the login window's server (uid 0) answers that it is idle.
  const fs::path app = fs::path(service).parent_path() / "Velmoran";
  fs::copy_file(GLIM_FAKE_USER_SERVER_BIN, app);
  fs::create_directories(root_("/tmp/Velmoran-0"));
  int ready_fd = -1;
  running_.push_back(spawn({app.string(), root_("/tmp/Velmoran-0/ipc").string(), "idle"}, &ready_fd));
  // One byte more than is read, so the text stays terminated for the comparison.
  char ready[6] = {};
  // This blocks until the fake server has reported, so the service started below finds its socket
  // in place.
  ASSERT_EQ(::read(ready_fd, ready, 5), 5);  // "ready": it listens
  EXPECT_STREQ(ready, "ready");
  ::close(ready_fd);
  // The 1800 s wait shrinks to 0.18 s, though the log still names the undivided figure.
  extra_env_ = {"GLIM_TEST_TIME_DIVISOR=10000"};

  running_.push_back(spawn({service}));
  // Each line is waited for on its own, so this does not check their order.
  for (const char* line : {"[root-update] Auto-update scheduler thread started.",
                           "[root-update] Previous update failed; retrying in 1800 seconds.",
                           "[root-update] Previous update retry interval elapsed.",
                           "[root-update] Running scheduled update check...",
                           "[root-update] Auto update is disabled, skipping."})
    EXPECT_TRUE(logged(line)) << line << "\n" << service_log();
  EXPECT_FALSE(fs::exists(root_("/var/root/.velmoranupdate_failed")));
  EXPECT_EQ(mode_of(root_("/var/run/velmoran-update.lock")), 0600u);
  // This also matters for the second start: the log is kept, so the same text found later can only
  // come from the service started then.
  EXPECT_EQ(service_log().find("Failed to check for software update"), std::string::npos);

  ::kill(running_.back(), SIGKILL);
  ::waitpid(running_.back(), nullptr, 0);
  // Already reaped, so TearDown must not signal or wait for this pid again.
  running_.pop_back();
  fs::create_directories(root_("/home/Library/Preferences/com.tulvane.Velmoran"));
  write_text(root_("/home/Library/Preferences/com.tulvane.Velmoran/Velmoran2.toml"),
             "[options]\nallow-auto-update = \"Y\"\n");
  running_.push_back(spawn({service}));
  // Nothing answers at the version API's origin here.
  EXPECT_TRUE(
      logged("[root-update] Update check failed: [root-update] Failed to check for software update: "))
      << service_log();
}

}  // namespace
}  // namespace libvelmoran::platform::macos
