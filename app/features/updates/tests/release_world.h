// The updater tool's world in a temporary folder: a home, a system root with
// the installed technician app (1.5.1, build 208, sealed with the test key), the
// release feed behind its test CA, and releases signed with the test release
// key. The tool (test-key build) finds all of it through its environment.
#pragma once

#include <release_feed/release_feed.h>
#include <release_feed/test_ca.h>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

namespace updates_test {

class ReleaseWorld {
 public:
  ReleaseWorld();
  ~ReleaseWorld();

  std::string home() const { return m_base + "/home"; }
  std::string root() const { return m_base + "/root"; }
  std::string scratch() const { return m_base + "/scratch"; }
  std::string cache() const { return home() + "/Library/Caches/Glimmerstead/Updates"; }
  std::string installed() const { return root() + "/Applications/GlimmersteadTechnician.app"; }
  release_feed::ReleaseFeed& feed() { return *m_feed; }

  // NAME=value texts the tool needs (PATH left out).
  std::vector<std::string> environment() const;
  // Runs the test-key tool with the world's environment; its exit status.
  int tool(const QStringList& args) const;
  // A newer technician release, signed, with its package on the feed.
  void publishGood(int build = 209, const std::string& version = "1.6.0");
  std::vector<std::string> stageFolders() const;
  // Arguments of each call the fake tools logged for `tool`.
  std::vector<std::string> calls(const std::string& tool) const;

 private:
  QTemporaryDir m_dir;
  std::string m_base;
  release_feed::TestCa m_ca;
  std::unique_ptr<release_feed::ReleaseFeed> m_feed;
};

}  // namespace updates_test
