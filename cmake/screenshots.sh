#!/usr/bin/env bash
# `make screenshots`: takes the screenshot tour into BUILD/screenshots, under
# Xvfb when there is no display.
set -euo pipefail
build=${1:-build}
out=$(realpath -m "$build/screenshots")
rm -rf "$out"
mkdir -p "$out"
tour=$build/runner/glim-tour
# The stand-in core keeps its stores in a home of the tour's own.
home=$(mktemp -d)
# ... with the peer lists of a technician's day.
export GLIMMERSTEAD_STANDIN_SEED_PEERS=1
# The technician page's stops sign in to the account stand-in's fixture.
export GLIMMERSTEAD_ACCOUNT_STANDIN=$(realpath -m "$build/standin/servers/account/glim-account-standin")
trap 'rm -rf "$home"' EXIT
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  HOME=$home "$tour" "$out"
else
  HOME=$home xvfb-run -a -s "-screen 0 1600x1000x24" "$tour" "$out"
fi
echo "Screenshots: $out/index.html"
