// glim-release-feed-standin FOLDER [SYSTEM-ROOT]: the release feed as `make run`
// meets it. It offers a technician release newer than this build, signed with
// the test release key (the updater tool's test-key build stages it), and the
// same package at an address of its own for the core's in-app update. With a
// system root it puts the installed app there first, when none is. It writes
// what the others need, one "key value" line each, then serves until stopped.
#include <macos_signing/bundle.h>
#include <macos_signing/keys.h>
#include <macos_signing/seal.h>
#include <macos_signing/zip_writer.h>
#include <openssl/sha.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "release_feed/release_feed.h"
#include "release_feed/test_ca.h"

namespace {

namespace fs = std::filesystem;

const std::string kApp = "GlimmersteadTechnician.app";
const std::string kId = "com.tavrelsecurity.glimmerstead.technician";

std::string releaseHost() {
  const std::string origin = GLIM_UPDATE_ORIGIN;
  return origin.substr(origin.find("://") + 3);
}

std::string signedApp(const std::string& parent, const std::string& version, int build) {
  const std::string app = macos_signing::MakeAppBundle(parent, {kApp, kId, version, std::to_string(build)});
  macos_signing::SealBundle(app, {GLIM_SIGNING_TEAM, kId, true}, macos_signing::AnchorTestKey());
  return app;
}

std::string hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  char two[3];
  for (unsigned char c : digest) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [SYSTEM-ROOT]\n", argv[0]);
    return 2;
  }
  const std::string folder = fs::absolute(argv[1]).string();
  fs::remove_all(folder + "/release");
  fs::create_directories(folder + "/tls");
  fs::create_directories(folder + "/release");
  if (argc > 2) {
    const std::string applications = fs::absolute(argv[2]).string() + "/Applications";
    fs::create_directories(applications);
    if (!fs::exists(applications + "/" + kApp)) signedApp(applications, "1.5.1", GLIM_UPDATE_CURRENT_BUILD);
  }
  const release_feed::TestCa ca = release_feed::TestCa::Create(folder + "/tls", {releaseHost()});
  release_feed::ReleaseFeed feed(ca);

  const int build = GLIM_UPDATE_CURRENT_BUILD + 1;
  const std::string version = "1.6.0";
  const std::string app = signedApp(folder + "/release", version, build);
  const std::string package = macos_signing::BuildZip(macos_signing::TreeEntries(app, kApp));
  const std::string path = "/updates/artifacts/technician-" + version + ".zip";
  nlohmann::ordered_json m;
  m["product"] = "technician";
  m["platform"] = "darwin";
  m["architecture"] = "arm64";
  m["version"] = version;
  m["build"] = build;
  m["issued"] = now() - 60;
  m["expires"] = now() + 7 * 86400;
  m["url"] = "https://" + releaseHost() + path;
  m["sha256"] = hex(package);
  m["size"] = package.size();
  feed.Set(path, {200, package, ""});
  feed.Set("/updates/technician-darwin-arm64.json",
           {200, macos_signing::SignEnvelope(m.dump(), macos_signing::ReleaseTestKey()), ""});
  // The core's in-app update downloads the package from here, on the loopback address.
  const std::string installer = "/updates/installers/GlimmersteadTechnician-" + version + ".pkg";
  feed.Set(installer, {200, package, ""});

  const std::string port = std::to_string(feed.port());
  std::printf("origin https://127.0.0.1:%s\n", port.c_str());
  std::printf("ca %s\n", ca.ca_file.c_str());
  std::printf("connect_to %s:443:127.0.0.1:%s\n", releaseHost().c_str(), port.c_str());
  std::printf("release https://127.0.0.1:%s%s\n", port.c_str(), installer.c_str());
  std::printf("version %s\n", version.c_str());
  std::fflush(stdout);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int caught = 0;
  sigwait(&stop, &caught);
  return 0;
}
