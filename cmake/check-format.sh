#!/usr/bin/env bash
# Fails, naming the files, when a tracked source differs from what the pinned clang-format lays out.
set -uo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format-14}
command -v "$format" >/dev/null || { echo "check-format: $format is not installed (make deps)"; exit 1; }
out=$(git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -r -n 50 "$format" --dry-run --Werror 2>&1)
status=$?
[ $status -eq 0 ] && exit 0
bad=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*\[-Wclang-format-violations\]$/\1/p' <<<"$out" | sort -u)
echo "${bad:-$out}"
echo "check-format: not formatted; run make format"
exit 1
