#!/usr/bin/env bash
# `make run`: starts Velmoran, the desktop runner, on the stand-in core. With no
# display it runs under Xvfb, saves a screenshot of the screen and says where.
set -euo pipefail
build=${1:-build}
shift || true
velmoran=$build/runner/Velmoran
grab=$build/runner/glim-grab-screen
# The app the runner is: viewer, technician, host or base. The viewer shows the
# home page, which is the one built so far.
export GLIMMERSTEAD_APP=${GLIMMERSTEAD_APP:-viewer}
# The Host app shows its window as if its settings were asked for (the Mac's
# menu bar or Dock does that), and its stand-in machine keeps what it records
# in the build folder rather than in this machine's /Library.
if [ "$GLIMMERSTEAD_APP" = host ]; then
  export GLIMMERSTEAD_OPEN_HOST_SETTINGS=${GLIMMERSTEAD_OPEN_HOST_SETTINGS:-1}
  export GLIMMERSTEAD_SYSTEM_ROOT=${GLIMMERSTEAD_SYSTEM_ROOT:-$(realpath -m "$build/system-root")}
fi
# A first start finds the peers of a technician's day in its lists.
export GLIMMERSTEAD_STANDIN_SEED_PEERS=1

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Velmoran ($GLIMMERSTEAD_APP app) on your display; close it with Ctrl-C."
  exec "$velmoran" "$@"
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
