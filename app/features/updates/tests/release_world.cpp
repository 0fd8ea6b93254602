/*
 * Builds a temporary tree holding a sealed app and a TLS feed, and describes it to the updater
 * tool as NAME=value entries. The constructor depends on member order: the folder comes first,
 * then the CA written inside it, then the feed that uses the CA. After that, publishGood puts a
 * release on the feed and tool runs the updater against it. stageFolders and calls read back from
 * disk what the run left behind.
 */
#include "release_world.h"

#include <macos_signing/bundle.h>
#include <macos_signing/keys.h>
#include <macos_signing/seal.h>
#include <macos_signing/zip_writer.h>
#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace updates_test {

namespace fs = std::filesystem;

namespace {

const std::string kApp = "GlimmersteadTechnician.app";
const std::string kId = "com.tavrelsecurity.glimmerstead.technician";
const std::string kTeam = GLIM_SIGNING_TEAM_FOR_TESTS;

std::string releaseHost() {
  const std::string origin = GLIM_UPDATE_ORIGIN_FOR_TESTS;
  return origin.substr(origin.find("://") + 3);
}

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The seal comes last because it covers the bundle's contents; a file changed afterwards would no
// longer match it.
std::string makeSignedApp(const std::string& parent, const std::string& version, const std::string& build) {
  const std::string app = macos_signing::MakeAppBundle(parent, {kApp, kId, version, build});
  macos_signing::SealBundle(app, {kTeam, kId, true}, macos_signing::AnchorTestKey());
  return app;
}

// Runs while m_base is initialised, so that the tls folder is there before m_ca writes to it.
std::string base(const QTemporaryDir& dir) {
  fs::create_directories(dir.path().toStdString() + "/tls");
  return dir.path().toStdString();
}

}  // namespace

ReleaseWorld::ReleaseWorld()
    : m_base(base(m_dir)),
      m_ca(release_feed::TestCa::Create(m_base + "/tls", {releaseHost()})),
      m_feed(std::make_unique<release_feed::ReleaseFeed>(m_ca)) {
  for (const auto& d : {home(), root() + "/Applications", m_base + "/log", scratch()})
    fs::create_directories(d);
  makeSignedApp(root() + "/Applications", "1.5.1", "208");
}

ReleaseWorld::~ReleaseWorld() = default;

// GLIM_TEST_CONNECT_TO sends the release host's port 443 to the feed's loopback port, so URLs and
// the certificate keep the real host name.
std::vector<std::string> ReleaseWorld::environment() const {
  return {"HOME=" + home(), "GLIM_TEST_ROOT=" + root(), "GLIM_TEST_CA=" + m_ca.ca_file,
          "GLIM_TEST_CONNECT_TO=" + releaseHost() + ":443:127.0.0.1:" + std::to_string(m_feed->port()),
          "GLIM_FAKE_LOG=" + m_base + "/log"};
}

int ReleaseWorld::tool(const QStringList& args) const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& e : environment()) {
    // Splits at the first '=' so that a value may contain more of them.
    const auto at = e.find('=');
    env.insert(QString::fromStdString(e.substr(0, at)), QString::fromStdString(e.substr(at + 1)));
  }
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(GLIM_UPDATER_TESTKEY_BIN), args);
  p.waitForFinished(60000);
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void ReleaseWorld::publishGood(int build, const std::string& version) {
  QTemporaryDir dir;
  const std::string app = makeSignedApp(dir.path().toStdString(), version, std::to_string(build));
  const std::string package = macos_signing::BuildZip(macos_signing::TreeEntries(app, kApp));
  const std::string path = "/updates/artifacts/technician-" + version + ".zip";
  nlohmann::ordered_json m;
  m["product"] = "technician";
  m["platform"] = "darwin";
  m["architecture"] = "arm64";
  m["version"] = version;
  m["build"] = build;
  // Issued a minute ago and expiring in 7 * 86400 = 604800 seconds, so the release is current
  // while a test runs.
  m["issued"] = now() - 60;
  m["expires"] = now() + 7 * 86400;
  m["url"] = "https://" + releaseHost() + path;
  m["sha256"] = QCryptographicHash::hash(QByteArray::fromStdString(package), QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString();
  m["size"] = package.size();
  // The package is served from the same bytes that gave the hash and size, and is in place before
  // the manifest that names it.
  m_feed->Set(path, {200, package, ""});
  m_feed->Set("/updates/technician-darwin-arm64.json",
              {200, macos_signing::SignEnvelope(m.dump(), macos_signing::ReleaseTestKey()), ""});
}

std::vector<std::string> ReleaseWorld::stageFolders() const {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a cache folder that does not exist yet gives an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(cache(), ec))
    if (e.path().filename().string().rfind("release-", 0) == 0) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Log lines read name, tab, arguments. Matching the tab too keeps "open" from also taking a longer
// name that begins with it.
std::vector<std::string> ReleaseWorld::calls(const std::string& tool) const {
  std::vector<std::string> out;
  std::ifstream in(m_base + "/log/calls.log");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(tool + "\t", 0) == 0) out.push_back(line.substr(tool.size() + 1));
  return out;
}

}  // namespace updates_test
