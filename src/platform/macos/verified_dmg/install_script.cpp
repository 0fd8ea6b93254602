/*
 * Renders the root shell script that replaces an installed application bundle for one prepared
 * install, and hands the text back to the caller. Names, paths and tools are checked first and
 * only then put into the placeholders of kScript. The script stops the daemon, the agents and the
 * GUI processes, renames the old bundle to .bak, moves the staged one in, and brings up the daemon
 * before the agents. Its exit trap undoes this unless rollback_done is 1, so the main path sets
 * that flag only after the last stability check.
 */
#include <libvelmoran/platform/macos/verified_dmg/install_script.h>

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/platform/macos/verified_dmg/silent_install.h>

namespace libvelmoran::platform::macos::verified_dmg {

namespace {

// Each @KEY@ is replaced by a checked value; the values stand inside single
// quotes and every later use is double-quoted, so no value is ever split,
// globbed or run.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Replaces the installed application bundle as one transaction. Written and
# started by the service; any failure before the commit rolls back.

LAUNCHCTL='@LAUNCHCTL@'
PGREP='@PGREP@'
PS='@PS@'
AWK='@AWK@'
GREP='@GREP@'
TR='@TR@'
SEQ='@SEQ@'
SLEEP='@SLEEP@'
DITTO='@DITTO@'
MV='@MV@'
CP='@CP@'
RM='@RM@'
CHOWN='@CHOWN@'
CHMOD='@CHMOD@'
XATTR='@XATTR@'
TOUCH='@TOUCH@'
CAT='@CAT@'
OPEN='@OPEN@'

agent_plist='@AGENT_PLIST@'
gui_session_uids='@GUI_UIDS@'
agent_label='@AGENT_LABEL@'
app_name='@APP_NAME@'
daemon_label='@DAEMON_LABEL@'
daemon_plist='@DAEMON_PLIST@'
work_dir='@WORK_DIR@'
installed_bundle='@INSTALLED_BUNDLE@'
daemon_plist_backup='@DAEMON_PLIST_BACKUP@'
agent_plist_backup='@AGENT_PLIST_BACKUP@'
copied_app='@COPIED_APP@'
failure_marker='@FAILURE_MARKER@'
tmp_root='@TMP_ROOT@'

set -f
umask 022

log_file="$work_dir/velmoran_root_update.log"
staged_bundle="$work_dir/staged.app"
service_socket="$tmp_root/$app_name-service/ipc_service"
rollback_done=0
bundle_swapped=0
gui_uids=''
stopping_agent_pids=''
stopping_loginwindow_asid=''
stopping_daemon_pid=''
agent_pids=''
daemon_pid=''

log() {
  printf '%s\n' "$1" >> "$log_file"
}

fail() {
  log "$1"
  exit 1
}

# wait_for CONDITION [CORRECTIVE] [SECOND_TEST]: at most 30 passes; a condition
# that holds must hold again 2 s later.
wait_for() {
  wf_condition=$1
  wf_corrective=$2
  wf_second=${3:-$1}
  for wf_pass in $("$SEQ" 1 30); do
    if "$wf_condition"; then
      "$SLEEP" 2
      if "$wf_second"; then
        return 0
      fi
    fi
    if [ -n "$wf_corrective" ]; then
      "$wf_corrective"
    fi
    "$SLEEP" 1
  done
  return 1
}

# A zombie is not alive: it holds nothing and will not come back.
alive() {
  if [ -z "$1" ] || ! kill -0 "$1" 2>/dev/null; then
    return 1
  fi
  case "$("$PS" -o stat= -p "$1" 2>/dev/null)" in
    '' | *Z*) return 1 ;;
  esac
  return 0
}

exists_or_link() {
  [ -e "$1" ] || [ -L "$1" ]
}

has_word() {
  for hw_word in $1; do
    if [ "$hw_word" = "$2" ]; then
      return 0
    fi
  done
  return 1
}

job_print() {
  "$LAUNCHCTL" print "$1" 2>/dev/null
}

job_pid() {
  printf '%s\n' "$1" | "$AWK" '/^[ \t]*pid = / { print $3; exit }'
}

job_running() {
  printf '%s\n' "$1" | "$GREP" -q -x '[[:space:]]*state = running[[:space:]]*'
}

command_line() {
  "$PS" -o args= -p "$1" 2>/dev/null
}

app_processes() {
  "$PGREP" -u "$1" -x "$app_name" 2>/dev/null
}

is_agent_command_line() {
  case "$1" in
    *"$installed_bundle/Contents/MacOS/$app_name"*) has_word "$1" --server ;;
    *) return 1 ;;
  esac
}

is_gui_command_line() {
  case "$1" in
    *"$installed_bundle/"*) return 0 ;;
    *) return 1 ;;
  esac
}

bootstrap_agent() {
  if [ "$1" = 0 ]; then
    "$LAUNCHCTL" load -w -S LoginWindow "$agent_plist" >/dev/null 2>&1 ||
      "$LAUNCHCTL" load -w "$agent_plist" >/dev/null 2>&1
  else
    "$LAUNCHCTL" bootstrap "gui/$1" "$agent_plist" >/dev/null 2>&1 ||
      "$LAUNCHCTL" bootstrap "user/$1" "$agent_plist" >/dev/null 2>&1 ||
      "$LAUNCHCTL" load -w "$agent_plist" >/dev/null 2>&1
  fi
}

bootstrap_agents() {
  for ba_uid in $gui_session_uids; do
    bootstrap_agent "$ba_uid" || return 1
  done
  return 0
}

loginwindow_asid() {
  la_asid=$(job_print user/0 | "$AWK" '/^[ \t]*asid = [0-9]+[ \t]*$/ { print $3; exit }')
  [ -n "$la_asid" ] || return 1
  printf '%s\n' "$la_asid"
}

bootout_agents() {
  for bo_uid in $gui_session_uids; do
    if [ "$bo_uid" = 0 ]; then
      "$LAUNCHCTL" unload -w -S LoginWindow "$agent_plist" >/dev/null 2>&1
      stopping_loginwindow_asid=$(loginwindow_asid) || stopping_loginwindow_asid=''
      if [ -n "$stopping_loginwindow_asid" ]; then
        "$LAUNCHCTL" bootout "login/$stopping_loginwindow_asid/$agent_label" >/dev/null 2>&1
      fi
      "$LAUNCHCTL" bootout "user/0/$agent_label" >/dev/null 2>&1
      "$LAUNCHCTL" bootout "system/$agent_label" >/dev/null 2>&1
      "$LAUNCHCTL" unload -w "$agent_plist" >/dev/null 2>&1
    else
      "$LAUNCHCTL" bootout "gui/$bo_uid/$agent_label" >/dev/null 2>&1
      "$LAUNCHCTL" bootout "user/$bo_uid/$agent_label" >/dev/null 2>&1
    fi
  done
  return 0
}

find_agent_pid() {
  for fa_pid in $(app_processes "$1"); do
    if is_agent_command_line "$(command_line "$fa_pid")"; then
      printf '%s\n' "$fa_pid"
      return 0
    fi
  done
  return 1
}

launchd_agent_pid() {
  ld_out=$(job_print "gui/$1/$agent_label") || ld_out=$(job_print "user/$1/$agent_label") || return 1
  job_running "$ld_out" || return 1
  ld_pid=$(job_pid "$ld_out")
  [ -n "$ld_pid" ] || return 1
  printf '%s\n' "$ld_pid"
}

agent_pid_for_uid() {
  if [ "$1" = 0 ]; then
    find_agent_pid 0
  else
    launchd_agent_pid "$1"
  fi
}

agent_process_matches() {
  am_uid=$("$PS" -o uid= -p "$2" 2>/dev/null | "$TR" -d ' \t\n')
  [ "$am_uid" = "$1" ] || return 1
  is_agent_command_line "$(command_line "$2")"
}

capture_stopping_agent_pids() {
  stopping_agent_pids=''
  for cs_uid in $gui_session_uids; do
    for cs_pid in $(app_processes "$cs_uid"); do
      if agent_process_matches "$cs_uid" "$cs_pid"; then
        stopping_agent_pids="$stopping_agent_pids $cs_pid"
      fi
    done
  done
  return 0
}

terminate_agent_processes() {
  for ta_uid in $gui_session_uids; do
    for ta_pid in $(app_processes "$ta_uid"); do
      if agent_process_matches "$ta_uid" "$ta_pid"; then
        kill -KILL "$ta_pid" 2>/dev/null
      fi
    done
  done
  return 0
}

agent_jobs_absent() {
  for aj_uid in $gui_session_uids; do
    if [ "$aj_uid" = 0 ]; then
      job_print "system/$agent_label" >/dev/null && return 1
      job_print "user/0/$agent_label" >/dev/null && return 1
      if [ -n "$stopping_loginwindow_asid" ]; then
        job_print "login/$stopping_loginwindow_asid/$agent_label" >/dev/null && return 1
      fi
    else
      job_print "gui/$aj_uid/$agent_label" >/dev/null && return 1
      job_print "user/$aj_uid/$agent_label" >/dev/null && return 1
    fi
    find_agent_pid "$aj_uid" >/dev/null && return 1
  done
  return 0
}

agents_stopped() {
  for as_pid in $stopping_agent_pids; do
    alive "$as_pid" && return 1
  done
  agent_jobs_absent
}

stop_agents() {
  bootout_agents
  terminate_agent_processes
  wait_for agents_stopped terminate_agent_processes
}

capture_agent_snapshot() {
  agent_pids=''
  for sn_uid in $gui_session_uids; do
    sn_pid=$(agent_pid_for_uid "$sn_uid") || return 1
    [ -S "$tmp_root/$app_name-$sn_uid/ipc" ] || return 1
    alive "$sn_pid" || return 1
    agent_process_matches "$sn_uid" "$sn_pid" || return 1
    agent_pids="$agent_pids $sn_uid:$sn_pid"
  done
  return 0
}

agent_snapshot_stable() {
  for st_entry in $agent_pids; do
    st_uid=${st_entry%%:*}
    st_pid=${st_entry#*:}
    [ "$(agent_pid_for_uid "$st_uid")" = "$st_pid" ] || return 1
    [ -S "$tmp_root/$app_name-$st_uid/ipc" ] || return 1
    alive "$st_pid" || return 1
    agent_process_matches "$st_uid" "$st_pid" || return 1
  done
  return 0
}

agent_ready() {
  wait_for capture_agent_snapshot '' agent_snapshot_stable
}

terminate_user_bundle_processes() {
  for tu_uid in $gui_session_uids; do
    for tu_pid in $(app_processes "$tu_uid"); do
      if is_gui_command_line "$(command_line "$tu_pid")"; then
        kill -KILL "$tu_pid" 2>/dev/null
      fi
    done
  done
  return 0
}

user_bundle_processes_absent() {
  for ua_uid in $gui_session_uids; do
    for ua_pid in $(app_processes "$ua_uid"); do
      is_gui_command_line "$(command_line "$ua_pid")" && return 1
    done
  done
  return 0
}

stop_user_bundle_processes() {
  terminate_user_bundle_processes
  wait_for user_bundle_processes_absent terminate_user_bundle_processes
}

daemon_up() {
  du_out=$(job_print "system/$daemon_label") || return 1
  daemon_pid=$(job_pid "$du_out")
  [ -n "$daemon_pid" ] || return 1
  job_running "$du_out" || return 1
  [ -S "$service_socket" ] || return 1
  alive "$daemon_pid"
}

daemon_snapshot_stable() {
  [ -n "$daemon_pid" ] || return 1
  ds_out=$(job_print "system/$daemon_label") || return 1
  [ "$(job_pid "$ds_out")" = "$daemon_pid" ] || return 1
  job_running "$ds_out" || return 1
  [ -S "$service_socket" ] || return 1
  alive "$daemon_pid"
}

daemon_ready() {
  wait_for daemon_up '' daemon_snapshot_stable
}

capture_stopping_daemon_pid() {
  stopping_daemon_pid=$(job_pid "$(job_print "system/$daemon_label")")
  return 0
}

daemon_stopped() {
  if alive "$stopping_daemon_pid"; then
    return 1
  fi
  ! job_print "system/$daemon_label" >/dev/null
}

stop_daemon() {
  capture_stopping_daemon_pid
  "$LAUNCHCTL" bootout "system/$daemon_label" >/dev/null 2>&1 ||
    "$LAUNCHCTL" unload -w "$daemon_plist" >/dev/null 2>&1
  wait_for daemon_stopped
}

load_daemon() {
  "$LAUNCHCTL" load -w "$daemon_plist" >/dev/null 2>&1 ||
    "$LAUNCHCTL" bootstrap system "$daemon_plist" >/dev/null 2>&1
}

write_new_plists() {
  "$installed_bundle/Contents/MacOS/service" --write-plists > "$work_dir/write-plists.log" 2>&1 &
  wp_pid=$!
  for wp_pass in $("$SEQ" 1 60); do
    if ! kill -0 "$wp_pid" 2>/dev/null; then
      wait "$wp_pid"
      return $?
    fi
    "$SLEEP" 1
  done
  kill -TERM "$wp_pid" 2>/dev/null
  "$SLEEP" 1
  kill -KILL "$wp_pid" 2>/dev/null
  wait "$wp_pid" 2>/dev/null
  return 124
}

# mv never replaces: a directory at the target would receive the source inside it.
move_to_free_path() {
  if exists_or_link "$2"; then
    return 1
  fi
  "$MV" "$1" "$2" 2>/dev/null
}

restore_old_bundle() {
  [ "$bundle_swapped" = 1 ] || return 0
  ro_backup="$installed_bundle.bak"
  ro_failed="$installed_bundle.failed-update"
  if [ -L "$ro_backup" ] || [ ! -d "$ro_backup" ]; then
    log "[root-update] CRITICAL: valid application backup is unavailable"
    return 1
  fi
  if exists_or_link "$installed_bundle"; then
    if ! move_to_free_path "$installed_bundle" "$ro_failed"; then
      log "[root-update] CRITICAL: could not vacate failed bundle safely"
      return 1
    fi
  fi
  if ! move_to_free_path "$ro_backup" "$installed_bundle"; then
    log "[root-update] CRITICAL: failed to restore application bundle"
    move_to_free_path "$ro_failed" "$installed_bundle"
    return 1
  fi
  "$RM" -rf "$ro_failed" 2>/dev/null
  bundle_swapped=0
  return 0
}

rollback_transaction() {
  if [ "$rollback_done" = 1 ]; then
    return 0
  fi
  rollback_done=1
  rb_failed=0
  stop_daemon || rb_failed=1
  capture_stopping_agent_pids || rb_failed=1
  stop_agents || rb_failed=1
  restore_old_bundle || rb_failed=1
  "$CP" "$daemon_plist_backup" "$daemon_plist" 2>/dev/null || rb_failed=1
  "$CP" "$agent_plist_backup" "$agent_plist" 2>/dev/null || rb_failed=1
  "$TOUCH" "$failure_marker" 2>/dev/null || rb_failed=1
  load_daemon || rb_failed=1
  daemon_ready || rb_failed=1
  bootstrap_agents || rb_failed=1
  agent_ready || rb_failed=1
  if [ "$rb_failed" = 0 ]; then
    if ! daemon_snapshot_stable || ! agent_snapshot_stable; then
      rb_failed=1
    fi
  fi
  if [ "$rb_failed" = 1 ]; then
    log "[root-update] CRITICAL: rollback restoration failed"
  else
    log "[root-update] Rollback daemon and agents verified healthy"
  fi
}

trap rollback_transaction EXIT

for gu_uid in $gui_session_uids; do
  for gu_pid in $(app_processes "$gu_uid"); do
    gu_args=$(command_line "$gu_pid")
    is_gui_command_line "$gu_args" || continue
    has_word "$gu_args" --server && continue
    has_word "$gu_args" --service && continue
    has_word "$gu_args" --update && continue
    gui_uids="$gui_uids $gu_uid"
    break
  done
done

capture_agent_snapshot || fail "[root-update] old LaunchAgent readiness check failed before shutdown"
capture_stopping_agent_pids
stop_daemon || fail "[root-update] daemon did not stop before bundle swap"
stop_agents || fail "[root-update] old LaunchAgent did not stop before bundle swap"
stop_user_bundle_processes || fail "[root-update] Velmoran GUI process did not stop before bundle swap"

if exists_or_link "$staged_bundle"; then
  fail "[root-update] staged bundle path already exists, aborting"
fi
if ! "$DITTO" "$copied_app" "$staged_bundle" >/dev/null 2>&1; then
  "$RM" -rf "$staged_bundle"
  fail "[root-update] ditto failed, aborting update"
fi
if [ ! -d "$staged_bundle/Contents/MacOS" ] || [ -L "$staged_bundle/Contents/MacOS" ] ||
  [ ! -f "$staged_bundle/Contents/MacOS/$app_name" ] ||
  [ ! -f "$staged_bundle/Contents/MacOS/service" ] ||
  [ ! -f "$staged_bundle/Contents/Info.plist" ]; then
  "$RM" -rf "$staged_bundle"
  fail "[root-update] staged bundle validation failed, aborting"
fi
if ! move_to_free_path "$installed_bundle" "$installed_bundle.bak"; then
  "$RM" -rf "$staged_bundle"
  fail "[root-update] backup mv failed, aborting"
fi
bundle_swapped=1
move_to_free_path "$staged_bundle" "$installed_bundle" || fail "[root-update] replacement mv failed, restoring backup"
if ! "$CHOWN" -R root:wheel "$installed_bundle" 2>/dev/null || ! "$CHMOD" -R go-w "$installed_bundle" 2>/dev/null; then
  fail "[root-update] chown failed, restoring backup"
fi
"$XATTR" -r -d com.apple.quarantine "$installed_bundle" >/dev/null 2>&1
for hd_path in "$installed_bundle" "$installed_bundle/Contents" "$installed_bundle/Contents/MacOS" \
  "$installed_bundle/Contents/MacOS/service" "$installed_bundle/Contents/MacOS/$app_name"; do
  "$CHOWN" root:wheel "$hd_path" 2>/dev/null || fail "[root-update] hardening failed, restoring backup"
  "$CHMOD" 755 "$hd_path" 2>/dev/null || fail "[root-update] hardening failed, restoring backup"
done

if ! write_new_plists; then
  log "[root-update] CRITICAL: new binary failed to write plists"
  "$CAT" "$work_dir/write-plists.log" >> "$log_file" 2>/dev/null
  exit 1
fi
log "[root-update] Plist definitions written by new binary"

load_daemon || fail "[root-update] CRITICAL: daemon reload failed, restoring backup"
daemon_ready || fail "[root-update] CRITICAL: daemon failed readiness check, restoring"
if ! bootstrap_agents || ! agent_ready; then
  fail "[root-update] CRITICAL: agent bootstrap failed, rolling back"
fi
if ! daemon_snapshot_stable || ! agent_snapshot_stable; then
  fail "[root-update] CRITICAL: daemon or agent stopped before commit, restoring"
fi

rollback_done=1
bundle_swapped=0
if ! "$RM" -rf "$installed_bundle.bak" 2>/dev/null; then
  log "[root-update] WARNING: committed update but could not remove backup"
fi
for op_uid in $gui_uids; do
  "$LAUNCHCTL" asuser "$op_uid" "$OPEN" -a "$installed_bundle" >/dev/null 2>&1
done
log "[root-update] Done!"
"$RM" -rf "$work_dir"
exit 0
)SH";

// The ranges are spelled out because isalnum depends on the locale and is undefined for negative
// char values; here the bytes of a non-ASCII UTF-8 character fail every test. The characters left
// out matter most: a single quote would end the quoted assignment in the script, and an '@' could
// form a new placeholder.
bool path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-';
}

// Absolute, no "." or ".." component, and only characters that mean nothing to the shell.
bool safe_path(std::string_view p) {
  // The size test comes first because front() and back() are undefined on an empty view; it also
  // refuses the bare root "/". A trailing slash has to go because the script appends suffixes:
  // "X.app/" plus ".bak" would name a file inside the bundle and not a sibling of it.
  if (p.size() < 2 || p.front() != '/' || p.back() == '/') return false;
  for (char c : p)
    if (!path_char(c)) return false;
  // Walks the components from the left, with the leading slash cut off. For "/a/../b" rest is
  // "a/../b"; the part "a" passes, rest becomes "../b", and the part ".." returns false. The loop
  // ends because each pass either returns or shortens rest.
  for (std::string_view rest = p.substr(1);;) {
    const auto slash = rest.find('/');
    // With no slash left, slash is npos and substr takes the whole remainder, so the last
    // component needs no branch of its own.
    const std::string_view part = rest.substr(0, slash);
    // An empty part comes from a doubled slash, as in "/a//b". Whole components are compared, so
    // names such as ".bak" or "a..b" pass.
    if (part.empty() || part == "." || part == "..") return false;
    // Has to stay after the component test: returning first would accept "/a/..", where the last
    // part is the one to refuse.
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

// Starts from the member initializers and overwrites eight of the eighteen tools; ps, awk, grep,
// tr, seq, mv, cp, rm, touch and cat keep their defaults. No path is tested here. An empty table
// entry would replace its default and be refused later, by key, in render_install_script.
ScriptTools ScriptTools::standard() {
  ScriptTools t;
  const auto table = tool_paths();
  t.launchctl = table.launchctl;
  t.pgrep = table.pgrep;
  t.ditto = table.ditto;
  t.chmod = table.chmod;
  t.open = table.open;
  t.chown = table.chown;
  t.xattr = table.xattr;
  t.sleep = table.sleep;
  return t;
}

// Returns the finished script or the error of the first check that fails, never a partly filled
// text. The paths in install must equal those built from the name, and copy must be work + "/" +
// name + ".app". Because copy also goes through safe_path, each character of the name has to pass
// path_char as well, which covers the labels built from it.
tl::expected<std::string, std::string> render_install_script(const PreparedInstall& install,
                                                             const ScriptTools& tools) {
  // Comes before any use of the name, which goes into paths, launchd labels and the pgrep -x
  // argument that picks the candidates for kill. The error is passed on unchanged.
  if (auto named = check_app_name(install.app_name); !named) return tl::unexpected(named.error());
  const std::string& name = install.app_name;
  std::string uids;
  // Joins the ids with single blanks, so {0, 501} becomes "0 501"; the script splits them again by
  // leaving the variable unquoted in its for loops. Id 0 takes the login window branches, other
  // ids the gui/ and user/ launchd domains. With no ids the text is empty, those loops run zero
  // times and the agent checks succeed at once. A repeated id is kept and handled twice.
  for (uint32_t uid : install.gui_uids) uids += (uids.empty() ? "" : " ") + std::to_string(uid);

  // Keys are the placeholder names without their @ signs. A new tool needs a field in ScriptTools,
  // an entry here and one placeholder in kScript. The substitution loop walks these lists and not
  // the script text, so it reports an entry without a placeholder but does not look for the
  // reverse.
  const std::vector<std::pair<std::string_view, std::string>> tool_values = {
      {"LAUNCHCTL", tools.launchctl},
      {"PGREP", tools.pgrep},
      {"PS", tools.ps},
      {"AWK", tools.awk},
      {"GREP", tools.grep},
      {"TR", tools.tr},
      {"SEQ", tools.seq},
      {"SLEEP", tools.sleep},
      {"DITTO", tools.ditto},
      {"MV", tools.mv},
      {"CP", tools.cp},
      {"RM", tools.rm},
      {"CHOWN", tools.chown},
      {"CHMOD", tools.chmod},
      {"XATTR", tools.xattr},
      {"TOUCH", tools.touch},
      {"CAT", tools.cat},
      {"OPEN", tools.open},
  };
  // The two .bak files must exist before the script starts: its rollback copies them over the live
  // plists even when the failure came before the bundle swap. The script removes WORK_DIR, log
  // included, only after a commit. Under TMP_ROOT it expects the sockets that count as proof of
  // readiness, for example Foo-501/ipc for the agent of uid 501 when the name is Foo.
  const std::vector<std::pair<std::string_view, std::string>> path_values = {
      {"AGENT_PLIST", install.agent_plist},
      {"DAEMON_PLIST", install.daemon_plist},
      {"WORK_DIR", install.work},
      {"INSTALLED_BUNDLE", install.installed},
      {"DAEMON_PLIST_BACKUP", install.work + "/daemon_plist.bak"},
      {"AGENT_PLIST_BACKUP", install.work + "/agent_plist.bak"},
      {"COPIED_APP", install.copy},
      {"FAILURE_MARKER", system_path("/var/root/.velmoranupdate_failed")},
      {"TMP_ROOT", system_path("/tmp")},
  };
  // The names the service checked must be the ones the script acts on.
  if (install.installed != system_path(fmt::format("/Applications/{}.app", name)) ||
      install.copy != fmt::format("{}/{}.app", install.work, name) ||
      install.daemon_plist !=
          system_path(fmt::format("/Library/LaunchDaemons/com.tulvane.{}_service.plist", name)) ||
      install.agent_plist !=
          system_path(fmt::format("/Library/LaunchAgents/com.tulvane.{}_server.plist", name)))
    return tl::unexpected(std::string("[root-update] install paths do not match the application name"));

  // These four bypass safe_path because they are not absolute paths and the uid list may be empty.
  // The labels must equal the Label keys in the plists the script loads; otherwise launchctl print
  // finds no such job and the readiness checks fail.
  std::vector<std::pair<std::string_view, std::string>> values = {
      {"GUI_UIDS", uids},
      {"APP_NAME", name},
      {"AGENT_LABEL", fmt::format("com.tulvane.{}_server", name)},
      {"DAEMON_LABEL", fmt::format("com.tulvane.{}_service", name)},
  };
  // The braced list holds copies of both vectors and lives until the loop ends, so the references
  // into it stay valid. The strings are copied once more into values.
  for (const auto& group : {tool_values, path_values}) {
    for (const auto& [key, value] : group) {
      // Tools are held to the same rule as paths, and an empty string is refused too. The message
      // names the key but not the value.
      if (!safe_path(value))
        return tl::unexpected(fmt::format("[root-update] unsafe value for the install script: {}", key));
      values.emplace_back(key, value);
    }
  }

  std::string text(kScript);
  // The order of the values does not matter: none that gets this far can contain an '@', so text
  // already inserted cannot form a token for a later pass. Admitting '@' in path_char would break
  // this.
  for (const auto& [key, value] : values) {
    // The closing @ is part of the token; it keeps @AGENT_PLIST@ from matching the start of
    // @AGENT_PLIST_BACKUP@.
    const std::string token = fmt::format("@{}@", key);
    // Searched afresh on each pass, because earlier replacements change the length of the text and
    // shift what follows.
    const auto at = text.find(token);
    // Requires exactly one occurrence; the second search starts at at + 1 so that it cannot find
    // the first one again. The script therefore assigns each placeholder to a shell variable once
    // and uses the variable afterwards. Writing @RM@ a second time, even in a shell comment inside
    // kScript, would make every render fail at RM.
    if (at == std::string::npos || text.find(token, at + 1) != std::string::npos)
      return tl::unexpected(fmt::format("[root-update] install script template broken at {}", key));
    // Only the token is replaced and the quotes around it stay: with the default tool,
    // LAUNCHCTL='@LAUNCHCTL@' becomes LAUNCHCTL='/bin/launchctl'.
    text.replace(at, token.size(), value);
  }
  // A caller that limits the run time has to allow for wait_for. A condition that never holds
  // costs 30 passes of 1 s, about 30 s; one that holds but keeps failing its second test costs 30
  // x (2 + 1), about 90 s. A failed update adds the waits of the rollback on top.
  return text;
}

}  // namespace libvelmoran::platform::macos::verified_dmg
