/*
 * Replaces an installed Mac app with the one from a validated stage. Apply prepares the cache
 * folder, takes the cache lock, checks the extra conditions for the Host and validates the stage
 * before InstallStage changes anything at the installed path. InstallStage copies the new app next
 * to the old one, and activateApp exchanges the two, checks the result in place and exchanges them
 * back if the check fails. ApplyExit then reopens the Host desktop and removes the swap folder, on
 * success and failure alike, unless that folder holds the only copy of the previous app.
 */
#include "platform_darwin.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "builtin.h"
#include "bundle_darwin.h"
#include "cache_darwin.h"
#include "files.h"
#include "process.h"
#include "stage.h"

namespace ostlerwick::updater {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHostApp = "/Applications/GlimmersteadHost.app";
constexpr std::string_view kHostExecutable = "Contents/MacOS/GlimmersteadHost";
constexpr std::string_view kHostFailureFolder = "/Library/Application Support/GlimmersteadHost";
// Lowest installed Host build that Apply will replace; 34 is refused, 35 passes.
constexpr int64_t kHostBaselineBuild = 35;
constexpr auto kParentWait = 120s;
constexpr auto kParentPoll = 250ms;
constexpr auto kHostCloseWait = 5s;
constexpr auto kHostClosePoll = 100ms;
// With nobody signed in, the console device belongs to root (uid 0), which falls below this bound.
constexpr uid_t kFirstMacUser = 500;

// Joins errors the way the failure record must be reported with them.
Expected<> JoinErrors(const Expected<>& first, const Expected<>& second) {
  if (first && second) return {};
  if (first) return second;
  if (second) return first;
  return Fail(first.error() + "\n" + second.error());
}

// Makes a path match literally in the pgrep pattern; without it the dot in "GlimmersteadHost.app"
// would match any character.
std::string QuoteRegex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The test for a positive pid matters because kill addresses process groups for 0 and negative
// values. A parent of 0 therefore means there is nothing to wait for.
bool Alive(int64_t pid) {
  return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Runs the executable inside the given bundle, so the version at that path registers itself.
// InstallStage relies on this to register the new app and, after a failure, whichever app is then
// installed.
Expected<> refreshMacHostService(const std::string& bundle) {
  process::Options options;
  options.environment = std::vector<std::string>{"HOME=/private/var/root", "USER=root", "LOGNAME=root",
                                                 "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  options.limit = 60s;
  auto ran = process::Run(files::Join(bundle, kHostExecutable), {"--glimmerstead-refresh-service"}, options);
  if (!ran) return Fail("updated Host service could not be registered: " + ran.error());
  return {};
}

// Closes the Host's desktop processes of the console user; the action it gives
// opens the Host desktop again.
Expected<std::function<void()>> closeMacHostDesktop() {
  const auto& root = builtin::system_root();
  const auto& tools = builtin::tools();
  const std::string console = root("/dev/console");
  struct stat st {};
  if (::stat(console.c_str(), &st) != 0) return Fail(files::SysError("stat", console, errno));
  const uid_t uid = st.st_uid;
  if (uid < kFirstMacUser) return Fail("Host updates wait until a Mac user is signed in");
  const std::string user = std::to_string(uid);
  const std::string app = root(kHostApp);
  // Matches the bare executable or one with a single listed option. The anchors keep out Host
  // processes with other arguments, such as the --glimmerstead-refresh-service run.
  const std::string pattern = "^" + QuoteRegex(files::Join(app, kHostExecutable)) +
                              "([[:space:]]+--(tray|glimmerstead-host-tray|cm))?[[:space:]]*$";
  const std::vector<std::string> match{"-u", user, "-f", pattern};
  auto found = process::Run(tools.pgrep, match);
  if (!found) {
    // pgrep exits with 1 when nothing matches. There was no desktop to close, so the action
    // returned does nothing.
    if (found.error() == "exit status 1") return std::function<void()>([] {});
    return Fail(found.error());
  }
  std::vector<std::string> kill_args{"-TERM"};
  kill_args.insert(kill_args.end(), match.begin(), match.end());
  if (auto killed = process::Run(tools.pkill, kill_args); !killed) return Fail(killed.error());
  const auto deadline = std::chrono::steady_clock::now() + kHostCloseWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process::Run(tools.pgrep, match)) {
      // Runs after the exchange, so the path may hold the new or the restored app; it is verified
      // again before being opened. launchctl and sudo move the start from root into the signed-in
      // user's session, with "#" marking a numeric uid.
      return std::function<void()>([app, user, &tools] {
        if (!verifiedMacProduct(app, "host")) return;
        (void)process::Run(tools.launchctl,
                           {"asuser", user, tools.sudo, "-H", "-u", "#" + user, tools.open, "-g", app});
      });
    }
    std::this_thread::sleep_for(kHostClosePoll);
  }
  return Fail("previous Host settings window did not close");
}

// Runs on every way out of Apply, in the order the installation requires.
struct ApplyExit {
  std::function<void()> reopen;
  std::string swap_folder;
  bool keep_swap_folder = false;
  ~ApplyExit() {
    if (reopen) reopen();
    if (!swap_folder.empty() && !keep_swap_folder) (void)files::RemoveAll(swap_folder);
  }
};

Expected<> InstallStage(const std::string& stage, std::string_view product, const std::string& installed,
                        int64_t parent, const MacProduct& mac, bool host) {
  const auto& tools = builtin::tools();
  // The path has to resolve to itself, so an installed path that leads elsewhere through a link is
  // refused.
  auto resolved = files::Resolve(installed);
  if (!resolved || *resolved != files::Clean(installed) || files::Base(installed) != mac.bundle_name) {
    return Fail("invalid installed app path");
  }
  if (auto verified = verifiedMacProduct(installed, product); !verified) return verified;

  const auto waited_from = std::chrono::steady_clock::now();
  // The starting app has to quit before its bundle is replaced. It is polled every 250 ms, and
  // after 120 s the update gives up with nothing changed.
  while (Alive(parent)) {
    if (std::chrono::steady_clock::now() - waited_from >= kParentWait) {
      return Fail("close Glimmerstead before applying the update");
    }
    std::this_thread::sleep_for(kParentPoll);
  }

  ApplyExit exit;
  // Created beside the installed app so that both lie on the same volume, which an atomic exchange
  // of two paths needs.
  auto swap = files::MakeTempDir(files::Dir(installed), ".glimmerstead-update-");
  if (!swap) return Fail("permission to update the installed app is required");
  exit.swap_folder = *swap;
  const std::string copy = files::Join(*swap, mac.bundle_name);
  const std::string source = files::Join(files::Join(stage, "expanded"), mac.bundle_name);
  if (auto copied = process::Run(tools.ditto, {source, copy}); !copied) return Fail(copied.error());
  if (auto verified = verifiedMacProduct(copy, product); !verified) return verified;
  if (host) {
    // Closed only once the copy is complete and verified, so a failed copy leaves the user's Host
    // desktop running.
    auto reopen = closeMacHostDesktop();
    if (!reopen) return tl::unexpected(reopen.error());
    exit.reopen = *reopen;
  }
  // The check gets the installed path, after the exchange. For the Host it also registers the
  // service, so a failed registration undoes the replacement too.
  auto activation = activateApp(copy, installed, [&](const std::string& path) -> Expected<> {
    if (auto verified = verifiedMacProduct(path, product); !verified) return verified;
    if (host) return refreshMacHostService(path);
    return {};
  });
  // Has to be set before any return below, because the destructor of exit reads it to decide on
  // the removal.
  exit.keep_swap_folder = activation.keep_swap_folder;
  if (!activation.result) {
    // The failed check may already have changed the service registration, so the app now at the
    // installed path registers again. A second failure is appended to the first error.
    if (host && verifiedMacProduct(installed, product)) {
      if (auto again = refreshMacHostService(installed); !again) {
        return Fail(activation.result.error() +
                    "; previous Host service registration also failed: " + again.error());
      }
    }
    return activation.result;
  }
  if (!host) return process::Start(tools.open, {installed});
  return {};
}

}  // namespace

// After the first exchange, staged holds the previous app, so repeating the same call puts it
// back. If the check fails and the second exchange succeeds, the check's error is returned and the
// folder may go. If the second exchange fails too, keep_swap_folder is true, since deleting the
// folder would destroy the previous app.
Activation activateApp(const std::string& staged, const std::string& installed,
                       const std::function<Expected<>(const std::string&)>& check,
                       const ExchangeFn& exchange) {
  if (exchange(staged, installed) != 0) {
    return {Fail("this volume could not safely replace the app; the installed app is unchanged"), false};
  }
  auto checked = check(installed);
  if (checked) return {{}, false};
  if (exchange(staged, installed) != 0) {
    return {Fail("update verification failed; previous application retained in recovery directory"), true};
  }
  return {checked, false};
}

// Covers the technician app only; the Host desktop is reopened by ApplyExit.
void ReopenAfterFailure(const std::string& installed) {
  if (files::Base(installed) != "GlimmersteadTechnician.app") return;
  if (!verifiedMacProduct(installed, "technician")) return;
  (void)process::Start(builtin::tools().open, {installed});
}

// Writes a record such as {"build":41,"phase":"error","version":"1.4.0"}, which names the release
// that failed.
Expected<> recordMacHostUpdateFailure(const std::string& folder, const Manifest& manifest) {
  if (auto made = privateDir(folder); !made) return made;
  const std::string record = "{\"build\":" + std::to_string(manifest.Build) +
                             ",\"phase\":\"error\",\"version\":" + Quote(manifest.Version) + "}";
  return files::WriteReplacing(files::Join(folder, "update-failed.json"), record, ".update-failed-");
}

Expected<> Apply(const std::string& stage, std::string_view product, const std::string& installed,
                 int64_t parent) {
  auto root = CacheRoot();
  if (!root) return tl::unexpected(root.error());
  if (auto made = privateDir(*root); !made) return made;
  // The lock object lives until Apply returns, so it spans both the validation of the stage and
  // its installation.
  auto lock = lockCache(*root);
  if (!lock) return tl::unexpected(lock.error());
  auto mac = macProduct(product);
  if (!mac) return tl::unexpected(mac.error());
  const bool host = product == "host";
  const auto& system = builtin::system_root();
  if (host) {
    if (::geteuid() != 0 || installed != system(kHostApp)) {
      return Fail("Host updates require the approved system service");
    }
    auto build = bundleInfo(installed, "CFBundleVersion");
    char* end = nullptr;
    // strtoll reports overflow through errno alone, so an old value has to be cleared first. The
    // test below looks at empty() before *end, because end is still null when nothing was parsed;
    // "41b" stops at the "b" and is refused.
    errno = 0;
    const long long number = build && !build->empty() ? std::strtoll(build->c_str(), &end, 10) : 0;
    if (!build || build->empty() || *end != '\0' || errno != 0 || number < kHostBaselineBuild) {
      return Fail("install the Mac Host service-update baseline before automatic replacement");
    }
  }
  auto manifest = ValidateStage(stage, product);
  if (!manifest) return tl::unexpected(manifest.error());
  auto installed_result = InstallStage(stage, product, installed, parent, *mac, host);
  // Only failures from InstallStage are recorded, as the record needs the build and version from
  // the validated manifest. If writing it fails as well, both messages are returned, separated by
  // a line break.
  if (host && !installed_result) {
    return JoinErrors(installed_result, recordMacHostUpdateFailure(system(kHostFailureFolder), *manifest));
  }
  return installed_result;
}

}  // namespace ostlerwick::updater
