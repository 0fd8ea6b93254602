// Test support: a temporary home and system root, the stand-in release feed
// with its test CA, releases signed with the test keys, and the tool run as a
// child process against all of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <macos_signing/bundle.h>
#include <macos_signing/keys.h>
#include <macos_signing/zip_writer.h>
#include <release_feed/release_feed.h>
#include <nlohmann/json.hpp>

namespace updater_test {

inline constexpr int64_t kCurrentBuild = 208;
inline const std::string kTeam = GLIM_SIGNING_TEAM_FOR_TESTS;
inline const std::string kTechnicianApp = "GlimmersteadTechnician.app";
inline const std::string kTechnicianId = "com.tavrelsecurity.glimmerstead.technician";
inline const std::string kHostApp = "GlimmersteadHost.app";
inline const std::string kHostId = "com.tavrelsecurity.glimmerstead.host";

std::string ReleaseHost();
int64_t Now();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::string Sha256Hex(const std::string& bytes);
bool Exists(const std::string& path);  // without following a final link
mode_t ModeOf(const std::string& path);
// Every entry below a folder with its kind, mode and content, for "unchanged" checks.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// The ten manifest keys, with values of a good newer technician release.
nlohmann::ordered_json GoodManifest(const std::string& product = "technician");

struct Signed {
  std::string bundle_name = kTechnicianApp;
  std::string identifier = kTechnicianId;
  std::string team = kTeam;
  bool notarized = true;
};

// A sealed app bundle written under `parent`.
std::string MakeSignedApp(const std::string& parent, const std::string& version, const std::string& build,
                          const Signed& how = {});
// The package of a sealed bundle of that version and build.
std::string MakePackage(const std::string& scratch, const std::string& version, const std::string& build,
                        const Signed& how = {});

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  nlohmann::json Json() const { return nlohmann::json::parse(out); }
};

// Runs a program with exactly the given environment and waits for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env);

// A home folder, a system root with the installed app, the release feed, and the
// test build of the tool pointed at them.
class World {
 public:
  World();

  const std::string& home() const { return home_; }
  const std::string& root() const { return root_; }
  const std::string& log() const { return log_; }
  std::string cache() const { return home_ + "/Library/Caches/Glimmerstead/Updates"; }
  std::string installed() const { return root_ + "/Applications/" + kTechnicianApp; }
  std::string scratch() const { return scratch_; }
  release_feed::ReleaseFeed& feed() { return *feed_; }

  std::vector<std::string> Environment() const;
  RunResult Tool(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const;
  RunResult ToolAt(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {}) const;

  // Publishes a manifest (signed with the test release key unless told
  // otherwise) on the technician feed, and the package at the manifest's URL.
  void Publish(const nlohmann::ordered_json& manifest, const std::string& package,
               const macos_signing::KeyPair& key = macos_signing::ReleaseTestKey(),
               const std::string& product = "technician");
  // A good release of the given build, version "<build>.0.0"-like text.
  nlohmann::ordered_json PublishGood(int64_t build = 209, const std::string& version = "1.6.0");

  std::vector<std::string> StageFolders() const;
  std::vector<std::string> Calls(const std::string& tool) const;

 private:
  TempDir dir_;
  std::string home_, root_, log_, scratch_;
  release_feed::TestCa ca_;
  std::unique_ptr<release_feed::ReleaseFeed> feed_;
};

}  // namespace updater_test
