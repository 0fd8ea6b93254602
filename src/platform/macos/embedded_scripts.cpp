/*
 * Hands out, by file name, three AppleScript texts that each wrap a shell program for installing,
 * updating or removing two launchd jobs. The shell programs are raw string constants; a builder
 * escapes one into an AppleScript literal, and the script then gives it to /bin/sh -c through
 * quoted form, with its values following as positional parameters. The finished texts live in
 * function-local statics, so the views handed out stay valid after the call. Stock names and paths
 * stay as written, because no substitution happens here.
 */
#include <libvelmoran/platform/macos/embedded_scripts.h>

#include <string>

namespace libvelmoran::platform::macos {

namespace {

// The shell programs the three AppleScript texts run with administrator
// privileges. Each takes its values as positional parameters, which the
// AppleScript passes as one quoted word each: no value ever becomes shell
// text. Every tool is named by its absolute path.

constexpr std::string_view kInstallProgram = R"SH(umask 022
daemon_text=$1
agent_text=$2
user_name=$3
daemon_plist=/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist
agent_plist=/Library/LaunchAgents/com.tulvane.Velmoran_server.plist
daemon_label=com.tulvane.Velmoran_service
root_prefs=/var/root/Library/Preferences/com.tulvane.Velmoran

fail() {
  printf '%s\n' "$1" >&2
  exit 1
}

case "$user_name" in
  '' | -* | . | .. | *[!A-Za-z0-9._-]*) fail "Invalid user name" ;;
esac
user_prefs="/Users/$user_name/Library/Preferences/com.tulvane.Velmoran"
# Root copies these files: a link could make it copy any file of the machine.
for name in Velmoran.toml Velmoran2.toml; do
  if [ -L "$user_prefs/$name" ] || { [ -e "$user_prefs/$name" ] && [ ! -f "$user_prefs/$name" ]; }; then
    fail "Settings file is not a regular file: $user_prefs/$name"
  fi
done

write_plist() {
  printf '%s' "$2" > "$1.tmp.$$" &&
    /usr/sbin/chown root:wheel "$1.tmp.$$" &&
    /bin/chmod 644 "$1.tmp.$$" &&
    /bin/mv -f "$1.tmp.$$" "$1"
}

write_plist "$daemon_plist" "$daemon_text" || fail "Failed to write $daemon_plist"
write_plist "$agent_plist" "$agent_text" || fail "Failed to write $agent_plist"

/bin/mkdir -p "$root_prefs" && /bin/chmod 700 "$root_prefs" || fail "Failed to create $root_prefs"
for name in Velmoran.toml Velmoran2.toml; do
  if [ -f "$user_prefs/$name" ]; then
    /bin/cp "$user_prefs/$name" "$root_prefs/$name" &&
      /usr/sbin/chown root:wheel "$root_prefs/$name" &&
      /bin/chmod 600 "$root_prefs/$name" || fail "Failed to copy $user_prefs/$name"
  fi
done

/bin/launchctl bootout "system/$daemon_label" >/dev/null 2>&1 ||
  /bin/launchctl unload "$daemon_plist" >/dev/null 2>&1
/bin/launchctl bootstrap system "$daemon_plist" >/dev/null 2>&1 ||
  /bin/launchctl load -w "$daemon_plist" || fail "Failed to load $daemon_plist"
)SH";

// The unload has to come before the rm, because launchctl unload finds the job through its
// property list file. Its -w also marks the job as disabled, a mark that load -w, the fallback in
// the install program, clears again. A failed unload is ignored, and the exit status is that of
// rm, the last command. With -f a missing file counts as success, so running this twice still
// succeeds.
constexpr std::string_view kUninstallProgram =
    R"SH(daemon_plist=/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist
agent_plist=/Library/LaunchAgents/com.tulvane.Velmoran_server.plist
/bin/launchctl unload -w "$daemon_plist" >/dev/null 2>&1
/bin/rm -f "$daemon_plist" "$agent_plist"
)SH";

// An update with rollback: the EXIT trap runs finish, and the flags tell it how far the work came.
// Before started=1 a failure only removes temporaries. Between started and committed, finish
// unloads both jobs, moves the old bundle back, restores or removes the property lists and loads
// the jobs again. moved_old and installed_new are set right after their mv, so $app is deleted
// only when the new bundle has taken its place. A failed rollback skips cleanup, because $work
// holds the property list backups. After committed=1, leftovers are only reported and the status
// stays 0.
constexpr std::string_view kUpdateProgram = R"SH(umask 022
user_name=$1
caller_pid=$2
source_path=$3
expected_sha=$4

app=/Applications/Velmoran.app
daemon_plist=/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist
agent_plist=/Library/LaunchAgents/com.tulvane.Velmoran_server.plist
daemon_label=com.tulvane.Velmoran_service
agent_label=com.tulvane.Velmoran_server
service_socket=/tmp/Velmoran-service/ipc_service

work=''
mount_point=''
staged=''
old=''
uid=''
started=0
committed=0
moved_old=0
installed_new=0
had_daemon_plist=0
had_agent_plist=0

fail() {
  printf '%s\n' "$1" >&2
  exit 1
}

# A zombie has ended: it is only waiting to be reaped.
running() {
  kill -0 "$1" 2>/dev/null || return 1
  case "$(/bin/ps -o stat= -p "$1" 2>/dev/null)" in
    '' | *Z*) return 1 ;;
  esac
  return 0
}

socket_open() {
  [ -S "$1" ] && /usr/bin/nc -z -U "$1" >/dev/null 2>&1
}

job_running() {
  /bin/launchctl print "$1" 2>/dev/null | /usr/bin/grep -q -x '[[:space:]]*state = running[[:space:]]*'
}

daemon_up() {
  job_running "system/$daemon_label" && socket_open "$service_socket"
}

agent_up() {
  { job_running "gui/$uid/$agent_label" || job_running "user/$uid/$agent_label"; } &&
    socket_open "/tmp/Velmoran-$uid/ipc"
}

wait_until() {
  for wu_pass in $(/usr/bin/seq 1 30); do
    "$1" && return 0
    /bin/sleep 1
  done
  return 1
}

unload_agent() {
  /bin/launchctl bootout "gui/$uid/$agent_label" >/dev/null 2>&1 ||
    /bin/launchctl bootout "user/$uid/$agent_label" >/dev/null 2>&1 ||
    /bin/launchctl unload "$agent_plist" >/dev/null 2>&1
}

unload_daemon() {
  /bin/launchctl bootout "system/$daemon_label" >/dev/null 2>&1 ||
    /bin/launchctl unload "$daemon_plist" >/dev/null 2>&1
}

load_daemon() {
  /bin/launchctl bootstrap system "$daemon_plist" >/dev/null 2>&1 ||
    /bin/launchctl load -w "$daemon_plist" >/dev/null 2>&1
}

load_agent() {
  /bin/launchctl bootstrap "gui/$uid" "$agent_plist" >/dev/null 2>&1 ||
    /bin/launchctl bootstrap "user/$uid" "$agent_plist" >/dev/null 2>&1 ||
    /bin/launchctl load "$agent_plist" >/dev/null 2>&1 || return 1
  /bin/launchctl kickstart "gui/$uid/$agent_label" >/dev/null 2>&1 ||
    /bin/launchctl kickstart "user/$uid/$agent_label" >/dev/null 2>&1
  return 0
}

write_plists() {
  "$app/Contents/MacOS/service" --write-plists >/dev/null 2>&1 &
  wp_pid=$!
  for wp_pass in $(/usr/bin/seq 1 60); do
    if ! running "$wp_pid"; then
      wait "$wp_pid"
      return $?
    fi
    /bin/sleep 1
  done
  kill -TERM "$wp_pid" 2>/dev/null
  /bin/sleep 1
  kill -KILL "$wp_pid" 2>/dev/null
  wait "$wp_pid" 2>/dev/null
  return 124
}

restore_plist() {
  if [ "$1" = 1 ]; then
    /bin/cp "$2" "$3"
  else
    /bin/rm -f "$3"
  fi
}

cleanup() {
  cl_ok=0
  if [ -n "$mount_point" ]; then
    /usr/bin/hdiutil detach "$mount_point" -force >/dev/null 2>&1 || cl_ok=1
  fi
  if [ -n "$staged" ] && { [ -e "$staged" ] || [ -L "$staged" ]; }; then
    /bin/rm -rf "$staged" || cl_ok=1
  fi
  if [ -n "$work" ]; then
    /bin/rm -rf "$work" || cl_ok=1
  fi
  return $cl_ok
}

finish() {
  status=$?
  trap - EXIT
  rollback_ok=1
  if [ "$started" = 1 ] && [ "$committed" = 0 ]; then
    status=1
    unload_agent
    unload_daemon
    if [ "$moved_old" = 1 ]; then
      if [ "$installed_new" = 1 ]; then
        /bin/rm -rf "$app" || rollback_ok=0
      fi
      if [ "$rollback_ok" = 1 ]; then
        /bin/mv "$old" "$app" || rollback_ok=0
      fi
    fi
    restore_plist "$had_daemon_plist" "$work/daemon.plist" "$daemon_plist" || rollback_ok=0
    restore_plist "$had_agent_plist" "$work/agent.plist" "$agent_plist" || rollback_ok=0
    load_daemon || rollback_ok=0
    load_agent || rollback_ok=0
    if [ "$rollback_ok" = 0 ]; then
      printf '%s\n' "UPDATE_ROLLBACK_FAILED" >&2
    fi
  fi
  if [ "$rollback_ok" = 1 ] && ! cleanup; then
    if [ "$committed" = 1 ]; then
      printf '%s\n' "UPDATE_CLEANUP_FAILED_AFTER_COMMIT"
    else
      status=1
    fi
  fi
  exit "$status"
}

trap finish EXIT

case "$user_name" in
  '' | -* | . | .. | *[!A-Za-z0-9._-]*) fail "Invalid user name" ;;
esac
case "$caller_pid" in
  '' | *[!0-9]*) fail "Invalid process id" ;;
esac
case "$source_path" in
  /*) ;;
  *) fail "Update source must be an absolute path" ;;
esac
case "$expected_sha" in
  '') ;;
  *[!0-9a-fA-F]*) fail "Invalid SHA256" ;;
  *) [ "${#expected_sha}" = 64 ] || fail "Invalid SHA256" ;;
esac

work=$(/usr/bin/mktemp -d /tmp/.velmoranupdate-verified.XXXXXX) || fail "Failed to create a private directory"
/bin/chmod 700 "$work" || fail "Failed to protect $work"

if [ -n "$expected_sha" ]; then
  if [ -L "$source_path" ] || [ ! -f "$source_path" ]; then
    fail "Update source is not a file"
  fi
  # The copy is root's and read-only before it is hashed, so the image that
  # is checked is the image that is mounted.
  /bin/cp "$source_path" "$work/update.dmg" &&
    /usr/sbin/chown root:wheel "$work/update.dmg" &&
    /bin/chmod 400 "$work/update.dmg" || fail "Failed to copy the update image"
  actual_sha=$(/usr/bin/env -i /usr/bin/shasum -a 256 "$work/update.dmg" | /usr/bin/awk '{ print $1 }')
  wanted_sha=$(printf '%s' "$expected_sha" | /usr/bin/tr 'A-F' 'a-f')
  [ -n "$actual_sha" ] && [ "$actual_sha" = "$wanted_sha" ] || fail "Update DMG SHA256 mismatch"
  /bin/mkdir "$work/mount" || fail "Failed to create the mount point"
  /usr/bin/hdiutil attach -readonly -nobrowse -mountpoint "$work/mount" "$work/update.dmg" >/dev/null 2>&1 ||
    fail "Failed to attach the update image"
  mount_point="$work/mount"
  /usr/bin/ditto "$mount_point/Velmoran.app" "$work/Velmoran.app" || fail "Failed to copy the update"
  /usr/bin/hdiutil detach "$mount_point" -force >/dev/null 2>&1 || fail "Failed to detach the update image"
  mount_point=''
else
  if [ -L "$source_path" ] || [ ! -d "$source_path" ]; then
    fail "Update source is not a directory"
  fi
  /usr/bin/ditto "$source_path" "$work/Velmoran.app" || fail "Failed to copy the update"
fi
/usr/sbin/chown -R root:wheel "$work/Velmoran.app" && /bin/chmod -R go-w "$work/Velmoran.app" ||
  fail "Failed to protect the update"

installed_id=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleIdentifier' "$app/Contents/Info.plist" 2>/dev/null)
candidate_id=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleIdentifier' "$work/Velmoran.app/Contents/Info.plist" 2>/dev/null)
if [ -z "$installed_id" ] || [ -z "$candidate_id" ] || [ "$installed_id" != "$candidate_id" ]; then
  fail "Update app bundle identifier mismatch"
fi

uid=$(/usr/bin/id -u "$user_name" 2>/dev/null)
case "$uid" in
  '' | *[!0-9]*) fail "Unknown user $user_name" ;;
esac
if [ -f "$daemon_plist" ]; then
  /bin/cp "$daemon_plist" "$work/daemon.plist" || fail "Failed to back up $daemon_plist"
  had_daemon_plist=1
fi
if [ -f "$agent_plist" ]; then
  /bin/cp "$agent_plist" "$work/agent.plist" || fail "Failed to back up $agent_plist"
  had_agent_plist=1
fi
staged="$app.new.$$"
old="$app.old.$$"
if [ -e "$staged" ] || [ -L "$staged" ] || [ -e "$old" ] || [ -L "$old" ]; then
  staged=''
  fail "Leftover update paths beside $app"
fi
/usr/bin/ditto "$work/Velmoran.app" "$staged" &&
  /usr/sbin/chown -R root:wheel "$staged" &&
  /bin/chmod -R go-w "$staged" || fail "Failed to stage the update"
/usr/bin/xattr -dr com.apple.quarantine "$staged" >/dev/null 2>&1
started=1

unload_agent
unload_daemon
for other_pid in $(/usr/bin/pgrep -x Velmoran); do
  if [ "$other_pid" != "$caller_pid" ]; then
    kill -KILL "$other_pid" 2>/dev/null
  fi
done

/bin/mv "$app" "$old" || fail "Failed to move $app aside"
moved_old=1
/bin/mv "$staged" "$app" || fail "Failed to move the update into place"
installed_new=1
staged=''

write_plists || fail "Failed to write the launchd property lists"
load_daemon
wait_until daemon_up || fail "The service did not start"
load_agent
wait_until agent_up || fail "The agent did not start"
daemon_up && agent_up || fail "The service or the agent stopped"

committed=1
if ! /bin/rm -rf "$old"; then
  printf '%s\n' "UPDATE_CLEANUP_FAILED_AFTER_COMMIT"
fi
exit 0
)SH";

// An AppleScript string literal holding the text.
std::string applescript_literal(std::string_view text) {
  // This is the AppleScript layer of quoting only; the shell layer is added when the script runs,
  // by quoted form.
  std::string out = "\"";
  for (char c : text) {
    // A line such as printf '%s\n' "$1" becomes printf '%s\\n' \"$1\". Without the first case
    // AppleScript would turn the \n into a real line break before the shell saw it; without the
    // second the literal would end at the first double quote. Line breaks need no escape, since an
    // AppleScript literal may span lines.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The shell program checks the user name and both settings files before it writes anything, so
// refused input changes nothing. The name becomes part of a path under /Users, which is why a
// value like a/b fails on its slash. Property lists arrive as complete text and reach their final
// name by mv, so no half-written file appears there. The daemon is booted out before bootstrap,
// which refuses a label that is already loaded; on a first install that step fails and is ignored.
std::string install_applescript() {
  // sh -c takes the word after the program as $0. velmoran-install fills that place, so
  // daemon_plist is $1, agent_plist $2 and user_name $3; without it each value would move down by
  // one.
  return "on run {daemon_plist, agent_plist, user_name}\n"
         "\tset sh to " +
         applescript_literal(kInstallProgram) +
         "\n"
         "\tdo shell script \"/bin/sh -c \" & quoted form of sh & \" velmoran-install \" & quoted form of "
         "daemon_plist & \" \" & quoted form of agent_plist & \" \" & quoted form of user_name with prompt "
         "\"Velmoran wants to install daemon and agent\" with administrator privileges\n"
         "end run\n";
}

// This program reads no positional parameters, so the script needs neither a run handler nor a
// word for $0.
std::string uninstall_applescript() {
  return "set sh to " + applescript_literal(kUninstallProgram) +
         "\n"
         "do shell script \"/bin/sh -c \" & quoted form of sh with prompt \"Velmoran wants to unload "
         "daemon\" "
         "with administrator privileges\n";
}

// The order of the handler's parameters must match $1 to $4 in the shell program. expected_sha256
// also selects the kind of source: 64 hex digits mean a disk image to be hashed and mounted, an
// empty value means a bundle directory. caller_pid is the one process named Velmoran that the
// program spares when it kills the others, so the process with that id can outlive the swap of the
// bundle.
std::string update_applescript() {
  // quoted form turns an empty expected_sha256 into a pair of single quotes, which is still a
  // word, so $4 is set and empty. It works on text, hence the coercion of caller_pid, which may be
  // given as a number.
  return "on run {user_name, caller_pid, source_path, expected_sha256}\n"
         "\tset sh to " +
         applescript_literal(kUpdateProgram) +
         "\n"
         "\tdo shell script \"/bin/sh -c \" & quoted form of sh & \" velmoran-update \" & quoted form of "
         "user_name & \" \" & quoted form of (caller_pid as text) & \" \" & quoted form of source_path & \" "
         "\" & "
         "quoted form of expected_sha256 with prompt \"Velmoran wants to update itself\" with administrator "
         "privileges\n"
         "end run\n";
}

}  // namespace

// The first call builds all three texts, whichever name it asks for, and the language makes that
// initialisation safe across threads. The result is a view into these statics, so the caller has
// nothing to free. Names match exactly: "install" without its suffix finds nothing.
std::optional<std::string_view> embedded_script(std::string_view name) {
  static const std::string install = install_applescript();
  static const std::string update = update_applescript();
  static const std::string uninstall = uninstall_applescript();
  if (name == "install.scpt") return install;
  if (name == "update.scpt") return update;
  if (name == "uninstall.scpt") return uninstall;
  // get_embedded_resource tries its two property lists before it calls here, so for its callers
  // this result means that no embedded resource has the name.
  return std::nullopt;
}

}  // namespace libvelmoran::platform::macos
