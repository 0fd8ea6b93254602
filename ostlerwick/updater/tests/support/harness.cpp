/*
 * Builds a throwaway home, system root and release feed for a test, runs the updater against them
 * as a child process and reads back what it left. World keeps everything under one TempDir, and
 * Environment points the child at those folders, the test CA and the feed's port. A test publishes
 * first and then calls Tool, since the child finds only what the feed already holds. StageFolders
 * and Calls then look into the same folders, where a missing cache or log reads as empty.
 */
#include "harness.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <text_util/hex.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <macos_signing/seal.h>

namespace updater_test {

namespace fs = std::filesystem;

std::string ReleaseHost() {
  std::string origin = GLIM_UPDATE_ORIGIN_FOR_TESTS;
  return origin.substr(origin.find("://") + 3);
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "glim-updater-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only; open them again so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The mode changes before the iterator steps into the folder, which it might not be able to
    // open otherwise. Links are skipped because chmod follows them and would change a target that
    // may lie outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened reads as empty text; Calls relies on this when nothing was
  // logged.
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream closes at the end of this statement, so the bytes are written before chmod sets the
  // exact mode, which the umask cannot narrow.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return text_util::to_hex(std::span<const std::uint8_t>(digest, len));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Includes the file type bits, so a plain 0644 file gives 0100644; a missing path gives 0.
  return st.st_mode;
}

// Keys are relative to the folder, so snapshots of two copies can be compared. A plain 0644 file
// reads "33188 " and its hash, the mode being in decimal; times and owners are not recorded.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(entry.path()).string();
    if (S_ISREG(st.st_mode)) what += " " + Sha256Hex(ReadFile(entry.path()));
    out[entry.path().lexically_relative(folder).string()] = what;
  }
  return out;
}

nlohmann::ordered_json GoodManifest(const std::string& product) {
  nlohmann::ordered_json m;
  m["product"] = product;
  m["platform"] = "darwin";
  m["architecture"] = "arm64";
  m["version"] = "1.6.0";
  m["build"] = 209;
  m["issued"] = Now() - 60;
  m["expires"] = Now() + 7 * 86400;
  m["url"] = "https://" + ReleaseHost() + "/updates/artifacts/technician-1.6.0.zip";
  // Describes no real package; PublishGood sets hash and size from the bytes it builds.
  m["sha256"] = std::string(64, 'a');
  m["size"] = 1;
  return m;
}

std::string MakeSignedApp(const std::string& parent, const std::string& version, const std::string& build,
                          const Signed& how) {
  macos_signing::AppSpec shape{how.bundle_name, how.identifier, version, build};
  const std::string app = macos_signing::MakeAppBundle(parent, shape);
  macos_signing::SealBundle(app, {how.team, how.identifier, how.notarized}, macos_signing::AnchorTestKey());
  return app;
}

std::string MakePackage(const std::string& scratch, const std::string& version, const std::string& build,
                        const Signed& how) {
  TempDir dir;
  const std::string app = MakeSignedApp(dir.path(), version, build, how);
  (void)scratch;
  return macos_signing::BuildZip(macos_signing::TreeEntries(app, how.bundle_name));
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // argv and envp point into these strings, so words and env_copy must stay unchanged until the
  // spawn returns.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Once the child is started the parent must drop its own write ends, or the reads below would
  // never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program);
  }
  // Both pipes are drained together: reading one to its end first could hang once the child blocks
  // on the other, full one.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left may report POLLHUP alone; the read then returns 0 and the
      // pipe is retired. poll skips a negative fd.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Members are built in the order declared: dir_ first, since every path hangs off it, and the tls
// folder before the CA is written into it. They go in reverse, so the feed is gone before its
// folder is removed.
World::World()
    : home_(dir_.path() + "/home"),
      root_(dir_.path() + "/root"),
      log_(dir_.path() + "/log"),
      scratch_(dir_.path() + "/scratch"),
      ca_((fs::create_directories(dir_.path() + "/tls"),
           release_feed::TestCa::Create(dir_.path() + "/tls", {ReleaseHost()}))),
      feed_(std::make_unique<release_feed::ReleaseFeed>(ca_)) {
  for (const auto& d : {home_, root_ + "/Applications", log_, scratch_}) fs::create_directories(d);
  MakeSignedApp(root_ + "/Applications", "1.5.1", std::to_string(kCurrentBuild));
}

std::vector<std::string> World::Environment() const {
  return {"HOME=" + home_,
          "PATH=/usr/bin:/bin",
          "GLIM_TEST_ROOT=" + root_,
          "GLIM_TEST_CA=" + ca_.ca_file,
          "GLIM_TEST_CONNECT_TO=" + ReleaseHost() + ":443:127.0.0.1:" + std::to_string(feed_->port()),
          "GLIM_FAKE_LOG=" + log_};
}

RunResult World::Tool(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) const {
  return ToolAt(GLIM_UPDATER_TESTKEY_BIN, args, extra_env);
}

RunResult World::ToolAt(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env) const {
  auto env = Environment();
  for (const auto& extra : extra_env) {
    // The name keeps its "=", so "PATH=/x" replaces the default PATH entry but not a longer name
    // that starts alike. Each extra must contain "=", as an empty name would match every entry.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(extra);
  }
  return RunProgram(program, args, env);
}

void World::Publish(const nlohmann::ordered_json& manifest, const std::string& package,
                    const macos_signing::KeyPair& key, const std::string& product) {
  const std::string url = manifest.value("url", std::string());
  const std::string prefix = "https://" + ReleaseHost();
  // Only a URL on the release host gets its package served; a manifest that points elsewhere is
  // still signed and published.
  if (url.rfind(prefix, 0) == 0) feed_->Set(url.substr(prefix.size()), {200, package, ""});
  const std::string feed_path =
      "/updates/" + product + "-darwin-arm64" + (product == "host" ? "-service" : "") + ".json";
  feed_->Set(feed_path, {200, macos_signing::SignEnvelope(manifest.dump(), key), ""});
}

nlohmann::ordered_json World::PublishGood(int64_t build, const std::string& version) {
  // The package comes first, since the manifest's hash and size are taken from its bytes.
  const std::string package = MakePackage(scratch_, version, std::to_string(build));
  auto m = GoodManifest();
  m["version"] = version;
  m["build"] = build;
  m["url"] = "https://" + ReleaseHost() + "/updates/artifacts/technician-" + version + ".zip";
  m["sha256"] = Sha256Hex(package);
  m["size"] = package.size();
  Publish(m, package);
  return m;
}

std::vector<std::string> World::StageFolders() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache(), ec)) {
    if (e.path().filename().string().rfind("release-", 0) == 0) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> World::Calls(const std::string& tool) const {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(log_ + "/calls.log"));
  for (std::string line; std::getline(in, line);) {
    // The tab ends the name, so a tool does not match another whose name merely begins with it.
    if (line.rfind(tool + "\t", 0) == 0) out.push_back(line.substr(tool.size() + 1));
  }
  return out;
}

}  // namespace updater_test
