#!/usr/bin/env bash
# Installs what is missing, builds vexload and shows what it does without a
# board attached.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh
scripts/build.sh build >/dev/null
vexload=build/vexload/vexload

show() {
  printf '\n$ vexload %s\n' "$*"
  "$vexload" "$@" || printf '(exit status %d)\n' "$?"
}

show --version
show --help
show --summarize examples/watch-sample.log
show --check-bundle --bundle examples/bundle

# The main job on a simulated bench: two boards behind pseudo-terminals in a
# private /dev, configured by the real binary, then one board flashed from
# examples/bundle through its UF2 bootloader. Needs root; says so and skips
# it otherwise. Fails when the flash does not end with the board confirmed.
build/testing/vexload_bench_demo "$vexload"
