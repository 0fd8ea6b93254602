// The whole root update, as launchd would run it: the installed service finds a
// newer release through the version API, fetches and verifies its signed
// metadata and disk image from the release host (a stand-in with a test CA on
// the loopback of a network namespace of this test), checks the image and
// starts the install script, which stops it and replaces the app, the service
// and the login window's agent with the new release's.
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <macos_signing/bundle.h>
#include <macos_signing/keys.h>
#include <macos_signing/zip_writer.h>
#include <openssl/sha.h>
#include <release_feed/release_feed.h>
#include <nlohmann/json.hpp>

#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/updater/command.h>
#include <libvelmoran/updater/metadata.h>

namespace {

namespace fs = std::filesystem;
using libvelmoran::testing::read_text;
using libvelmoran::testing::TempRoot;
using libvelmoran::testing::write_text;

constexpr const char* kDownload = "/velmoran/velmoran/releases/download/v1.6.0/";

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::poll(nullptr, 0, 20);
  }
  return true;
}

class RootUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "the service updates as root";
    // A loopback of our own, so the release host can take port 443 under the
    // name the built-in addresses carry; the service started later shares it.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
    ::close(fd);
    fs::create_directories(root_("/ca"));
    ca_ = release_feed::TestCa::Create(root_("/ca").string(), {"localhost"});
    feed_ = std::make_unique<release_feed::ReleaseFeed>(ca_, 443);
    // What launchd would hand the service, and the test build's seams. The
    // scheduler's half hour after launching an install stays longer than the
    // test waits, so a slow install script is never joined by a second one.
    const std::pair<const char*, std::string> env[] = {
        {"GLIM_TEST_ROOT", root_.path().string()},
        {"HOME", root_("/home").string()},
        {"GLIM_TEST_TIME_DIVISOR", "20"},
        {"GLIM_TEST_CA_FILE", ca_.ca_file},
    };
    for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
  }

  void TearDown() override {
    for (const char* name : {"GLIM_TEST_ROOT", "HOME", "GLIM_TEST_TIME_DIVISOR", "GLIM_TEST_CA_FILE"})
      ::unsetenv(name);
    if (::getuid() != 0) return;
    const std::string prefix = root_.path().string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
      if (!ec && exe.starts_with(prefix)) ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
    }
  }

  static std::string fake(const char* tool) { return std::string(GLIM_FAKE_TOOLS_DIR) + "/" + tool; }

  static libvelmoran::updater::CommandResult Run(const std::string& program,
                                                 const std::vector<std::string>& args) {
    return libvelmoran::updater::run_command(program, args, std::chrono::seconds(30));
  }

  // The release 1.6.0 on the release host: its disk image, metadata and signature.
  void Publish() {
    const fs::path build = root_("/build");
    const fs::path app = macos_signing::MakeAppBundle(
        build.string(), {"Velmoran.app", "com.tulvane.velmoran", "1.6.0", "160"});
    for (const char* exe : {"service", "Velmoran"})
      fs::copy_file(fake("velmoran_app"), app / "Contents/MacOS" / exe, fs::copy_options::overwrite_existing);
    const std::string image =
        macos_signing::BuildZip(macos_signing::TreeEntries(app.string(), "Velmoran.app"));
    const nlohmann::ordered_json metadata = {
        {"schema_version", 1},
        {"app", "velmoran"},
        {"package_id", "velmoran"},
        {"release_id", "v1.6.0"},
        {"version", "1.6.0"},
        {"published_at", "2026-12-01T00:00:00Z"},
        {"artifacts",
         {{{"platform", "macos"},
           {"arch", "aarch64"},
           {"format", "dmg"},
           {"url", "https://localhost" + std::string(kDownload) + "Velmoran.dmg"},
           {"file_name", "Velmoran.dmg"},
           {"sha256", Sha256Hex(image)},
           {"size", image.size()}}}},
        {"signature_key_id", "2026-ed25519-main"}};
    const std::string document = metadata.dump();
    feed_->Set("/version/latest",
               {200, R"({"url":"https://localhost/velmoran/velmoran/releases/tag/v1.6.0"})"});
    feed_->Set(std::string(kDownload) + "velmoran-update.json", {200, document});
    feed_->Set(
        std::string(kDownload) + "velmoran-update.json.sig",
        {200, macos_signing::SignUpdateMetadata(libvelmoran::updater::kUpdateSigningContext, document,
                                                macos_signing::ReleaseTestKey(), "2026-ed25519-main")});
    feed_->Set(std::string(kDownload) + "Velmoran.dmg", {200, image});
  }

  // The installed 1.5.1: this build's service beside the app's stand-in, its
  // launchd jobs loaded, nobody logged in (the login window's agent runs) and
  // automatic updates allowed.
  void Install() {
    const fs::path app = macos_signing::MakeAppBundle(
        root_("/Applications").string(), {"Velmoran.app", "com.tulvane.velmoran", "1.5.1", "151"});
    fs::copy_file(GLIM_SERVICE_BIN, app / "Contents/MacOS/service", fs::copy_options::overwrite_existing);
    fs::copy_file(fake("velmoran_app"), app / "Contents/MacOS/Velmoran",
                  fs::copy_options::overwrite_existing);
    // The stand-in writes the jobs as the app's own --write-plists would, under the root.
    ASSERT_EQ(Run((app / "Contents/MacOS/Velmoran").string(), {"--write-plists"}).exit_status, 0);
    for (const char* dir :
         {"/var/run", "/var/root", "/var/db/fake-launchd", "/home/Library/Preferences/com.tulvane.Velmoran"})
      fs::create_directories(root_(dir));
    write_text(root_("/var/db/fake-launchd/domains"), "login/100008\n");
    write_text(root_("/home/Library/Preferences/com.tulvane.Velmoran/Velmoran2.toml"),
               "[options]\nallow-auto-update = \"Y\"\n");
    const auto agent =
        Run(fake("launchctl"), {"load", "-w", "-S", "LoginWindow", root_(kAgentPlist).string()});
    ASSERT_EQ(agent.exit_status, 0) << agent.errors;
    ASSERT_TRUE(
        WaitUntil([&] { return fs::is_socket(root_("/tmp/Velmoran-0/ipc")); }, std::chrono::seconds(10)));
    const auto daemon = Run(fake("launchctl"), {"load", "-w", root_(kDaemonPlist).string()});
    ASSERT_EQ(daemon.exit_status, 0) << daemon.errors;
  }

  std::string Installed(const std::string& inside) const {
    return root_("/Applications/Velmoran.app/").string() + inside;
  }

  std::string ServiceLog() const {
    std::string log;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_("/home/Library/Logs"), ec))
      if (entry.is_regular_file()) log += read_text(entry.path());
    return log;
  }

  std::string ScriptLogs() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(root_("/tmp")))
      if (e.path().filename().string().starts_with(".velmoranupdate-root-"))
        all += read_text(e.path() / "velmoran_root_update.log") + read_text(e.path() / "write-plists.log");
    return all;
  }

  bool WorkLeft() const {
    for (const auto& e : fs::directory_iterator(root_("/tmp")))
      if (e.path().filename().string().starts_with(".velmoran")) return true;
    return false;
  }

  static constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist";
  static constexpr const char* kAgentPlist = "/Library/LaunchAgents/com.tulvane.Velmoran_server.plist";

  TempRoot root_;
  release_feed::TestCa ca_;
  std::unique_ptr<release_feed::ReleaseFeed> feed_;
};

TEST_F(RootUpdate, TheServiceInstallsANewReleaseOnItsOwn) {
  Publish();
  Install();
  const std::string service_bytes = read_text(GLIM_SERVICE_BIN);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return read_text(Installed("Contents/Info.plist")).find("1.6.0") != std::string::npos &&
               !fs::exists(Installed("").substr(0, Installed("").size() - 1) + ".bak") && !WorkLeft();
      },
      std::chrono::seconds(60)))
      << ServiceLog() << ScriptLogs();
  const std::string log = ServiceLog();
  for (const char* line : {"[root-update] New version: 1.6.0, downloading from "
                           "https://localhost/velmoran/velmoran/releases/download/v1.6.0/Velmoran.dmg",
                           "[root-update] Update script launched."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("Update check failed"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root_("/var/root/.velmoranupdate_failed")));
  // The new release's service runs as the daemon and listens; the old one has gone.
  EXPECT_NE(read_text(Installed("Contents/MacOS/service")), service_bytes);
  const auto printed = Run(fake("launchctl"), {"print", "system/com.tulvane.Velmoran_service"});
  EXPECT_NE(printed.output.find("state = running"), std::string::npos) << printed.output;
  EXPECT_TRUE(fs::is_socket(root_("/tmp/Velmoran-service/ipc_service")));
  const auto requests = feed_->Requests();
  for (const std::string& path :
       {std::string("/version/latest"), std::string(kDownload) + "velmoran-update.json.sig",
        std::string(kDownload) + "Velmoran.dmg"})
    EXPECT_NE(std::find(requests.begin(), requests.end(), path), requests.end()) << path;
}

}  // namespace
