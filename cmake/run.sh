#!/usr/bin/env bash
# `make run`: starts Velmoran, the desktop runner, on the stand-in core. With no
# display it runs under Xvfb, saves a screenshot of the screen and says where.
set -euo pipefail
build=${1:-build}
shift || true
velmoran=$build/runner/Velmoran
grab=$build/runner/glim-grab-screen
# The app the runner is: technician, viewer, host or base.
export GLIMMERSTEAD_APP=${GLIMMERSTEAD_APP:-technician}
# The Host app shows its window as if its settings were asked for (the Mac's
# menu bar or Dock does that), and its stand-in machine keeps what it records
# in the build folder rather than in this machine's /Library.
if [ "$GLIMMERSTEAD_APP" = host ]; then
  export GLIMMERSTEAD_OPEN_HOST_SETTINGS=${GLIMMERSTEAD_OPEN_HOST_SETTINGS:-1}
  export GLIMMERSTEAD_SYSTEM_ROOT=${GLIMMERSTEAD_SYSTEM_ROOT:-$(realpath -m "$build/system-root")}
  # The Host page runs the stand-in agent beside the runner; a first start
  # finds the background service approved and this Mac not yet set up.
  agent="$(dirname "$velmoran")/ostlerwick-agent"
  cp "$(dirname "$0")/../standin/macos/host_bundle/ostlerwick-agent" "$agent"
  [ -f "$(dirname "$agent")/host-state.json" ] || echo '{"version":"3.2.1"}' >"$(dirname "$agent")/host-state.json"
  machine="$GLIMMERSTEAD_SYSTEM_ROOT/Library/Application Support/Glimmerstead/host-machine.json"
  mkdir -p "$(dirname "$machine")"
  [ -f "$machine" ] || echo '{"service":"enabled"}' >"$machine"
fi
# The technician app finds this Mac's own Host, a stand-in bundle under the
# system root, as the account stand-in's "This Mac".
if [ "$GLIMMERSTEAD_APP" = technician ]; then
  export GLIMMERSTEAD_SYSTEM_ROOT=${GLIMMERSTEAD_SYSTEM_ROOT:-$(realpath -m "$build/system-root")}
  bundle="$GLIMMERSTEAD_SYSTEM_ROOT/Applications/GlimmersteadHost.app/Contents/MacOS"
  mkdir -p "$bundle"
  cp "$(dirname "$0")/../standin/macos/host_bundle/ostlerwick-agent" \
     "$(dirname "$0")/../standin/macos/host_bundle/GlimmersteadHost" "$bundle/"
  echo '{"enrolled":true,"paused":false,"deviceId":"dev-this-mac","name":"This Mac","pcName":"techs-mac"}' \
    >"$bundle/host-state.json"
  echo 284615937 >"$bundle/host-id"
fi
# A first start finds the peers of a technician's day in its lists.
export GLIMMERSTEAD_STANDIN_SEED_PEERS=1

# The technician app signs in to the account stand-in's fixture on loopback
# (the README names its account); it ends with this script.
if [ "$GLIMMERSTEAD_APP" = technician ]; then
  facts=$(realpath -m "$build/account-standin.txt")
  rm -f "$facts"
  "$build/standin/servers/account/glim-account-standin" >"$facts" 2>&1 &
  standin=$!
  trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null' EXIT
  for _ in $(seq 1 100); do grep -q '^ca ' "$facts" 2>/dev/null && break; sleep 0.1; done
  GLIMMERSTEAD_ACCOUNT_ORIGIN=$(sed -n 's/^origin //p' "$facts")
  GLIMMERSTEAD_ACCOUNT_CA=$(sed -n 's/^ca //p' "$facts")
  export GLIMMERSTEAD_ACCOUNT_ORIGIN GLIMMERSTEAD_ACCOUNT_CA
  if [ -z "$GLIMMERSTEAD_ACCOUNT_ORIGIN" ]; then
    echo "The account stand-in did not start; its output is in $facts"
    exit 1
  fi
  echo "Account stand-in at $GLIMMERSTEAD_ACCOUNT_ORIGIN: $(sed -n 's/^account //p' "$facts")"
fi

# The release feed offers a newer release: the technician app's updater tool
# (its test-key build, beside the runner) stages it from there, and the core
# reports it as the update address, verifies only the feed's addresses and
# hands the package it downloaded to the fake `open` (logged in fake-tools/).
if [ "$GLIMMERSTEAD_APP" != host ]; then
  feed=$(realpath -m "$build/release-feed")
  mkdir -p "$feed" "$build/fake-tools"
  "$build/standin/servers/release_feed/glim-release-feed-standin" "$feed" ${GLIMMERSTEAD_SYSTEM_ROOT:+"$GLIMMERSTEAD_SYSTEM_ROOT"} \
    >"$feed/facts.txt" 2>&1 &
  feeding=$!
  trap 'kill "${standin:-}" "$feeding" 2>/dev/null; wait 2>/dev/null' EXIT
  for _ in $(seq 1 100); do grep -q '^version ' "$feed/facts.txt" 2>/dev/null && break; sleep 0.1; done
  GLIMMERSTEAD_STANDIN_RELEASE=$(sed -n 's/^release //p' "$feed/facts.txt")
  GLIMMERSTEAD_STANDIN_RELEASE_CA=$(sed -n 's/^ca //p' "$feed/facts.txt")
  GLIMMERSTEAD_STANDIN_OPEN=$(realpath -m "$build/fakebin/open")
  GLIM_TEST_CA=$GLIMMERSTEAD_STANDIN_RELEASE_CA
  GLIM_TEST_CONNECT_TO=$(sed -n 's/^connect_to //p' "$feed/facts.txt")
  GLIM_TEST_ROOT=${GLIMMERSTEAD_SYSTEM_ROOT:-}
  GLIM_FAKE_LOG=$(realpath -m "$build/fake-tools")
  export GLIMMERSTEAD_STANDIN_RELEASE GLIMMERSTEAD_STANDIN_RELEASE_CA GLIMMERSTEAD_STANDIN_OPEN \
    GLIM_TEST_CA GLIM_TEST_CONNECT_TO GLIM_TEST_ROOT GLIM_FAKE_LOG
  if [ -z "$GLIMMERSTEAD_STANDIN_RELEASE" ]; then
    echo "The release feed did not start; its output is in $feed/facts.txt"
    exit 1
  fi
  [ "$GLIMMERSTEAD_APP" = technician ] &&
    cp "$build/ostlerwick/updater/glimmerstead-update-testkey" "$(dirname "$velmoran")/glimmerstead-update"
  echo "Release feed offers $(sed -n 's/^version //p' "$feed/facts.txt") at $GLIMMERSTEAD_STANDIN_RELEASE"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Velmoran ($GLIMMERSTEAD_APP app) on your display; close it with Ctrl-C."
  "$velmoran" "$@"
  exit $?
fi

shot=$(realpath -m "$build/velmoran-screenshot.png")
log=$(realpath -m "$build/velmoran-run.log")
rm -f "$shot"
echo "No display: starting Velmoran ($GLIMMERSTEAD_APP app) under Xvfb..."
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1" "${@:5}" >"$3" 2>&1 &
  runner=$!
  "$2" "$4"; grabbed=$?
  kill "$runner" 2>/dev/null; wait "$runner" 2>/dev/null
  exit $grabbed' _ "$velmoran" "$grab" "$log" "$shot" "$@" || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$shot" ]; then
  echo "Velmoran showed no window (status $status); its output is in $log"
  exit 1
fi
echo "Screenshot of the main window: $shot"
echo "Velmoran's output: $log"
