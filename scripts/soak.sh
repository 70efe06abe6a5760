#!/usr/bin/env bash
# Runs the soak tests of the end-to-end bench at their full size and prints
# their figures: a flash of 20 boards (descriptors, mounts, mount points and
# peak memory at the first board and at the last) and a --watch --out across
# 1,000 reconnects and 1,000,000 lines (descriptors and memory at its start,
# middle and end; the lines in the file). Every test run has the same two
# tests at a small size (suite EndToEndSoak).
#
#   scripts/soak.sh [build-dir]        (default: build-release)
#
# Builds what it needs in Release first. Needs root, as the bench does (a
# private mount namespace); it fails rather than skips without it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-release}

. "$here/scripts/ccache.sh"
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLOAD_TESTS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >/dev/null
fi
log=$(mktemp "${TMPDIR:-/tmp}/vexload-soak.XXXXXX")
trap 'rm -f "$log"' EXIT
echo "building in $dir..." >&2
ninja -C "$dir" -j "$(nproc)" vexload_tests >"$log" || {
  cat "$log" >&2
  exit 1
}

echo "running the soak tests at full size..." >&2
status=0
VEXLOAD_SOAK=full VEXLOAD_REQUIRE_BENCH=1 "$dir/vexload/vexload_tests" --gtest_filter='EndToEndSoak.*' \
  >"$log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  cat "$log" >&2
else
  grep -E '^\[ +(OK|PASSED) +\]' "$log" >&2 || true
fi
grep '^soak: ' "$log" || echo "soak: no figures (the tests did not get as far)" >&2
exit "$status"
