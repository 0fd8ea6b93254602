#!/usr/bin/env bash
# `make run`: starts the main job that exists today.
set -euo pipefail
build=${1:-build}
echo "Glimmerstead: no program is built yet (the desktop runner and the service come later)."
echo "What exists is the configuration library; running its test suite instead."
cd "$build" && ctest --output-on-failure -j "$(nproc)"
