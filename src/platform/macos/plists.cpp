/*
 * Turns the built-in launchd property list templates into files for the installed application. A
 * template is fetched by name, has its stock names replaced with the configured app name and the
 * running bundle's identifier, and reaches its place through a temporary file and a rename. Lookup
 * falls through to the embedded scripts, so both kinds of resource share one entry point. Nothing
 * here loads or restarts a job.
 */
#include <libvelmoran/platform/macos/plists.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include <libvelmoran/platform/macos/embedded_scripts.h>
#include <libvelmoran/platform/macos/process.h>
#include <libvelmoran/platform/macos/system.h>
#include <vumo_common/config/files.h>
#include <vumo_common/log.h>

namespace libvelmoran::platform::macos {

namespace {

// Written for the stock name and bundle identifier; rendering puts the
// installed application's in their place.
constexpr std::string_view kDaemonPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.tulvane.Velmoran_service</string>
	<key>AssociatedBundleIdentifiers</key>
	<string>com.tulvane.velmoran</string>
	<key>KeepAlive</key>
	<true/>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>ProgramArguments</key>
	<array>
		<string>/bin/sh</string>
		<string>-c</string>
		<string>/Applications/Velmoran.app/Contents/MacOS/service</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>WorkingDirectory</key>
	<string>/Applications/Velmoran.app/Contents/MacOS/</string>
	<key>StandardErrorPath</key>
	<string>/var/log/velmoran_service.err</string>
	<key>StandardOutPath</key>
	<string>/var/log/velmoran_service.out</string>
</dict>
</plist>
)";

// KeepAlive differs from the daemon's plain true: with SuccessfulExit false, launchd restarts the
// agent after a failing exit but leaves it stopped after status 0. The session types let it load
// at the login window as well as in a user's graphical session.
constexpr std::string_view kAgentPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.tulvane.Velmoran_server</string>
	<key>AssociatedBundleIdentifiers</key>
	<string>com.tulvane.velmoran</string>
	<key>LimitLoadToSessionType</key>
	<array>
		<string>LoginWindow</string>
		<string>Aqua</string>
	</array>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
		<key>AfterInitialDemand</key>
		<false/>
	</dict>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>RunAtLoad</key>
	<true/>
	<key>ProgramArguments</key>
	<array>
		<string>/Applications/Velmoran.app/Contents/MacOS/Velmoran</string>
		<string>--server</string>
	</array>
	<key>WorkingDirectory</key>
	<string>/Applications/Velmoran.app/Contents/MacOS/</string>
	<key>ProcessType</key>
	<string>Interactive</string>
</dict>
</plist>
)";

// The search resumes behind the inserted text, so a replacement that contains the pattern, such as
// app turned into app2, is not matched again. The pattern must not be empty, since that would
// match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Only ASCII letters change, whatever the locale; the bytes of a UTF-8 name pass through
// untouched.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

tl::expected<std::string, std::string> rendered(std::string_view name) {
  auto text = get_embedded_resource(name);
  if (!text) return tl::unexpected(fmt::format("{} not found in embedded resources", name));
  return render_plist_template(*text);
}

// For calls that return 0 or set errno. errno is looked at only after a nonzero result, because
// success leaves an old value in it.
template <class F>
int retry_interrupted(F&& call) {
  int rc;
  do {
    rc = call();
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::optional<std::string_view> get_embedded_resource(std::string_view name) {
  if (name == "daemon.plist") return kDaemonPlist;
  if (name == "agent.plist") return kAgentPlist;
  return embedded_script(name);
}

std::string render_plist_template(std::string_view text) {
  std::string out(text);
  // The identifier goes first because it contains "velmoran": the next replacement would otherwise
  // break it up. With the app name Foo, com.tulvane.Velmoran_service becomes
  // com.tulvane.Foo_service and velmoran_service.err becomes foo_service.err. Without a bundle
  // identifier, com.tulvane.velmoran becomes com.tulvane.foo.
  if (auto bundle = main_bundle_identifier()) replace_all(out, "com.tulvane.velmoran", *bundle);
  const std::string app = vumo_common::config::config_app_name();
  replace_all(out, "velmoran", lower(app));
  replace_all(out, "Velmoran", app);
  return out;
}

tl::expected<void, std::error_code> write_file_atomically(const std::string& path, std::string_view bytes) {
  const auto error = [] { return std::error_code(errno, std::generic_category()); };
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved before the unlink, which may overwrite errno.
    const auto e = error();
    ::unlink(temp.c_str());
    return tl::unexpected(e);
  }
  const auto fail = [&](std::error_code e) -> tl::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(e);
  };
  // The mode given to open is reduced by the umask; fchmod sets exactly 0644.
  if (retry_interrupted([&] { return ::fchmod(fd, 0644); }) != 0) return fail(error());
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it gets an error code of its own.
    if (n <= 0) return fail(n < 0 ? error() : std::make_error_code(std::errc::io_error));
    written += static_cast<size_t>(n);
  }
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  if (retry_interrupted([&] { return ::fsync(fd); }) != 0) return fail(error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(error());
  ::close(fd);
  return {};
}

tl::expected<void, std::string> write_plists() {
  const std::string app = vumo_common::config::config_app_name();
  const std::string daemon_path =
      system_path(fmt::format("/Library/LaunchDaemons/com.tulvane.{}_service.plist", app));
  const std::string agent_path =
      system_path(fmt::format("/Library/LaunchAgents/com.tulvane.{}_server.plist", app));
  // Both texts are rendered before either file is written, so a missing resource leaves the disk
  // as it was.
  auto daemon = rendered("daemon.plist");
  if (!daemon) return tl::unexpected(daemon.error());
  auto agent = rendered("agent.plist");
  if (!agent) return tl::unexpected(agent.error());
  for (const auto& [path, text] : {std::pair{daemon_path, *daemon}, std::pair{agent_path, *agent}}) {
    if (auto written = write_file_atomically(path, text); !written)
      return tl::unexpected(written.error().message());
  }
  VLOG_INFO(kLogTarget, "[write-plists] Wrote daemon and agent plists");
  return {};
}

}  // namespace libvelmoran::platform::macos
